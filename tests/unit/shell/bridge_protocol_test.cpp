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


TEST(BridgeProtocol, RequestIdsTravelWithTheMessageAndItsRefusal) {
  auto r = decode_bridge_request(R"({"id":9007199254740991,"cmd":"get_config","args":{}})");
  ASSERT_TRUE(r.message.ok()) << r.message.error();
  EXPECT_EQ(r.id, kMaxBridgeId);
  EXPECT_EQ(r.message->id, kMaxBridgeId);
  EXPECT_FALSE(decode_bridge_request(R"({"cmd":"get_config"})").id.has_value());
  // A refused request still names itself, so the page's promise settles.
  auto no_cmd = decode_bridge_request(R"({"id":7,"args":{}})");
  EXPECT_FALSE(no_cmd.message.ok());
  EXPECT_EQ(no_cmd.id, 7u);
  for (const char* text : {R"({"id":-1,"cmd":"a"})", R"({"id":1.5,"cmd":"a"})",
                           R"({"id":"1","cmd":"a"})", R"({"id":9007199254740992,"cmd":"a"})",
                           R"({"id":null,"cmd":"a"})"}) {
    auto bad = decode_bridge_request(text);
    EXPECT_FALSE(bad.message.ok()) << text;
    EXPECT_FALSE(bad.id.has_value()) << text;
    EXPECT_TRUE(bad.message.error().starts_with("invalid message from the page: ")) << text;
  }
}

TEST(BridgeProtocol, RepliesWithIdsAndEventsAreCompactJson) {
  EXPECT_EQ(encode_bridge_reply(BridgeId{3}, {true, false, {}}),
            R"({"id":3,"ok":true,"value":false})");
  EXPECT_EQ(encode_bridge_reply(std::nullopt, {false, nullptr, "坏"}),
            R"({"id":null,"ok":false,"error":"坏"})");
  EXPECT_EQ(encode_bridge_event("guard-armed", nullptr),
            R"({"event":"guard-armed","payload":null})");
  // Invalid UTF-8 from a payload is replaced, never thrown.
  EXPECT_EQ(encode_bridge_event("e", std::string("\xff")),
            "{\"event\":\"e\",\"payload\":\"\xEF\xBF\xBD\"}");
}

}  // namespace
}  // namespace lidward::shell::gtk
