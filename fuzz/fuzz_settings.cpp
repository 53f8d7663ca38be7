// The settings reader for both records: parse_strict_json, then guard_config_from_json and
// smtp_config_from_json, judged against an independent reading of the rules. Accepted records
// must survive settings_text and a second reading unchanged.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "check.h"
#include "settings/json.h"
#include "settings_oracle.h"

namespace {

using lidward::Json;

// Deep nesting may be refused by a reader that bounds its depth; that is not a fault.
constexpr size_t kDepthAllowance = 64;

// Takes text already produced by settings_text and checks its layout, escapes and field order,
// then that parsing and writing it once more changes nothing.
void check_written_form(const std::string& text, const std::vector<fuzz::Field>& fields) {
  FUZZ_CHECK(text.rfind("{\n", 0) == 0, "written form starts with a brace and a line feed");
  FUZZ_CHECK(!text.empty() && text.back() == '}', "no line feed after the closing brace");
  // Only the escapes JSON requires: \uXXXX appears for control characters alone.
  for (size_t at = text.find("\\u"); at != std::string::npos; at = text.find("\\u", at + 2)) {
    // An escaped backslash followed by 'u' is text, not an escape.
    size_t slashes = 0;
    for (size_t i = at; i > 0 && text[i - 1] == '\\'; --i) ++slashes;
    if (slashes % 2 == 1) continue;
    FUZZ_CHECK(at + 6 <= text.size(), "complete \\u escape");
    const unsigned long code = std::stoul(text.substr(at + 2, 4), nullptr, 16);
    FUZZ_CHECK(code < 0x20, "\\u escapes only for control characters");
  }
  auto again = lidward::parse_strict_json(text);
  FUZZ_CHECK(again.ok(), "the written form reads back");
  // The equal size also keeps fields[i] within bounds in the loop below.
  FUZZ_CHECK(again->is_object() && again->size() == fields.size(), "all fields written");
  size_t i = 0;
  for (auto it = again->begin(); it != again->end(); ++it, ++i) {
    FUZZ_CHECK(it.key() == fields[i].key, "fields written in record order");
  }
  FUZZ_CHECK(lidward::settings_text(*again) == text, "writing is a fixed point");
}

// Holds the reader to the oracle's verdict on the same value. Bad must be refused with a text and
// Ok must be accepted with the expected values; for any other verdict both outcomes are allowed,
// but an accepted record still has to survive the round trip.
void check_guard(const fuzz::TextVerdict& verdict, const Json& value) {
  auto got = lidward::guard_config_from_json(value);
  const fuzz::FieldVerdict expect = fuzz::judge_record(verdict.value, fuzz::guard_fields());
  if (expect == fuzz::FieldVerdict::Bad) {
    FUZZ_CHECK(!got.ok(), "guard record accepted against the rules");
    FUZZ_CHECK(!got.error().empty(), "a rejection has a text");
    return;
  }
  if (expect == fuzz::FieldVerdict::Ok) {
    FUZZ_CHECK(got.ok(), "acceptable guard record rejected");
    FUZZ_CHECK(*got == fuzz::expected_guard(verdict.value), "guard record values");
  }
  // Only a record the oracle took no side on can leave here, as Bad has returned and a refused Ok
  // has aborted.
  if (!got.ok()) return;
  const std::string text = lidward::settings_text(lidward::to_json(*got));
  check_written_form(text, fuzz::guard_fields());
  // The parse result is dereferenced unchecked because check_written_form has just parsed the same
  // text and would have aborted on failure. The order of the two matters.
  auto again = lidward::guard_config_from_json(*lidward::parse_strict_json(text));
  FUZZ_CHECK(again.ok() && *again == *got, "guard record survives writing and reading");
}

// Follows the same steps as check_guard, with the mail record's fields and expected values.
void check_smtp(const fuzz::TextVerdict& verdict, const Json& value) {
  auto got = lidward::smtp_config_from_json(value);
  const fuzz::FieldVerdict expect = fuzz::judge_record(verdict.value, fuzz::smtp_fields());
  if (expect == fuzz::FieldVerdict::Bad) {
    FUZZ_CHECK(!got.ok(), "smtp record accepted against the rules");
    FUZZ_CHECK(!got.error().empty(), "a rejection has a text");
    return;
  }
  if (expect == fuzz::FieldVerdict::Ok) {
    FUZZ_CHECK(got.ok(), "acceptable smtp record rejected");
    FUZZ_CHECK(*got == fuzz::expected_smtp(verdict.value), "smtp record values");
  }
  // A refusal without a verdict from the oracle ends here, since there is no record to write out.
  if (!got.ok()) return;
  const std::string text = lidward::settings_text(lidward::to_json(*got));
  check_written_form(text, fuzz::smtp_fields());
  auto again = lidward::smtp_config_from_json(*lidward::parse_strict_json(text));
  FUZZ_CHECK(again.ok() && *again == *got, "smtp record survives writing and reading");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const fuzz::TextVerdict verdict = fuzz::judge_text(text);
  auto parsed = lidward::parse_strict_json(text);
  if (!parsed.ok()) {
    FUZZ_CHECK(!parsed.error().empty(), "a rejection has a text");
    // Refusing text the oracle accepts is tolerated only when it nests deeper than the allowance:
    // a refusal at depth 64 aborts, one at depth 65 passes.
    FUZZ_CHECK(!verdict.acceptable || verdict.depth > kDepthAllowance,
               "acceptable JSON text rejected");
    return 0;
  }
  FUZZ_CHECK(verdict.acceptable, "JSON text accepted against the rules");
  // This equality comes before the record checks because they judge verdict.value but feed the
  // parsed value to the readers; were the two to differ, a mismatch there would say nothing about
  // the record rules.
  FUZZ_CHECK(*parsed == verdict.value, "parsed value differs from the library's reading");
  // Both readers get every accepted text, whichever record it resembles, so each also meets values
  // shaped for the other.
  check_guard(verdict, *parsed);
  check_smtp(verdict, *parsed);
  return 0;
}
