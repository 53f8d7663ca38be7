// The messages the GTK shell queues for the page: an event whose payload carries the staged text
// leaves it out once, and nothing else is mistaken for it.
#include "shell/gtk/event_message.h"

#include <gtest/gtest.h>

#include <string>

#include "support/alarm_trace.h"
#include "support/json.h"

namespace lidward::shell::gtk_parts {
namespace {

TEST(EventMessage, AStagedTextTravelsAheadAndTheNextEventCarryingItLeavesItOut) {
  Stager stager;
  const std::string url = "data:image/bmp;base64," + std::string(300000, 'Q');
  const std::string stage = stager.stage(url);
  ASSERT_TRUE(is_stage(stage));
  EXPECT_EQ(staged_text(stage), url);

  const Json payload = {{"photo_path", "/p/intruder_1.bmp"}, {"photo", url}};
  const std::string used = stager.event("guard-triggered", payload);
  EXPECT_FALSE(is_stage(used));
  EXPECT_TRUE(uses_stage(used));
  EXPECT_EQ(used,
            "\"guard-triggered\"\t\"photo\"\n{\"photo_path\":\"/p/intruder_1.bmp\",\"photo\":null}");

  // Once: the same text again, with nothing staged, travels whole.
  const std::string again = stager.event("guard-triggered", payload);
  EXPECT_FALSE(uses_stage(again));
  EXPECT_EQ(again.substr(again.find('\n') + 1), json_text(payload));
}

TEST(EventMessage, OnlyAnEqualTopLevelTextIsLeftOut) {
  struct Case {
    const char* name;
    Json payload;
  };
  const std::string text = "staged";
  const Case cases[] = {
      {"another text", {{"photo", "other"}}},
      {"nested", {{"inner", {{"photo", text}}}}},
      {"not an object", Json::array({text})},
      {"a text payload", Json(text)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Stager stager;
    (void)stager.stage(text);
    const std::string m = stager.event("e", c.payload);
    EXPECT_FALSE(uses_stage(m));
    EXPECT_EQ(m, "\"e\"\n" + json_text(c.payload));
  }
  Stager cleared;
  (void)cleared.stage(text);
  const std::string letgo = cleared.stage("");
  EXPECT_TRUE(is_stage(letgo));
  EXPECT_EQ(staged_text(letgo), "");
  EXPECT_FALSE(uses_stage(cleared.event("e", {{"photo", text}})));
}

// An event that waited while a newer photo came gives up its wish for its own: it keeps the rest,
// and its tag.
TEST(EventMessage, AnEventCanGiveUpTheStagedText) {
  const alarm_trace::Emitting emitting(9);
  Stager stager;
  (void)stager.stage("x");
  std::string m = stager.event("guard-triggered", {{"photo_path", "/p/1.bmp"}, {"photo", "x"}});
  ASSERT_TRUE(uses_stage(m));
  drop_stage_key(m);
  EXPECT_FALSE(uses_stage(m));
  EXPECT_EQ(alarm_trace::tagged(m), 9u);
  EXPECT_EQ(untagged(m), "\"guard-triggered\"\n{\"photo_path\":\"/p/1.bmp\",\"photo\":null}");
  const std::string plain = m;
  drop_stage_key(m);
  EXPECT_EQ(m, plain);
}

// A photo held for a page that is not there comes back as it was staged, in a quarter less memory;
// what is not a data URL of canonical Base64 is held as it is.
TEST(EventMessage, AHeldStageGivesBackWhatWasStaged) {
  std::string bytes(300000, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
  const std::string url = photo_data_url("/p/1.bmp", bytes);
  const HeldStage held(url);
  EXPECT_EQ(held.text(), url);
  EXPECT_LT(held.held_bytes(), url.size() * 4 / 5);
  for (const char* other : {"lidward://app/__photo/3", "",
                            "data:image/bmp;base64,QQ",  // unpadded
                            "data:image/bmp,plain"}) {
    EXPECT_EQ(HeldStage(other).text(), other);
  }
}

TEST(EventMessage, ATracedEventKeepsItsTagInFront) {
  const alarm_trace::Emitting emitting(7);
  Stager stager;
  (void)stager.stage("x");
  const std::string m = stager.event("guard-triggered", {{"photo", "x"}});
  EXPECT_EQ(alarm_trace::tagged(m), 7u);
  EXPECT_TRUE(uses_stage(m));
  // A payload holding "stage" and a newline is still an event.
  EXPECT_FALSE(is_stage(event_message("stage", Json("\n"))));
}

}  // namespace
}  // namespace lidward::shell::gtk_parts
