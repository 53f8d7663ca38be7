#include <gtest/gtest.h>

#include "shell/bridge_protocol.h"

namespace lidward::shell::gtk {
namespace {

TEST(BridgeProtocol, DecodesCommandAndArguments) {
  auto m = decode_bridge_message(R"({"cmd":"disarm_guard","args":{"password":"密码"}})");
  ASSERT_TRUE(m.ok()) << m.error();
  EXPECT_EQ(m->cmd, "disarm_guard");
  EXPECT_EQ(m->args, (Json{{"password", "密码"}}));
  // A dropped value (the page passed a function) arrives as no arguments at all.
  auto bare = decode_bridge_message(R"({"cmd":"get_config"})");
  ASSERT_TRUE(bare.ok());
  EXPECT_TRUE(bare->args.is_null());
}

TEST(BridgeProtocol, RefusesWhatIsNotOneCommandMessage) {
  const struct {
    const char* text;
    const char* starts;
  } cases[] = {
      {"", "invalid JSON from the page: "},
      {"{\"cmd\":\"a\"} x", "invalid JSON from the page: "},
      {R"({"cmd":"a","args":{"k":1,"k":2}})", "invalid JSON from the page: "},
      {"[1]", "invalid message from the page: "},
      {R"({"args":{}})", "invalid message from the page: "},
      {R"({"cmd":7})", "invalid message from the page: "},
  };
  for (const auto& c : cases) {
    auto m = decode_bridge_message(c.text);
    ASSERT_FALSE(m.ok()) << c.text;
    EXPECT_TRUE(m.error().starts_with(c.starts)) << c.text << " -> " << m.error();
  }
}

TEST(BridgeProtocol, RepliesAreCompactJson) {
  EXPECT_EQ(encode_bridge_reply({true, Json{{"a", 1}}, {}}), R"({"ok":true,"value":{"a":1}})");
  EXPECT_EQ(encode_bridge_reply({false, nullptr, "密码错误"}), R"({"ok":false,"error":"密码错误"})");
}

}  // namespace
}  // namespace lidward::shell::gtk
