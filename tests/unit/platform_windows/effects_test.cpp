#include <windows.h>

#include <gtest/gtest.h>

#include "platform/windows/win_adapters.h"

using namespace lidward;
using namespace lidward::win;

namespace {

TEST(WinWorkstation, LockAndBeepReturnWhateverTheSystemSays) {
  // Wine has no LockWorkStation (it fails there); the alarm must go on regardless.
  WinWorkstation ws;
  ws.beep();
  ws.lock();
  ws.lock();
  SUCCEED();
}

TEST(ShellOpener, MissingTargetGivesTheSystemText) {
  ShellOpener opener;
  Result<void> r = opener.open("C:\\no\\such\\folder\\intruder_20250101_000000.jpg");
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().find("(os error "), std::string::npos) << r.error();
  Result<void> empty = opener.open("");
  EXPECT_FALSE(empty.ok());
}

TEST(ErrorText, SystemMessagesAreUtf8WithTheCode) {
  const std::string t = error_text(ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(t.back(), ')');
  EXPECT_NE(t.find("(os error 2)"), std::string::npos);
  EXPECT_EQ(t.find('\n'), std::string::npos);
}

}  // namespace
