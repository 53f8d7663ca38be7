// The owner's words for the common failures, from the raw texts the scripts, the lockers and the
// file system really give.
#include <gtest/gtest.h>

#include <string>

#include "alarm/failure_text.h"

namespace lidward {
namespace {

struct Case {
  FailureOf step;
  const char* raw;
  const char* says;  // a part of the Chinese text
};

const Case kCases[] = {
    {FailureOf::Email, "Email send failed: ConnectionRefusedError: [Errno 111] Connection refused",
     "拒绝连接，请检查 SMTP 服务器和端口"},
    {FailureOf::Email, "Email send failed: [WinError 10061] No connection could be made",
     "拒绝连接"},
    {FailureOf::Email, "Email send failed: TimeoutError: timed out", "超时，请检查网络"},
    {FailureOf::Email, "Email send failed: [Errno 110] Connection timed out", "超时"},
    {FailureOf::Email,
     "Email send failed: SMTPAuthenticationError: (535, b'Error: authentication failed')",
     "拒绝登录，请检查发件邮箱和授权码"},
    {FailureOf::Email,
     "Email send failed: SSLCertVerificationError: [SSL: CERTIFICATE_VERIFY_FAILED] certificate "
     "verify failed: self-signed certificate (_ssl.c:992)",
     "证书未通过验证"},
    {FailureOf::Email, "Email send failed: [SSL: WRONG_VERSION_NUMBER] wrong version number",
     "465 端口"},
    {FailureOf::Email, "Email send failed: gaierror: [Errno -2] Name or service not known",
     "找不到邮件服务器"},
    {FailureOf::Email, "send_email.py not found", "找不到邮件脚本"},
    {FailureOf::Email, "Failed to run python: No such file or directory", "无法启动 Python"},
    {FailureOf::Email, "Email send failed: no authorisation code (smtp_pass) configured",
     "授权码还没有设置"},
    {FailureOf::Email, "Email send failed: something nobody foresaw", "请检查邮件设置"},
    {FailureOf::Lock,
     "no session locker answered (loginctl lock-session, the D-Bus screen savers, "
     "xdg-screensaver lock)",
     "没有能锁屏的程序响应"},
    {FailureOf::Lock,
     "LockWorkStation failed: Access is denied. (os error 5) (DisableLockWorkstation is set in "
     "HKCU)",
     "系统策略禁止锁定"},
    {FailureOf::Lock, "the locker crashed", "未能锁定屏幕"},
    {FailureOf::PhotoFolder, "/media/usb/photos/intruder_1.bmp: No space left on device",
     "磁盘已满"},
    {FailureOf::PhotoFolder, "There is not enough space on the disk. (os error 112)", "磁盘已满"},
    {FailureOf::PhotoFolder, "/srv/photos: Permission denied", "不能写入（没有权限）"},
    {FailureOf::PhotoFolder, "Access is denied. (os error 5)", "不能写入（没有权限）"},
    {FailureOf::PhotoFolder, "/mnt/cd: Read-only file system", "只读"},
};

TEST(FailureText, CommonFailuresInTheOwnersWords) {
  for (const Case& c : kCases) {
    const ExplainedFailure f = explain_failure(c.step, c.raw);
    EXPECT_NE(f.text.find(c.says), std::string::npos) << c.raw << " -> " << f.text;
    EXPECT_EQ(f.detail, c.raw) << "the raw words stay for the small print";
    // Chinese through and through: no raw English leaks into the sentence.
    for (const char* english : {"refused", "failed", "Errno", "Error"}) {
      EXPECT_EQ(f.text.find(english), std::string::npos) << f.text;
    }
  }
}

TEST(FailureText, OurOwnChineseTextNeedsNoSecond) {
  const ExplainedFailure f = explain_failure(FailureOf::Email, " 未设置收件邮箱 ");
  EXPECT_EQ(f.text, "未设置收件邮箱");
  EXPECT_EQ(f.detail, "");
}

TEST(FailureText, OneLineForThePageWithTheDetailBeneath) {
  EXPECT_EQ(with_detail({"邮件服务器拒绝连接", "Connection refused"}),
            "邮件服务器拒绝连接\nConnection refused");
  EXPECT_EQ(with_detail({"未设置收件邮箱", ""}), "未设置收件邮箱");
}

}  // namespace
}  // namespace lidward
