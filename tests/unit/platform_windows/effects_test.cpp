#include <windows.h>

#include <gtest/gtest.h>

#include "platform/windows/win_adapters.h"
#include "support/os_error.h"
#include "support/text.h"

using namespace lidward;
using namespace lidward::win;

namespace {

TEST(WinWorkstation, ALockThatFailsSaysWhyInTheSystemsWords) {
  // Wine has no working LockWorkStation: the failure comes back as a text for the log.
  WinWorkstation ws;
  ws.beep();
  Result<void> r = ws.lock();
  if (r.ok()) return;  // a real desktop locked
  EXPECT_EQ(r.error().rfind("LockWorkStation failed: ", 0), 0u) << r.error();
  EXPECT_NE(r.error().find("(os error "), std::string::npos) << r.error();
}

TEST(ShellOpener, MissingTargetGivesTheSystemText) {
  ShellOpener opener;
  Result<void> r = opener.open("C:\\no\\such\\folder\\intruder_20250101_000000.jpg");
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().find("(os error "), std::string::npos) << r.error();
  Result<void> empty = opener.open("");
  EXPECT_FALSE(empty.ok());
}

TEST(OsErrorText, SystemMessagesAreUtf8WithTheCode) {
  const std::string t = os_error_text({ERROR_FILE_NOT_FOUND, std::system_category()});
  EXPECT_GT(t.size(), std::string(" (os error 2)").size()) << t;
  EXPECT_TRUE(t.ends_with(" (os error 2)")) << t;
  EXPECT_EQ(t.find_first_of("\r\n"), std::string::npos) << t;
  EXPECT_TRUE(utf8_valid(t)) << t;
  SetLastError(ERROR_ACCESS_DENIED);
  EXPECT_TRUE(last_os_error_text().ends_with(" (os error 5)"));
  // A code without a message still names itself.
  EXPECT_TRUE(os_error_text({0x2345678, std::system_category()}).ends_with(" (os error 36984440)"));
  // errno values keep the C runtime's words.
  EXPECT_EQ(os_error_text(std::make_error_code(std::errc::no_such_file_or_directory)),
            "No such file or directory");
}

}  // namespace
