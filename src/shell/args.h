#pragma once
// Taking typed arguments out of a command's argument object. A missing key or a value of the
// wrong type becomes the shell's rejection naming the command and the key.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "shell/shell.h"

namespace lidward::shell {

class ArgReader {
 public:
  ArgReader(std::string_view command, const Json& args) : command_(command), args_(args) {}

  // Required text.
  std::optional<std::string> text(std::string_view key);
  // Optional text: absent or null gives nullopt without an error.
  std::optional<std::string> optional_text(std::string_view key);
  // Required integer (a JSON number without a fraction).
  std::optional<int64_t> integer(std::string_view key);
  // Optional integer: absent or null gives nullopt without an error.
  std::optional<int64_t> optional_integer(std::string_view key);
  // The raw value of a required key (for record conversions).
  const Json* value(std::string_view key);
  // Records a conversion failure for `key`.
  void reject(std::string_view key, std::string_view reason);

  bool ok() const { return error_.empty(); }
  Reply rejection() const { return Reply::bad_args(error_); }

 private:
  std::string_view command_;
  const Json& args_;
  std::string error_;
};

}  // namespace lidward::shell
