// The shell's own part of a command call: built-ins, rejections, the handler's answers.
#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <stdexcept>
#include <thread>
#include <utility>

#include "shell/args.h"
#include "shell/shell.h"

namespace lidward::shell {
namespace {

AppContext context() {
  AppContext c;
  c.version = "0.1.0";
  return c;
}

TEST(DispatchTest, AppVersionIsAnsweredByTheShellItself) {
  int calls = 0;
  CommandHandler h = [&](const Invocation&) {
    ++calls;
    return Reply::ok("handler");
  };
  auto out = dispatch_command(context(), h, "shell:app_version", Json::object(), nullptr);
  EXPECT_TRUE(out.ok);
  EXPECT_EQ(out.value, "0.1.0");
  EXPECT_EQ(calls, 0);
}

TEST(DispatchTest, HandlerAnswersMapOntoOutcomes) {
  CommandHandler h = [](const Invocation& inv) {
    if (inv.command == "value") return Reply::ok(Json{{"a", 1}});
    if (inv.command == "null") return Reply::ok();
    if (inv.command == "failure") return Reply::failure("密码错误");
    if (inv.command == "throws") throw std::runtime_error("boom");
    if (inv.command == "throws_other") throw 42;
    if (inv.command == "bad") {
      ArgReader r(inv.command, inv.args);
      (void)r.text("path");
      return r.rejection();
    }
    return Reply::unknown();
  };
  struct Case {
    const char* name;
    bool ok;
    Json value;
    std::string error;
  } cases[] = {
      {"value", true, Json{{"a", 1}}, ""},
      {"null", true, nullptr, ""},
      {"failure", false, nullptr, "密码错误"},
      {"bad", false, nullptr, "invalid args `path` for command `bad`: missing required key path"},
      {"other", false, nullptr, "command other not found"},
      // Every backend gets the same text: the catch is here, not in each of them.
      {"throws", false, nullptr, "command throws failed: boom"},
      {"throws_other", false, nullptr, "command throws_other failed"},
  };
  for (const Case& k : cases) {
    auto out = dispatch_command(context(), h, k.name, Json::object(), nullptr);
    EXPECT_EQ(out.ok, k.ok) << k.name;
    EXPECT_EQ(out.value, k.value) << k.name;
    EXPECT_EQ(out.error, k.error) << k.name;
  }
}

TEST(DispatchTest, NonObjectArgumentsAreRejectedBeforeTheHandler) {
  int calls = 0;
  CommandHandler h = [&](const Invocation&) {
    ++calls;
    return Reply::ok();
  };
  for (const Json& args : {Json(nullptr), Json(5), Json("x"), Json::array()}) {
    auto out = dispatch_command(context(), h, "get_config", args, nullptr);
    EXPECT_FALSE(out.ok) << args.dump();
    EXPECT_NE(out.error.find("get_config"), std::string::npos) << out.error;
  }
  EXPECT_EQ(calls, 0);
}

TEST(DispatchTest, WithoutAHandlerEveryCommandIsUnknown) {
  auto out = dispatch_command(context(), nullptr, "get_config", Json::object(), nullptr);
  EXPECT_FALSE(out.ok);
  EXPECT_EQ(out.error, "command get_config not found");
}

// A slow command's work: waited for by the plain dispatch, handed to another thread by the
// asynchronous one while the caller goes on.
CommandHandler later_handler(std::function<void()> gate) {
  return [gate](const Invocation& inv) -> Reply {
    if (inv.command == "now") return Reply::ok("at once");
    if (inv.command == "refused") return Reply::failure("未设置收件邮箱");
    const std::string name(inv.command);
    return Reply::later([gate, name]() -> Reply {
      gate();
      if (name == "slow_fails") return Reply::failure("发送失败");
      if (name == "slow_throws") throw std::runtime_error("timeout");
      if (name == "slow_twice") return Reply::later([] { return Reply::ok(); });
      return Reply::ok(Json{{"worked", name}});
    });
  };
}

const struct LaterCase {
  const char* name;
  bool ok;
  Json value;
  std::string error;
  bool later;
} kLaterCases[] = {
    {"now", true, "at once", "", false},
    {"refused", false, nullptr, "未设置收件邮箱", false},
    {"slow", true, Json{{"worked", "slow"}}, "", true},
    {"slow_fails", false, nullptr, "发送失败", true},
    {"slow_throws", false, nullptr, "command slow_throws failed: timeout", true},
    {"slow_twice", false, nullptr, "command slow_twice failed: answered later twice", true},
};

TEST(DispatchTest, ALaterReplyIsWaitedForByThePlainDispatch) {
  const CommandHandler h = later_handler([] {});
  for (const LaterCase& k : kLaterCases) {
    auto out = dispatch_command(context(), h, k.name, Json::object(), nullptr);
    EXPECT_EQ(out.ok, k.ok) << k.name;
    EXPECT_EQ(out.value, k.value) << k.name;
    EXPECT_EQ(out.error, k.error) << k.name;
  }
}

TEST(DispatchTest, ALaterReplyComesFromAnotherThreadWhileTheCallerGoesOn) {
  for (const LaterCase& k : kLaterCases) {
    SCOPED_TRACE(k.name);
    std::promise<void> open;
    std::shared_future<void> opened = open.get_future().share();
    const CommandHandler h = later_handler([opened] { opened.wait(); });
    std::promise<std::pair<InvokeOutcome, std::thread::id>> answered;
    auto answer = answered.get_future();
    const bool now = dispatch_command_async(
        context(), h, k.name, Json::object(), nullptr, [&answered](InvokeOutcome out) {
          answered.set_value({std::move(out), std::this_thread::get_id()});
        });
    // The work waits for the gate: a caller that waited for it would never have got here.
    EXPECT_EQ(now, !k.later);
    open.set_value();
    auto [out, thread] = answer.get();
    EXPECT_EQ(thread != std::this_thread::get_id(), k.later);
    EXPECT_EQ(out.ok, k.ok);
    EXPECT_EQ(out.value, k.value);
    EXPECT_EQ(out.error, k.error);
  }
}

TEST(ArgReaderTest, TextAndOptionalText) {
  const Json args{{"s", "v"}, {"n", 3}, {"z", nullptr}};
  {
    ArgReader r("cmd", args);
    EXPECT_EQ(r.text("s"), "v");
    EXPECT_TRUE(r.ok());
  }
  {
    ArgReader r("cmd", args);
    EXPECT_EQ(r.text("n"), std::nullopt);
    EXPECT_EQ(r.rejection().text,
              "invalid args `n` for command `cmd`: expected a string, found a number");
  }
  for (const char* key : {"z", "absent"}) {
    ArgReader r("cmd", args);
    EXPECT_EQ(r.optional_text(key), std::nullopt);
    EXPECT_TRUE(r.ok()) << key;
  }
  {
    ArgReader r("cmd", args);
    EXPECT_EQ(r.optional_text("n"), std::nullopt);
    EXPECT_FALSE(r.ok());
  }
}

TEST(ArgReaderTest, TheFirstRejectionIsTheOneReported) {
  const Json none = Json::object();
  ArgReader r("save_smtp_config", none);
  (void)r.text("smtpUser");
  (void)r.text("smtpPass");
  EXPECT_NE(r.rejection().text.find("`smtpUser`"), std::string::npos);
}

}  // namespace
}  // namespace lidward::shell
