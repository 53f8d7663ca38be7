// The installer, run as a user runs it, into a profile of the test's own (the shell folders
// redirected into a temporary folder): silently, its files, the Start-menu entry and the
// uninstall entry are there and carry the version, the installed lidward.exe starts and shows
// its page on the fake runtime and switches its start with Windows, and the uninstaller leaves
// nothing of the program (the settings and photos only when not asked to remove them); without a
// runtime, it says so and how to get one, and installs all the same.
#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>
#include <tlhelp32.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "fake_install.h"
#include "platform/windows/win_adapters.h"
#include "unit/desktop_windows/desktop.h"

using fake::json;
namespace fs = std::filesystem;

namespace {

constexpr wchar_t kShellFolders[] =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";
constexpr wchar_t kUninstallKey[] =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Corvelle";
constexpr wchar_t kRunKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

fs::path installer() {
  return fake::exe_dir().parent_path() /
         ("lidward-" + std::string(LIDWARD_PROJECT_VERSION) + "-windows-x64-setup.exe");
}

std::optional<std::wstring> read_string(HKEY root, const wchar_t* key, const wchar_t* name) {
  DWORD bytes = 0;
  if (RegGetValueW(root, key, name, RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND, nullptr,
                   nullptr, &bytes) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  std::wstring value(bytes / sizeof(wchar_t) + 1, L'\0');
  bytes = static_cast<DWORD>(value.size() * sizeof(wchar_t));
  if (RegGetValueW(root, key, name, RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND, nullptr,
                   value.data(), &bytes) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  value.resize(wcsnlen(value.c_str(), value.size()));
  return value;
}

bool key_exists(const wchar_t* key) {
  HKEY k = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, key, 0, KEY_READ, &k) != ERROR_SUCCESS) return false;
  RegCloseKey(k);
  return true;
}

std::optional<std::wstring> run_value() {
  return read_string(HKEY_CURRENT_USER, kRunKey, L"Corvelle");
}

void remove_traces() {
  HKEY k = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, kRunKey, 0, KEY_SET_VALUE, &k) == ERROR_SUCCESS) {
    RegDeleteValueW(k, L"Corvelle");
    RegCloseKey(k);
  }
  RegDeleteTreeW(HKEY_CURRENT_USER, kUninstallKey);
}

// The process ended within the limit: its exit code.
std::optional<DWORD> wait_exit(HANDLE process, std::chrono::milliseconds limit) {
  if (WaitForSingleObject(process, static_cast<DWORD>(limit.count())) != WAIT_OBJECT_0) {
    return std::nullopt;
  }
  DWORD code = 99;
  GetExitCodeProcess(process, &code);
  return code;
}

struct Started {
  PROCESS_INFORMATION pi{};
  Started() = default;
  Started(const Started&) = delete;
  Started& operator=(const Started&) = delete;
  ~Started() {
    if (!pi.hProcess) return;
    if (WaitForSingleObject(pi.hProcess, 0) == WAIT_TIMEOUT) TerminateProcess(pi.hProcess, 99);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
  }
};

bool start(Started& p, const std::wstring& command, const fs::path& dir) {
  std::wstring line = command;
  STARTUPINFOW si{};
  si.cb = sizeof si;
  return CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        dir.wstring().c_str(), &si, &p.pi) != 0;
}

std::wstring quoted(const fs::path& p) { return L"\"" + p.wstring() + L"\""; }

// The windows of a process's own that the dialog manager made (message boxes, the wizard).
std::vector<HWND> dialogs_of(DWORD pid) {
  struct Found {
    DWORD pid;
    std::vector<HWND> windows;
  } found{pid, {}};
  EnumWindows(
      [](HWND w, LPARAM lp) -> BOOL {
        auto* f = reinterpret_cast<Found*>(lp);
        DWORD owner = 0;
        GetWindowThreadProcessId(w, &owner);
        wchar_t cls[32] = {};
        GetClassNameW(w, cls, 32);
        if (owner == f->pid && std::wstring(cls) == L"#32770" && IsWindowVisible(w)) {
          f->windows.push_back(w);
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&found));
  return found.windows;
}

// What a message box says: the text of its static controls.
std::wstring static_text(HWND dialog) {
  std::wstring text;
  for (HWND c = FindWindowExW(dialog, nullptr, L"Static", nullptr); c;
       c = FindWindowExW(dialog, c, L"Static", nullptr)) {
    wchar_t buf[2048] = {};
    GetWindowTextW(c, buf, 2048);
    text += buf;
  }
  return text;
}

class Installer : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs::exists(installer())) << installer();
    fake::clear_registry();
    remove_traces();
    root_ = fake::fresh_temp_dir("lidward-installer");
    roaming_ = root_ / "roaming";
    local_ = root_ / "local";
    programs_ = root_ / "Start Menu" / "Programs";
    pictures_ = root_ / "Pictures";
    for (const fs::path& p : {roaming_, local_, programs_, pictures_}) fs::create_directories(p);
    // The profile the installer sees (the shell's folders) and the one the program reads (its
    // environment) are the same temporary one.
    const std::map<std::wstring, fs::path> folders = {{L"AppData", roaming_},
                                                      {L"Local AppData", local_},
                                                      {L"Programs", programs_},
                                                      {L"My Pictures", pictures_}};
    HKEY k = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, kShellFolders, 0, nullptr, 0,
                              KEY_QUERY_VALUE | KEY_SET_VALUE, nullptr, &k, nullptr),
              ERROR_SUCCESS);
    for (const auto& [name, path] : folders) {
      saved_[name] = read_string(HKEY_CURRENT_USER, kShellFolders, name.c_str());
      const std::wstring v = path.wstring();
      EXPECT_EQ(RegSetValueExW(k, name.c_str(), 0, REG_EXPAND_SZ,
                               reinterpret_cast<const BYTE*>(v.c_str()),
                               static_cast<DWORD>((v.size() + 1) * sizeof(wchar_t))),
                ERROR_SUCCESS);
    }
    RegCloseKey(k);
    pipe_name_ =
        L"\\\\.\\pipe\\lidward-fake-webview2-setup-" + std::to_wstring(GetCurrentProcessId());
    for (const auto& [name, value] :
         {std::pair<const wchar_t*, std::wstring>{L"APPDATA", roaming_.wstring()},
          {L"LOCALAPPDATA", local_.wstring()},
          {L"LIDWARD_FAKE_WEBVIEW2_PIPE", pipe_name_}}) {
      ASSERT_EQ(_wputenv_s(name, value.c_str()), 0);
    }
    install_dir_ = local_ / "Programs" / "Corvelle";
  }

  void TearDown() override {
    pipe_.close();
    HKEY k = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, kShellFolders, 0, KEY_SET_VALUE, &k) == ERROR_SUCCESS) {
      for (const auto& [name, old] : saved_) {
        if (old) {
          RegSetValueExW(k, name.c_str(), 0, REG_EXPAND_SZ,
                         reinterpret_cast<const BYTE*>(old->c_str()),
                         static_cast<DWORD>((old->size() + 1) * sizeof(wchar_t)));
        } else {
          RegDeleteValueW(k, name.c_str());
        }
      }
      RegCloseKey(k);
    }
    // A Run value left behind would start the program at the next boot of the prefix.
    remove_traces();
    fake::clear_registry();
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  // The installer with these options, to its end: its exit code.
  std::optional<DWORD> setup(const std::wstring& options) {
    Started p;
    if (!start(p, quoted(installer()) + L" " + options, root_)) return std::nullopt;
    return wait_exit(p.pi.hProcess, std::chrono::seconds(120));
  }

  // The uninstaller as the Apps list starts it, with these options. It runs from a copy of
  // itself in the temporary folder, so that it can remove its own file: that copy is waited for.
  void uninstall(const std::wstring& options) {
    const std::optional<std::wstring> command =
        read_string(HKEY_CURRENT_USER, kUninstallKey, L"UninstallString");
    ASSERT_TRUE(command.has_value()) << "no uninstall entry";
    Started p;
    ASSERT_TRUE(start(p, *command + L" " + options, root_));
    HANDLE copy = nullptr;
    ASSERT_TRUE(desktop::wait_for([&] {
      HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
      PROCESSENTRY32W e{};
      e.dwSize = sizeof e;
      for (BOOL ok = Process32FirstW(snap, &e); ok && !copy; ok = Process32NextW(snap, &e)) {
        if (e.th32ParentProcessID == p.pi.dwProcessId) {
          copy = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_INFORMATION, FALSE, e.th32ProcessID);
        }
      }
      CloseHandle(snap);
      return copy != nullptr || !fs::exists(install_dir_);
    })) << "the uninstaller did not start its copy";
    if (copy) {
      EXPECT_EQ(wait_exit(copy, std::chrono::seconds(120)), std::optional<DWORD>(0));
      CloseHandle(copy);
    }
  }

  // The installed program, started as the Start-menu entry starts it, shows its page.
  void start_installed_program() {
    Started p;
    ASSERT_TRUE(start(p, quoted(install_dir_ / "lidward.exe"), root_));
    ASSERT_TRUE(pipe_.connect(pipe_name_, std::chrono::seconds(30)))
        << "the installed program never created its web view";
    ASSERT_TRUE(desktop::wait_for([&] {
      const json s = pipe_.ask({{"op", "state"}});
      return s.contains("view") && s["view"]["documents"] >= 1 &&
             !s["view"]["navigating"].get<bool>();
    })) << "the page never loaded";
    HWND main = FindWindowW(L"LidwardMainWindow", L"Corvelle");
    ASSERT_NE(main, nullptr);
    EXPECT_TRUE(IsWindowVisible(main));
    EXPECT_EQ(pipe_.ask({{"op", "state"}})["view"]["source"], "https://lidward.invalid/index.html");
    // The page closes it, as its close button does.
    pipe_.ask({{"op", "post"}, {"string", R"({"id":1,"cmd":"close_window","args":{}})"}});
    EXPECT_EQ(wait_exit(p.pi.hProcess, std::chrono::seconds(30)), std::optional<DWORD>(0));
    pipe_.close();
  }

  // lidward.exe --autostart WHAT from the installed place: its exit code.
  std::optional<DWORD> autostart(const wchar_t* what) {
    Started p;
    if (!start(p, quoted(install_dir_ / "lidward.exe") + L" --autostart " + what, root_)) {
      return std::nullopt;
    }
    return wait_exit(p.pi.hProcess, std::chrono::seconds(60));
  }

  fs::path root_, roaming_, local_, programs_, pictures_, install_dir_;
  std::map<std::wstring, std::optional<std::wstring>> saved_;
  std::wstring pipe_name_;
  fake::PagePipe pipe_;
};

struct Link {
  std::wstring target;
  std::wstring icon;
  int icon_index = -1;
};

std::optional<Link> read_link(const fs::path& lnk) {
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  IShellLinkW* link = nullptr;
  if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                              reinterpret_cast<void**>(&link)))) {
    return std::nullopt;
  }
  std::optional<Link> out;
  IPersistFile* file = nullptr;
  if (SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file)))) {
    if (SUCCEEDED(file->Load(lnk.wstring().c_str(), STGM_READ))) {
      wchar_t target[MAX_PATH] = {};
      wchar_t icon[MAX_PATH] = {};
      Link l;
      if (SUCCEEDED(link->GetPath(target, MAX_PATH, nullptr, SLGP_RAWPATH)) &&
          SUCCEEDED(link->GetIconLocation(icon, MAX_PATH, &l.icon_index))) {
        l.target = target;
        l.icon = icon;
        out = l;
      }
    }
    file->Release();
  }
  link->Release();
  return out;
}

std::string first_line(const fs::path& p) {
  std::ifstream f(p);
  std::string line;
  std::getline(f, line);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

std::string whole(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

TEST(InstallerFile, AsksForNoAdministratorAndCarriesTheVersion) {
  const std::wstring exe = installer().wstring();
  HMODULE m = LoadLibraryExW(exe.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_NE(m, nullptr) << installer();
  HRSRC manifest = FindResourceW(m, MAKEINTRESOURCEW(1), RT_MANIFEST);
  ASSERT_NE(manifest, nullptr);
  const auto* bytes = static_cast<const char*>(LockResource(LoadResource(m, manifest)));
  const std::string text(bytes, SizeofResource(m, manifest));
  EXPECT_NE(text.find("level=\"asInvoker\""), std::string::npos) << text;
  FreeLibrary(m);
  const DWORD size = GetFileVersionInfoSizeW(exe.c_str(), nullptr);
  ASSERT_GT(size, 0u);
  std::vector<char> info(size);
  ASSERT_TRUE(GetFileVersionInfoW(exe.c_str(), 0, size, info.data()));
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT len = 0;
  ASSERT_TRUE(VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &len));
  const std::string version = std::to_string(HIWORD(fixed->dwProductVersionMS)) + "." +
                              std::to_string(LOWORD(fixed->dwProductVersionMS)) + "." +
                              std::to_string(HIWORD(fixed->dwProductVersionLS));
  EXPECT_EQ(version, LIDWARD_PROJECT_VERSION);
}

TEST_F(Installer, InstallsForThisUserRunsAndUninstallsWithoutATrace) {
  DESKTOP_REQUIRE(xdotool);
  fake::Runtime runtime(HKEY_CURRENT_USER, L"120.0.2210.91");
  ASSERT_EQ(setup(L"/S"), std::optional<DWORD>(0));

  for (const char* file : {"lidward.exe", "lidward-headless.exe", "send_email.py", "README.txt",
                           "LICENSES.txt", "uninstall.exe"}) {
    EXPECT_TRUE(fs::exists(install_dir_ / file)) << file;
  }
  EXPECT_EQ(first_line(install_dir_ / "README.txt"),
            "Corvelle (lidward) " + std::string(LIDWARD_PROJECT_VERSION) + " for Windows");
  const std::string licences = whole(install_dir_ / "LICENSES.txt");
  for (const char* part : {"Lidward " LIDWARD_PROJECT_VERSION, "GCC RUNTIME LIBRARY EXCEPTION",
                           "GNU GENERAL PUBLIC LICENSE", "mingw-w64", "nlohmann", "NSIS"}) {
    EXPECT_NE(licences.find(part), std::string::npos) << part;
  }

  // The Start-menu entry, with the program's icon.
  const std::optional<Link> link = read_link(programs_ / "Corvelle.lnk");
  ASSERT_TRUE(link.has_value()) << "no Start-menu entry";
  EXPECT_EQ(fs::path(link->target), install_dir_ / "lidward.exe");
  EXPECT_EQ(fs::path(link->icon), install_dir_ / "lidward.exe");
  EXPECT_EQ(link->icon_index, 0);

  // The user's Apps list.
  const std::map<std::wstring, std::wstring> entry = {
      {L"DisplayName", L"Corvelle"},
      {L"DisplayVersion", lidward::win::widen(LIDWARD_PROJECT_VERSION)},
      {L"Publisher", L"Tesmarin"},
      {L"InstallLocation", install_dir_.wstring()},
      {L"DisplayIcon", (install_dir_ / "lidward.exe").wstring() + L",0"},
      {L"UninstallString", quoted(install_dir_ / "uninstall.exe")},
      {L"QuietUninstallString", quoted(install_dir_ / "uninstall.exe") + L" /S"}};
  for (const auto& [name, value] : entry) {
    EXPECT_EQ(read_string(HKEY_CURRENT_USER, kUninstallKey, name.c_str()),
              std::optional<std::wstring>(value))
        << desktop::narrow(name);
  }
  EXPECT_EQ(run_value(), std::nullopt) << "start with Windows is on by default";

  ASSERT_NO_FATAL_FAILURE(start_installed_program());
  EXPECT_TRUE(fs::exists(local_ / "lidward" / "WebView2"));
  EXPECT_TRUE(fs::exists(roaming_ / "lidward" / "debug.log"));

  // Start with Windows, switched by the installed program.
  EXPECT_EQ(autostart(L"enable"), std::optional<DWORD>(0));
  EXPECT_EQ(run_value(), std::optional<std::wstring>(quoted(install_dir_ / "lidward.exe")));
  EXPECT_EQ(autostart(L"disable"), std::optional<DWORD>(0));
  EXPECT_EQ(run_value(), std::nullopt);

  // An update chosen with it on, then the uninstall: the program and everything that points at
  // it are gone; the settings and the log stay, since nobody asked for them to go.
  ASSERT_EQ(setup(L"/S /AUTOSTART"), std::optional<DWORD>(0));
  EXPECT_EQ(run_value(), std::optional<std::wstring>(quoted(install_dir_ / "lidward.exe")));
  ASSERT_NO_FATAL_FAILURE(uninstall(L"/S"));
  EXPECT_FALSE(fs::exists(install_dir_)) << "the program's folder is still there";
  EXPECT_FALSE(fs::exists(programs_ / "Corvelle.lnk"));
  EXPECT_FALSE(key_exists(kUninstallKey));
  EXPECT_EQ(run_value(), std::nullopt);
  EXPECT_FALSE(fs::exists(local_ / "lidward")) << "the web view's profile is still there";
  EXPECT_TRUE(fs::exists(roaming_ / "lidward" / "debug.log")) << "the settings went unasked";
}

TEST_F(Installer, AskedTheUninstallerRemovesTheSettingsAndTheIntruderPhotos) {
  DESKTOP_REQUIRE(xdotool);
  ASSERT_EQ(setup(L"/S"), std::optional<DWORD>(0));
  fs::create_directories(roaming_ / "lidward" / "photos");
  std::ofstream(roaming_ / "lidward" / "config.json") << "{}";
  fs::create_directories(pictures_ / "Lidward");
  std::ofstream(pictures_ / "Lidward" / "intruder_20260101_120000.bmp") << "BM";
  std::ofstream(pictures_ / "Lidward" / "holiday.jpg") << "mine";
  ASSERT_NO_FATAL_FAILURE(uninstall(L"/S /REMOVEDATA"));
  EXPECT_FALSE(fs::exists(install_dir_));
  EXPECT_FALSE(key_exists(kUninstallKey));
  EXPECT_FALSE(fs::exists(roaming_ / "lidward"));
  EXPECT_FALSE(fs::exists(pictures_ / "Lidward" / "intruder_20260101_120000.bmp"));
  EXPECT_TRUE(fs::exists(pictures_ / "Lidward" / "holiday.jpg")) << "a photo of the user's went";
}

// No runtime: the installer says so first, with where to get one, and installs all the same.
TEST_F(Installer, WithoutTheRuntimeSaysSoAndInstallsAllTheSame) {
  DESKTOP_REQUIRE(xdotool);
  Started p;
  ASSERT_TRUE(start(p, quoted(installer()), root_));
  std::wstring said;
  ASSERT_TRUE(desktop::wait_for(
      [&] {
        for (HWND d : dialogs_of(p.pi.dwProcessId)) {
          said = static_text(d);
          if (said.find(L"WebView2") != std::wstring::npos) {
            PostMessageW(d, WM_COMMAND, IDOK, 0);
            return true;
          }
        }
        return false;
      },
      std::chrono::seconds(30)))
      << "no word of the missing runtime";
  EXPECT_NE(said.find(L"https://developer.microsoft.com/microsoft-edge/webview2/"),
            std::wstring::npos)
      << desktop::narrow(said);
  EXPECT_NE(said.find(L"Evergreen"), std::wstring::npos) << desktop::narrow(said);
  // Then the wizard, which the test leaves.
  ASSERT_TRUE(desktop::wait_for(
      [&] {
        for (HWND d : dialogs_of(p.pi.dwProcessId)) {
          if (HWND cancel = GetDlgItem(d, IDCANCEL);
              cancel && static_text(d).find(L"WebView2") == std::wstring::npos) {
            PostMessageW(d, WM_COMMAND, IDCANCEL, reinterpret_cast<LPARAM>(cancel));
            return true;
          }
        }
        return false;
      },
      std::chrono::seconds(30)))
      << "no wizard after the message";
  EXPECT_TRUE(wait_exit(p.pi.hProcess, std::chrono::seconds(30)).has_value());
  EXPECT_FALSE(fs::exists(install_dir_)) << "a cancelled setup installed";

  ASSERT_EQ(setup(L"/S"), std::optional<DWORD>(0));
  EXPECT_TRUE(fs::exists(install_dir_ / "lidward.exe"));
  EXPECT_TRUE(key_exists(kUninstallKey));
  ASSERT_NO_FATAL_FAILURE(uninstall(L"/S"));
  EXPECT_FALSE(fs::exists(install_dir_));
}

}  // namespace
