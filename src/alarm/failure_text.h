#pragma once
// What the owner reads of a failure: a short Chinese text that says what to do next, with the
// raw text (an OS, Python or locker message, often English) kept beside it for the small print.
#include <string>
#include <string_view>

namespace lidward {

// Which step failed: the same raw words ("Permission denied") mean a different next step.
enum class FailureOf { Email, Lock, PhotoFolder };

struct ExplainedFailure {
  std::string text;    // Chinese, the next step included
  std::string detail;  // the raw text, trimmed
};

// The common failures by their raw words (connection refused or timed out, an unknown server,
// authentication refused, a certificate refused, TLS on the wrong port, no locker, a folder that
// cannot be written, a full disk), else a plain text for the step.
ExplainedFailure explain_failure(FailureOf step, std::string_view raw);

// "text\ndetail" (the text alone without detail): how a command's refusal carries both to the
// page, which shows the part after the first line feed in small print.
std::string with_detail(const ExplainedFailure& failure);

}  // namespace lidward
