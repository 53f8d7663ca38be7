#include <stdlib.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "support/profile.h"

using namespace lidward;

namespace {

TEST(WindowsProfile, AppDataComesFromTheEnvironment) {
  ASSERT_EQ(_wputenv_s(L"APPDATA", L"C:\\Users\\测试\\AppData\\Roaming"), 0);
  EXPECT_EQ(profile::app_data_base(), "C:\\Users\\测试\\AppData\\Roaming");
  ASSERT_EQ(_wputenv_s(L"APPDATA", L""), 0);  // removes the variable
  EXPECT_EQ(profile::app_data_base(), ".");
}

TEST(WindowsProfile, FixedValues) {
  EXPECT_EQ(profile::path_separator(), '\\');
  EXPECT_EQ(profile::default_photo_folder(), "E:\\");
  EXPECT_EQ(profile::os_name(), "windows");
  EXPECT_EQ(profile::python_fallback(), "python");
  const std::vector<std::string> expected = {
      "C:\\Users\\Administrator\\AppData\\Local\\Programs\\Python\\Python311\\python.exe",
      "C:\\Users\\Administrator\\AppData\\Local\\Programs\\Python\\Python310\\python.exe",
      "C:\\Users\\Administrator\\AppData\\Local\\Programs\\Python\\Python312\\python.exe",
      "C:\\Python311\\python.exe",
      "C:\\Python310\\python.exe",
  };
  EXPECT_EQ(profile::python_candidates(), expected);
}

// scripts/test-windows runs the tests once more under another ANSI code page, none of them
// UTF-8: a pass under it counts only if that page is the one in force.
TEST(AnsiCodePage, IsTheOneTheTestRunAskedFor) {
  const wchar_t* asked = _wgetenv(L"LIDWARD_TEST_ACP");
  if (!asked) GTEST_SKIP() << "LIDWARD_TEST_ACP names no code page for this run";
  EXPECT_EQ(std::to_wstring(GetACP()), asked);
}

}  // namespace
