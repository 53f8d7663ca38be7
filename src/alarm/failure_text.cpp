#include "alarm/failure_text.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "support/text.h"

namespace lidward {

namespace {

struct Rule {
  std::vector<std::string_view> words;  // any of them, in lower case
  const char* text;
};

// First match wins: the more telling words come first (a refused certificate's text also says
// "SSL", a refused login also names the server).
const std::vector<Rule> kEmailRules = {
    {{"send_email.py not found"},
     "找不到邮件脚本 send_email.py，请重新安装程序，或把 send_email.py 放进数据文件夹"},
    {{"failed to run python", "no such file or directory: 'python", "python was not found"},
     "无法启动 Python，邮件发不出去，请安装 Python 3"},
    {{"smtp_config.json not found", "no sender account", "no authorisation code"},
     "发件邮箱或授权码还没有设置，请在设置里填写后再试"},
    {{"certificate_verify_failed", "certificate verify failed", "sslcertverificationerror",
      "hostname mismatch", "certificate has expired"},
     "邮件服务器的证书未通过验证，请检查 SMTP 服务器名称是否正确，以及电脑的日期和时间"},
    {{"recipient refused", "recipients refused"},
     "邮件服务器不接受这个收件邮箱，请检查收件邮箱地址"},
    {{"smtpauthenticationerror", "login refused", "authentication failed", "authentication unsuccessful",
      "auth failed", "invalid login", "username and password not accepted", "(535", " 535 ",
      "(534", "(550, b'user has no permission"},
     "邮件服务器拒绝登录，请检查发件邮箱和授权码（授权码不是邮箱的登录密码）"},
    {{"wrong_version_number", "wrong version number", "unknown protocol", "starttls extension",
      "offers no starttls"},
     "加密方式与端口不符：465 端口直接加密，587 端口用 STARTTLS，请检查端口"},
    {{"connectionrefusederror", "connection refused", "errno 111", "winerror 10061"},
     "邮件服务器拒绝连接，请检查 SMTP 服务器和端口"},
    {{"timed out", "timeouterror", "timeout", "errno 110", "winerror 10060"},
     "连接邮件服务器超时，请检查网络，或换一个端口（465 或 587）"},
    {{"name or service not known", "temporary failure in name resolution", "gaierror",
      "getaddrinfo failed", "nodename nor servname", "no address associated", "errno -2",
      "errno -3", "errno 11001"},
     "找不到邮件服务器，请检查 SMTP 服务器名称和网络"},
    {{"network is unreachable", "no route to host", "errno 101", "errno 113"},
     "网络不通，连不上邮件服务器，请检查网络"},
};

const std::vector<Rule> kLockRules = {
    {{"disablelockworkstation"}, "系统策略禁止锁定这台电脑（DisableLockWorkstation），请联系管理员"},
    {{"no session locker", "no way of locking", "loginctl lock-session did not succeed"},
     "没有能锁屏的程序响应，请在桌面会话里启用屏幕锁（如 light-locker、xscreensaver），"
     "或在登录管理器下运行"},
};

const std::vector<Rule> kFolderRules = {
    {{"no space left", "enospc", "not enough space", "disk full", "disk quota exceeded"},
     "磁盘已满，照片存不下，请清理磁盘或换一个文件夹"},
    {{"permission denied", "access is denied", "operation not permitted", "eacces", "eperm"},
     "照片文件夹不能写入（没有权限），请换一个文件夹"},
    {{"read-only file system", "erofs", "write-protected"},
     "照片文件夹所在的磁盘是只读的，请换一个文件夹"},
    {{"no such file or directory", "cannot find the path", "the system cannot find",
      "no such device"},
     "照片文件夹所在的磁盘或上级文件夹不存在，请换一个文件夹"},
};

const char* match(const std::vector<Rule>& rules, const std::string& lowered) {
  for (const Rule& rule : rules) {
    for (std::string_view w : rule.words) {
      if (lowered.find(w) != std::string::npos) return rule.text;
    }
  }
  return nullptr;
}

const char* otherwise(FailureOf step) {
  switch (step) {
    case FailureOf::Email:
      return "邮件未能发送，请检查邮件设置，再点击“发送测试邮件”试一下";
    case FailureOf::Lock:
      return "未能锁定屏幕，请检查桌面的屏幕锁能否使用";
    case FailureOf::PhotoFolder:
      return "照片文件夹无法使用，请换一个文件夹";
  }
  return "";
}

}  // namespace

ExplainedFailure explain_failure(FailureOf step, std::string_view raw) {
  std::string detail = trim_ws(raw);
  std::string lowered = detail;
  std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  const char* text = nullptr;
  switch (step) {
    case FailureOf::Email:
      text = match(kEmailRules, lowered);
      break;
    case FailureOf::Lock:
      text = match(kLockRules, lowered);
      break;
    case FailureOf::PhotoFolder:
      text = match(kFolderRules, lowered);
      break;
  }
  // A text that is already the owner's (a refusal of ours in Chinese) needs no second one.
  if (!text && !detail.empty() && static_cast<unsigned char>(detail[0]) >= 0x80) {
    return ExplainedFailure{detail, {}};
  }
  return ExplainedFailure{text ? text : otherwise(step), std::move(detail)};
}

std::string with_detail(const ExplainedFailure& failure) {
  return failure.detail.empty() ? failure.text : failure.text + "\n" + failure.detail;
}

}  // namespace lidward
