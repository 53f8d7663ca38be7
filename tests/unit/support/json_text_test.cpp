#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "support/json_text.h"

namespace lidward {
namespace {

std::string library(const Json& v) { return v.dump(-1, ' ', false, Json::error_handler_t::replace); }

TEST(JsonText, EveryByteValueInAStringIsWrittenAsTheLibraryWritesIt) {
  for (int c = 0; c < 256; ++c) {
    const std::string s = std::string("a") + static_cast<char>(c) + "b";
    ASSERT_EQ(json_text(Json(s)), library(Json(s))) << c;
  }
}

TEST(JsonText, ValuesOfEveryKindMatchTheLibrary) {
  const std::vector<Json> cases = {
      Json(nullptr), Json(true), Json(false), Json(0), Json(-17), Json(uint64_t{1} << 63),
      Json(0.1), Json(1e300), Json(""), Json::object(), Json::array(),
      Json("第一\xe2\x80\xa8行\n\"引号\"\\"),           // valid UTF-8 with escapes
      Json(std::string("bad \xff\xfe utf8 \xc3")),      // replaced bytes
      Json{{"photo_path", "/tmp/intruder_1.bmp"}, {"photo", nullptr}},
      Json{{"z", 1}, {"a", Json::array({1, "two", Json{{"k\tey", false}}})}, {"\xff", "v"}},
      Json::binary({1, 2, 3}),
  };
  for (const auto& v : cases) {
    EXPECT_EQ(json_text(v), library(v)) << library(v);
  }
}

TEST(JsonText, RandomStringsMatchTheLibrary) {
  std::mt19937 rng(11);
  for (int round = 0; round < 300; ++round) {
    std::string s(rng() % 40, '\0');
    // Mostly ASCII, sometimes a high byte: both the fast and the library's path.
    for (auto& c : s) c = static_cast<char>(round % 3 == 0 ? rng() % 256 : rng() % 128);
    Json v = Json{{s, s}, {"list", Json::array({s, round})}};
    ASSERT_EQ(json_text(v), library(v)) << round;
  }
}

TEST(JsonText, AppendsAfterWhatIsThere) {
  std::string out = "f(";
  append_json_text(out, Json{{"photo", std::string(100'000, 'Q')}});
  out += ");";
  EXPECT_EQ(out, "f({\"photo\":\"" + std::string(100'000, 'Q') + "\"});");
}

}  // namespace
}  // namespace lidward
