// The command argument conversion: the shell's dispatch and ArgReader with the record
// conversion, as the command handler takes its arguments. The input is the page's argument
// text; each command's reading must accept exactly what the rules accept and otherwise reject
// with the shell's message naming the command and the key.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "check.h"
#include "settings/json.h"
#include "settings_oracle.h"
#include "shell/args.h"
#include "shell/shell.h"

namespace {

using lidward::Json;
using lidward::shell::ArgReader;
using lidward::shell::Reply;

bool mentions(const std::string& text, std::string_view what) {
  return text.find(what) != std::string::npos;
}

// Mirrors how the handler reads each command's arguments before the body runs.
Reply read_args(std::string_view command, const Json& args) {
  ArgReader r(command, args);
  if (command == "save_guard_config") {
    if (const Json* v = r.value("config")) {
      auto c = lidward::guard_config_from_json(*v);
      if (!c.ok()) r.reject("config", c.error());
    }
  } else if (command == "disarm_guard") {
    bool present = false;
    (void)r.optional_text("password", present);
  } else if (command == "save_smtp_config") {
    (void)r.text("smtpUser");
    (void)r.text("smtpPass");
  } else if (command == "show_photo" || command == "open_file") {
    (void)r.text("path");
  } else {
    return Reply::unknown();
  }
  if (!r.ok()) return r.rejection();
  return Reply::ok();
}

// Whether the rules accept `args` for `command`; nullopt when the oracle takes no side.
std::optional<bool> expected(std::string_view command, const Json& args) {
  auto is_text = [&](const char* k) { return args.contains(k) && args.at(k).is_string(); };
  if (command == "save_guard_config") {
    if (!args.contains("config")) return false;
    auto v = fuzz::judge_record(args.at("config"), fuzz::guard_fields());
    if (v == fuzz::FieldVerdict::Unsure) return std::nullopt;
    return v == fuzz::FieldVerdict::Ok;
  }
  if (command == "disarm_guard") {
    return !args.contains("password") || args.at("password").is_null() ||
           args.at("password").is_string();
  }
  if (command == "save_smtp_config") return is_text("smtpUser") && is_text("smtpPass");
  return is_text("path");
}

const char* const kCommands[] = {"save_guard_config", "disarm_guard", "save_smtp_config",
                                 "show_photo", "open_file"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const std::string_view command = kCommands[data[0] % std::size(kCommands)];
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  const fuzz::TextVerdict verdict = fuzz::judge_text(text);
  if (!verdict.acceptable) return 0;  // the page's bridge only ever hands over parsed JSON
  const Json& args = verdict.value;

  lidward::shell::AppContext ctx;
  ctx.version = "0.0.0";
  lidward::shell::CommandHandler handler = [](const lidward::shell::Invocation& inv) {
    return read_args(inv.command, inv.args);
  };
  const lidward::shell::AppHandle app;
  const lidward::shell::InvokeOutcome out =
      lidward::shell::dispatch_command(ctx, handler, command, args, app);

  if (!args.is_object()) {
    FUZZ_CHECK(!out.ok && mentions(out.error, command), "non-object arguments are refused");
    return 0;
  }
  const std::optional<bool> accept = expected(command, args);
  if (!accept.has_value()) return 0;
  if (*accept) {
    FUZZ_CHECK(out.ok, "acceptable arguments refused");
    FUZZ_CHECK(out.value.is_null(), "reading the arguments answers nothing of its own");
  } else {
    FUZZ_CHECK(!out.ok, "unacceptable arguments let through");
    FUZZ_CHECK(mentions(out.error, command), "the rejection names the command");
  }
  return 0;
}
