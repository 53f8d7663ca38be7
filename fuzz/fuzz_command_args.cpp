// The command argument conversion, end to end: the page's argument text through the shell's
// dispatch into the real command handler on a headless application (fake secret store, app
// data in a private temporary folder). Each command must accept exactly what the rules accept,
// otherwise reject with the shell's message naming the command, and a refused save must leave
// the settings as they were while an accepted one must be what get_config answers next.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include <unistd.h>

#include "alarm/photo.h"
#include "app/commands.h"
#include "app/state.h"
#include "check.h"
#include "guard/arming.h"
#include "platform/fake/fake_secrets.h"
#include "platform/fake/inert_ports.h"
#include "settings/json.h"
#include "settings_oracle.h"
#include "shell/args.h"
#include "shell/headless/headless.h"
#include "shell/shell.h"

namespace {

using lidward::Json;
using lidward::shell::ArgReader;
using lidward::shell::Reply;

bool mentions(const std::string& text, std::string_view what) {
  return text.find(what) != std::string::npos;
}

// Whether the rules accept `args` for `command`; nullopt when the oracle takes no side.
std::optional<bool> expected(std::string_view command, const Json& args) {
  auto is_text = [&](const char* k) { return args.contains(k) && args.at(k).is_string(); };
  if (command == "save_guard_config") {
    if (!args.contains("config")) return false;
    auto v = fuzz::judge_record(args.at("config"), fuzz::guard_fields());
    if (v == fuzz::FieldVerdict::Unsure) return std::nullopt;
    return v == fuzz::FieldVerdict::Ok && fuzz::in_page_ranges(args.at("config"));
  }
  if (command == "disarm_guard") {
    return !args.contains("password") || args.at("password").is_null() ||
           args.at("password").is_string();
  }
  if (command == "save_smtp_config") return is_text("smtpUser") && is_text("smtpPass");
  return is_text("path");
}

struct World {
  lidward::FakeSecretStore secrets;
  lidward::InertPorts inert;  // the other ports: no fuzzed command reaches them
  lidward::Platform platform = inert.complete({.secrets = &secrets});
  lidward::shell::AppContext ctx;
  std::shared_ptr<lidward::shell::headless::HeadlessApp> app;
  lidward::shell::AppHandle handle;
};

World& world() {
  static World* w = [] {
    auto* x = new World;
    // Settings go to a folder of our own, never the user's; removed at exit (scripts/fuzz-one
    // also removes the whole base after a run, for processes that crashed).
    const char* base = std::getenv("LIDWARD_FUZZ_DATA");
    static std::string dir =
        ((base && *base ? std::filesystem::path(base) : std::filesystem::temp_directory_path()) /
         ("lidward-fuzz-" + std::to_string(::getpid())))
            .string();
    std::filesystem::create_directories(dir);
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(dir, ec);
    });
    ::setenv("APPDATA", dir.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
    x->ctx.version = "0.0.0";
    lidward::shell::Application application;
    application.context = x->ctx;
    application.states->manage(
        std::make_shared<lidward::SharedAppState>(lidward::AppState{lidward::GuardConfig::defaults()}));
    application.handler = [x](const lidward::shell::Invocation& inv) {
      return lidward::handle_command(inv, x->platform, {});
    };
    x->app = std::make_shared<lidward::shell::headless::HeadlessApp>(
        std::move(application), lidward::shell::headless::Sinks{});
    x->handle = x->app;
    return x;
  }();
  return *w;
}

lidward::shell::InvokeOutcome call(std::string_view command, const Json& args) {
  return world().app->invoke(command, args);
}

// The fixed start of the answer to a disarm tried before the wait after a wrong one is over.
const std::string kWaitBeforeTrying = [] {
  const std::string text = lidward::wait_before_trying(0);
  return text.substr(0, text.find('0'));
}();

// Commands whose bodies are safe to run again and again (no threads, no exit, no file reads
// at a path the input names, no opener).
const char* const kCommands[] = {"save_guard_config", "disarm_guard", "save_smtp_config"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const std::string_view command = kCommands[data[0] % std::size(kCommands)];
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  const fuzz::TextVerdict verdict = fuzz::judge_text(text);
  if (!verdict.acceptable) return 0;  // the page's bridge only ever hands over parsed JSON
  const Json& args = verdict.value;

  const lidward::shell::InvokeOutcome before = call("get_config", Json::object());
  FUZZ_CHECK(before.ok, "get_config answers");
  const lidward::shell::InvokeOutcome out = call(command, args);

  if (!args.is_object()) {
    FUZZ_CHECK(!out.ok && mentions(out.error, command), "non-object arguments are refused");
    return 0;
  }
  const std::optional<bool> accept = expected(command, args);
  const lidward::shell::InvokeOutcome after = call("get_config", Json::object());
  FUZZ_CHECK(after.ok, "get_config answers");
  if (!accept.has_value()) return 0;
  // A wrong password, or one asked too soon after it (each wrong try makes the next one wait).
  const bool wrong_password =
      command == "disarm_guard" && !out.ok &&
      (out.error == lidward::kWrongPassword || out.error.starts_with(kWaitBeforeTrying));
  if (*accept) {
    FUZZ_CHECK(out.ok || wrong_password || command == "save_smtp_config" ||
                   command == "save_guard_config",
               "acceptable arguments refused");
    if (!out.ok && !wrong_password) {
      // A body that ran may fail on the file system, but never with the shell's rejection.
      FUZZ_CHECK(!mentions(out.error, "invalid args"), "acceptable arguments refused");
    }
    const std::string typed_folder =
        command == "save_guard_config"
            ? fuzz::expected_guard(args.at("config"), &before.value).photoSavePath
            : std::string();
    // A newly typed folder the photos could not go to (a relative one) is refused as a whole.
    const bool folder_refused = command == "save_guard_config" &&
                                typed_folder != before.value.value("photoSavePath", "") &&
                                !lidward::photo_folder(typed_folder);
    if (folder_refused) {
      FUZZ_CHECK(!out.ok && after.value == before.value,
                 "a folder the photos cannot go to is refused and changes nothing");
    } else if (command == "save_guard_config") {
      const Json expect = lidward::to_json(fuzz::expected_guard(args.at("config"), &before.value));
      // Beside the record, get_config says whether a password is set.
      Json record = after.value;
      const bool flagged = record.is_object() && record.contains("passwordSet") &&
                           record.at("passwordSet") ==
                               Json(!expect.at("disarmPassword").get<std::string>().empty());
      if (record.is_object()) record.erase("passwordSet");
      FUZZ_CHECK(record == expect && flagged, "get_config answers the saved record");
    }
  } else {
    FUZZ_CHECK(!out.ok, "unacceptable arguments let through");
    FUZZ_CHECK(mentions(out.error, command), "the rejection names the command");
    FUZZ_CHECK(after.value == before.value, "a refused save changed the settings");
  }
  return 0;
}
