#include "shell/shell.h"

#include "shell/args.h"

namespace lidward::shell {

std::string unknown_command_message(std::string_view command) {
  return "command " + std::string(command) + " not found";
}

std::string command_failed_message(std::string_view command, std::string_view what) {
  std::string text = "command " + std::string(command) + " failed";
  if (!what.empty()) text += ": " + std::string(what);
  return text;
}

std::string invalid_args_message(std::string_view command, std::string_view key,
                                 std::string_view reason) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) +
         "`: " + std::string(reason);
}

InvokeOutcome dispatch_command(const AppContext& ctx, const CommandHandler& handler,
                               std::string_view command, const Json& args, const AppHandle& app) {
  if (command == kAppVersionCommand) return {true, ctx.version, {}};
  if (!args.is_object()) {
    return {false, nullptr, "invalid args for command `" + std::string(command) +
                                "`: the arguments must be a JSON object"};
  }
  if (!handler) return {false, nullptr, unknown_command_message(command)};
  Reply r;
  // The one place a command's exception stops: every backend answers the page the same way,
  // and none of them lets it reach its event loop.
  try {
    r = handler(Invocation{command, args, app});
  } catch (const std::exception& e) {
    return {false, nullptr, command_failed_message(command, e.what())};
  } catch (...) {
    return {false, nullptr, command_failed_message(command, "")};
  }
  switch (r.kind) {
    case Reply::Kind::Value:
      return {true, std::move(r.value), {}};
    case Reply::Kind::Failure:
    case Reply::Kind::BadArgs:
      return {false, nullptr, std::move(r.text)};
    case Reply::Kind::Unknown:
      break;
  }
  return {false, nullptr, unknown_command_message(command)};
}

const Asset* find_asset(std::string_view path) {
  for (const Asset& a : embedded_assets()) {
    if (a.path == path) return &a;
  }
  return nullptr;
}

void ArgReader::reject(std::string_view key, std::string_view reason) {
  if (error_.empty()) error_ = invalid_args_message(command_, key, reason);
}

std::optional<std::string> ArgReader::text(std::string_view key) {
  auto it = args_.find(key);
  if (it == args_.end()) {
    reject(key, "missing required key " + std::string(key));
    return std::nullopt;
  }
  if (!it->is_string()) {
    reject(key, std::string("expected a string, found ") + json_type_name(*it));
    return std::nullopt;
  }
  return it->get<std::string>();
}

std::optional<std::string> ArgReader::optional_text(std::string_view key) {
  auto it = args_.find(key);
  if (it == args_.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) {
    reject(key, std::string("expected a string or null, found ") + json_type_name(*it));
    return std::nullopt;
  }
  return it->get<std::string>();
}

const Json* ArgReader::value(std::string_view key) {
  auto it = args_.find(key);
  if (it == args_.end()) {
    reject(key, "missing required key " + std::string(key));
    return nullptr;
  }
  return &*it;
}

}  // namespace lidward::shell
