/*
 * Checks what the Windows profile reports about the machine: the app data base, the default photo
 * folder and the places where Python is sought. Each source is replaced first, the environment
 * through wide variables and the registry through PrivateRegistry, and the profile's answer is
 * then compared as UTF-8 text. The Python test first compares the full ordered list of candidates,
 * then removes the files one by one to see find_python move down that list. The last test only
 * confirms the code page the run was started under.
 */
#include <stdlib.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "alarm/scripts.h"
#include "harness/temp_home.h"
#include "harness/windows_env.h"
#include "support/paths.h"
#include "support/profile.h"

using namespace lidward;
namespace fs = std::filesystem;

namespace lidward::profile {
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// PythonCandidate. It makes a failed comparison print readable candidates.
void PrintTo(const PythonCandidate& c, std::ostream* os) { *os << python_described(c); }
}  // namespace lidward::profile

namespace {

// The variable is set through the wide call, so the Chinese folder name does not depend on the
// ANSI code page. With no APPDATA the base falls back to the current folder.
TEST(WindowsProfile, AppDataComesFromTheEnvironment) {
  ASSERT_EQ(_wputenv_s(L"APPDATA", L"C:\\Users\\测试\\AppData\\Roaming"), 0);
  EXPECT_EQ(profile::app_data_base(), "C:\\Users\\测试\\AppData\\Roaming");
  ASSERT_EQ(_wputenv_s(L"APPDATA", L""), 0);  // removes the variable
  EXPECT_EQ(profile::app_data_base(), ".");
}

TEST(WindowsProfile, FixedValues) {
  EXPECT_EQ(profile::path_separator(), '\\');
  EXPECT_EQ(profile::os_name(), "windows");
  EXPECT_EQ(profile::python_fallback().program, "python");
}

// The user's Pictures known folder, wherever the user moved it, + "Lidward\".
TEST(WindowsProfile, DefaultPhotoFolderIsLidwardInThePicturesKnownFolder) {
  test::PrivateRegistry registry;
  // The second folder already ends in a backslash and must not get another: "D:\照片\" becomes
  // "D:\照片\Lidward\". The third shows that a network share keeps its leading double backslash.
  const std::pair<const wchar_t*, const char*> cases[] = {
      {L"C:\\Users\\测试\\Pictures", "C:\\Users\\测试\\Pictures\\Lidward\\"},
      {L"D:\\照片\\", "D:\\照片\\Lidward\\"},
      {L"\\\\server\\share\\pics", "\\\\server\\share\\pics\\Lidward\\"},
  };
  for (const auto& [pictures, folder] : cases) {
    ASSERT_TRUE(registry.set_pictures(pictures));
    EXPECT_EQ(profile::default_photo_folder(), folder);
  }
}

// Creates the missing parent folders too, so a path several levels deep can be made in one call.
void touch(const fs::path& p) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << "MZ";
}

// The py launcher, then the installations registered per user and per machine (newest first, a
// folder-only registration of an old installer too), the fixed places, then the PATH, where the
// Store's alias is passed over even when it comes first.
TEST(WindowsProfile, PythonIsLookedForWhereWindowsUsersHaveIt) {
  test::TempDir dir;
  const fs::path root = dir.path();
  test::PrivateRegistry registry;
  test::ScopedWideEnv env;
  const fs::path launcher = root / "local" / "Programs" / "Python" / "Launcher" / "py.exe";
  const fs::path user312 = root / "user 312" / "python.exe";
  const fs::path user39 = root / "user39" / "python.exe";
  const fs::path machine311 = root / "machine311" / "python.exe";
  const fs::path alias = root / "Microsoft" / "WindowsApps" / "python.exe";
  const fs::path on_path = root / "bin" / "python.exe";
  for (const fs::path& p : {launcher, user312, user39, machine311, alias, on_path}) touch(p);

  env.set(L"LOCALAPPDATA", (root / "local").wstring());
  env.set(L"SystemRoot", (root / "windows").wstring());
  // The first PATH entry ends in a backslash and the second is quoted. The search must still
  // recognise the alias folder in the one and strip the quotes from the other.
  env.set(L"PATH", (root / "Microsoft" / "WindowsApps").wstring() + L"\\;\"" +
                       (root / "bin").wstring() + L"\"");
  const std::wstring core = L"Software\\Python\\PythonCore\\";
  using R = test::PrivateRegistry;
  // A null value name writes the key's default value, which here holds only the folder; python.exe
  // has to be added to it. The entries below name the program itself in ExecutablePath.
  ASSERT_TRUE(R::set_text(registry.user(), core + L"3.9\\InstallPath", nullptr,
                          user39.parent_path().wstring()));
  // Written after 3.9 but expected before it, so versions must be ordered as numbers: compared as
  // text, "3.12" would sort below "3.9".
  ASSERT_TRUE(R::set_text(registry.user(), core + L"3.12\\InstallPath", L"ExecutablePath",
                          user312.wstring()));
  // Points at a file that exists, yet no registered 2.7 appears in the expected list: the version
  // alone must rule it out.
  ASSERT_TRUE(R::set_text(registry.user(), core + L"2.7\\InstallPath", L"ExecutablePath",
                          on_path.wstring()));
  ASSERT_TRUE(R::set_text(registry.machine(), core + L"3.11\\InstallPath", L"ExecutablePath",
                          machine311.wstring()));

  std::vector<profile::PythonCandidate> all;
  registry.machine_scope([&] { all = profile::python_candidates(); });
  const auto text = [](const fs::path& p) { return from_path(p); };
  // The py.exe files under bin and windows were never created but are still listed, so this is a
  // list of places to try; whether a file exists matters only to find_python.
  std::vector<profile::PythonCandidate> expected = {
      {text(root / "bin" / "py.exe"), {"-3"}, "py launcher"},  // the PATH's first
      {text(launcher), {"-3"}, "py launcher"},
      {text(root / "windows" / "py.exe"), {"-3"}, "py launcher"},
      {text(user312), {}, "registered Python 3.12, per user"},
      {text(user39), {}, "registered Python 3.9, per user"},
      {text(machine311), {}, "registered Python 3.11, per machine"},
  };
  // These are literal paths outside the temporary folder. The PATH step further down relies on
  // none of them existing on the machine.
  for (const char* fixed :
       {"C:\\Users\\Administrator\\AppData\\Local\\Programs\\Python\\Python311\\python.exe",
        "C:\\Users\\Administrator\\AppData\\Local\\Programs\\Python\\Python310\\python.exe",
        "C:\\Users\\Administrator\\AppData\\Local\\Programs\\Python\\Python312\\python.exe",
        "C:\\Python311\\python.exe", "C:\\Python310\\python.exe"}) {
    expected.push_back({fixed, {}, ""});
  }
  expected.push_back({text(on_path), {}, "PATH"});
  EXPECT_EQ(all, expected);

  // Each found in turn as the ones before it go away.
  const std::pair<fs::path, profile::PythonCandidate> found[] = {
      {launcher, {text(launcher), {"-3"}, "py launcher"}},
      {user312, {text(user312), {}, "registered Python 3.12, per user"}},
      {user39, {text(user39), {}, "registered Python 3.9, per user"}},
      {machine311, {text(machine311), {}, "registered Python 3.11, per machine"}},
      {on_path, {text(on_path), {}, "PATH"}},
  };
  // The array follows the order of preference. Each round expects the best file left and then
  // deletes it; the registry entries stay, so a registration whose file is gone must be skipped.
  for (const auto& [file, candidate] : found) {
    profile::PythonCandidate got;
    registry.machine_scope([&] { got = find_python(); });
    EXPECT_EQ(got, candidate) << python_described(got);
    fs::remove(file);
  }
  // Only the alias file is left now, and it comes first on the PATH. Getting the fallback proves
  // that it was passed over.
  profile::PythonCandidate none;
  registry.machine_scope([&] { none = find_python(); });
  EXPECT_EQ(none, profile::python_fallback()) << "never the Store's alias";
  EXPECT_EQ(python_described(none), "python (none found: the system's own search)");
}

// scripts/test-windows runs the tests once more under another ANSI code page, none of them
// UTF-8: a pass under it counts only if that page is the one in force.
TEST(AnsiCodePage, IsTheOneTheTestRunAskedFor) {
  // Without the variable the test is skipped rather than passed, so an ordinary run makes no claim
  // about the code page.
  const wchar_t* asked = _wgetenv(L"LIDWARD_TEST_ACP");
  if (!asked) GTEST_SKIP() << "LIDWARD_TEST_ACP names no code page for this run";
  // GetACP returns a number, so it is turned into decimal text to match the variable: 936 compares
  // equal to "936".
  EXPECT_EQ(std::to_wstring(GetACP()), asked);
}

}  // namespace
