// Finding the runtime the way the installed one is recorded (the registry of the test prefix),
// and creating the environment through the fake runtime's export or a WebView2Loader.dll.
#include <gtest/gtest.h>

#include <optional>

#include "fake_install.h"
#include "shell/win32/webview2_loader.h"
#include "unit/desktop_windows/desktop.h"

using namespace lidward::shell::win32;

namespace {

class Loader : public ::testing::Test {
 protected:
  void SetUp() override { fake::clear_registry(); }
  void TearDown() override { fake::clear_registry(); }
};

TEST(RuntimeVersion, ParsesFourNumbersOnly) {
  EXPECT_EQ(parse_runtime_version(L"120.0.2210.91"), (RuntimeVersion{120, 0, 2210, 91}));
  EXPECT_EQ(parse_runtime_version(L"86.0.616.0"), kMinimumRuntime);
  for (const wchar_t* bad : {L"", L"86", L"86.0.616", L"86.0.616.0.1", L"86..616.0", L"86.0.616.x",
                             L"Application", L"99999999999.0.0.0", L".1.2.3"}) {
    EXPECT_FALSE(parse_runtime_version(bad).has_value());
  }
  EXPECT_LT(RuntimeVersion({85, 9, 999, 9}), kMinimumRuntime);
  EXPECT_LT(RuntimeVersion({86, 0, 615, 999}), kMinimumRuntime);
}

TEST_F(Loader, FindsTheRuntimeThroughEachRootAndPrefersTheMachine) {
  const struct {
    const char* name;
    bool machine;
    bool user;
    const char* where;
  } cases[] = {
      {"per-user install only", false, true, "HKCU stable"},
      {"machine install only", true, false, "HKLM stable"},
      {"both: the machine's first", true, true, "HKLM stable"},
  };
  for (const auto& c : cases) {
    fake::clear_registry();
    std::optional<fake::Runtime> machine, user;
    if (c.machine) machine.emplace(HKEY_LOCAL_MACHINE, L"120.0.2210.91");
    if (c.user) user.emplace(HKEY_CURRENT_USER, L"121.0.2277.83");
    LoadFailure why;
    std::optional<FoundRuntime> found = find_runtime({}, &why);
    ASSERT_TRUE(found.has_value()) << c.name << ": " << why.detail;
    EXPECT_EQ(found->where, c.where) << c.name;
    const fake::Runtime& expected = c.machine ? *machine : *user;
    EXPECT_EQ(fake::fs::path(found->dll), expected.dll()) << c.name;
    EXPECT_EQ(found->version,
              (c.machine ? RuntimeVersion{120, 0, 2210, 91} : RuntimeVersion{121, 0, 2277, 83}))
        << c.name;
  }
}

TEST_F(Loader, TakesTheChannelsInOrderAndSkipsWhatCannotServe) {
  // Stable too old, beta without its DLL, dev usable: dev it is.
  fake::Runtime stable(HKEY_CURRENT_USER, L"85.0.564.40", kRuntimeChannels[0]);
  fake::set_folder_value(HKEY_LOCAL_MACHINE, kRuntimeChannels[1], L"C:\\nowhere\\122.0.1.0");
  fake::Runtime dev(HKEY_CURRENT_USER, L"123.0.2420.10", kRuntimeChannels[2]);
  fake::Runtime canary(HKEY_LOCAL_MACHINE, L"124.0.2450.0", kRuntimeChannels[3]);
  std::optional<FoundRuntime> found = find_runtime({}, nullptr);
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->where, "HKCU dev");
}

TEST_F(Loader, SaysWhyThereIsNone) {
  LoadFailure none;
  EXPECT_FALSE(find_runtime({}, &none).has_value());
  EXPECT_EQ(none.kind, LoadFailure::Kind::NoRuntime);
  EXPECT_EQ(none.hr, HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
  EXPECT_NE(none.log_text().find("HRESULT 0x80070002: "), std::string::npos) << none.log_text();
  EXPECT_NE(none.user_text().find(L"WebView2 运行时"), std::wstring::npos);
  EXPECT_NE(none.user_text().find(L"请安装"), std::wstring::npos);

  fake::Runtime old(HKEY_CURRENT_USER, L"85.0.564.40");
  LoadFailure too_old;
  EXPECT_FALSE(find_runtime({}, &too_old).has_value());
  EXPECT_EQ(too_old.kind, LoadFailure::Kind::TooOld);
  EXPECT_EQ(too_old.version, "85.0.564.40");
  EXPECT_NE(too_old.log_text().find("85.0.564.40 is older than 86.0.616.0"), std::string::npos)
      << too_old.log_text();
  EXPECT_NE(too_old.user_text().find(L"85.0.564.40"), std::wstring::npos);
  EXPECT_NE(too_old.user_text().find(L"过旧"), std::wstring::npos);
}

TEST_F(Loader, AnInjectedFolderTakesTheRegistrysPlace) {
  fake::Runtime registered(HKEY_CURRENT_USER, L"120.0.2210.91");
  fake::fs::path other = fake::fresh_temp_dir("lidward-injected") / "119.0.2151.44";
  fake::fs::create_directories(other / "EBWebView" / "x64");
  fake::fs::copy_file(fake::built_dll(),
                      other / "EBWebView" / "x64" / "EmbeddedBrowserWebView.dll");
  LoaderSettings s;
  s.runtime_folder = other.wstring();
  std::optional<FoundRuntime> found = find_runtime(s, nullptr);
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->where, "folder");
  EXPECT_EQ(found->version, (RuntimeVersion{119, 0, 2151, 44}));
}

// Runs create_environment on this thread and pumps until it is done.
struct Created {
  bool done = false;
  bool ok = false;
  LoadFailure failure;
};
Created create(const LoaderSettings& s) {
  Created c;
  create_environment(s, [&c](ComPtr<wv2::ICoreWebView2Environment> env, const LoadFailure* f) {
    c.done = true;
    c.ok = env && !f;
    if (f) c.failure = *f;
  });
  desktop::wait_for([&] { return c.done; });
  return c;
}

TEST_F(Loader, CreatesTheEnvironmentThroughTheRuntimesExport) {
  ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
  fake::Runtime runtime(HKEY_CURRENT_USER, L"120.0.2210.91");
  LoaderSettings s;
  s.program_folder = fake::fresh_temp_dir("lidward-program").wstring();  // no loader DLL there
  s.user_data_folder = (fake::fresh_temp_dir("lidward-profile") / "WebView2").wstring();
  Created c = create(s);
  ASSERT_TRUE(c.done);
  EXPECT_TRUE(c.ok) << c.failure.log_text();
  const fake::json st = fake::control({{"op", "state"}});
  EXPECT_EQ(st["export"], "CreateWebViewEnvironmentWithOptionsInternal");
  EXPECT_EQ(st["export_args"]["runtime_type"], 0);
  EXPECT_EQ(st["export_args"]["flag"], true);
  EXPECT_EQ(st["export_args"]["target_version"], "86.0.616.0");
  EXPECT_EQ(lidward::to_path(st["export_args"]["user_data_folder"].get<std::string>()),
            fake::fs::path(s.user_data_folder));
  EXPECT_TRUE(fake::fs::is_directory(s.user_data_folder));
  CoUninitialize();
}

TEST_F(Loader, TheUserDataFolderLivesUnderLocalAppData) {
  const fake::fs::path local = fake::fresh_temp_dir("lidward-local");
  ASSERT_EQ(_wputenv_s(L"LOCALAPPDATA", local.wstring().c_str()), 0);
  EXPECT_EQ(fake::fs::path(user_data_folder({})), local / "lidward" / "WebView2");
}

TEST_F(Loader, AWebView2LoaderBesideTheProgramComesFirst) {
  ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
  fake::Runtime runtime(HKEY_CURRENT_USER, L"120.0.2210.91");
  const fake::fs::path program = fake::fresh_temp_dir("lidward-program");
  fake::fs::copy_file(fake::built_dll(), program / "WebView2Loader.dll");
  LoaderSettings s;
  s.program_folder = program.wstring();
  s.user_data_folder = (program / "profile").wstring();
  Created c = create(s);
  ASSERT_TRUE(c.done);
  EXPECT_TRUE(c.ok) << c.failure.log_text();
  const fake::json st = fake::control({{"op", "state"}}, L"WebView2Loader.dll");
  EXPECT_EQ(st["export"], "CreateCoreWebView2EnvironmentWithOptions");
  EXPECT_EQ(st["export_args"]["browser_folder"], "");
  EXPECT_EQ(st["export_args"]["target_version"], "86.0.616.0");
  CoUninitialize();
}

// A runtime folder holding a library without the export: the load fails and the library does
// not stay mapped in the process for the rest of the session.
TEST_F(Loader, ALibraryWithoutTheExportIsNotKeptLoaded) {
  fake::Runtime runtime(HKEY_CURRENT_USER, L"120.0.2210.91");
  wchar_t self[MAX_PATH];
  ASSERT_GT(GetModuleFileNameW(nullptr, self, MAX_PATH), 0u);
  fake::fs::copy_file(self, runtime.dll(), fake::fs::copy_options::overwrite_existing);
  LoaderSettings s;
  s.program_folder = fake::fresh_temp_dir("lidward-program").wstring();
  s.user_data_folder = (fake::fresh_temp_dir("lidward-profile") / "WebView2").wstring();
  Created c = create(s);
  ASSERT_TRUE(c.done);
  EXPECT_FALSE(c.ok);
  EXPECT_NE(c.failure.log_text().find("has no CreateWebViewEnvironmentWithOptionsInternal"),
            std::string::npos)
      << c.failure.log_text();
  EXPECT_EQ(GetModuleHandleW(runtime.dll().c_str()), nullptr);
}

TEST_F(Loader, AFailedCreationIsReportedWithItsHresult) {
  ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
  fake::Runtime runtime(HKEY_CURRENT_USER, L"120.0.2210.91");
  ASSERT_EQ(_wputenv_s(L"LIDWARD_FAKE_WEBVIEW2_FAIL", L"80070005"), 0);
  LoaderSettings s;
  s.program_folder = fake::fresh_temp_dir("lidward-program").wstring();
  s.user_data_folder = (fake::fresh_temp_dir("lidward-profile") / "WebView2").wstring();
  Created c = create(s);
  _wputenv_s(L"LIDWARD_FAKE_WEBVIEW2_FAIL", L"");
  ASSERT_TRUE(c.done);
  EXPECT_FALSE(c.ok);
  EXPECT_EQ(c.failure.kind, LoadFailure::Kind::Failed);
  EXPECT_EQ(c.failure.hr, E_ACCESSDENIED);
  EXPECT_NE(c.failure.log_text().find("HRESULT 0x80070005: "), std::string::npos)
      << c.failure.log_text();
  EXPECT_NE(c.failure.user_text().find(L"0x80070005"), std::wstring::npos);
  CoUninitialize();
}

}  // namespace
