#include "shell/shell.h"

#include <system_error>
#include <thread>
#include <utility>
#include <variant>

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

namespace {

// Runs the handler (or a later reply's work) and stops any exception there.
template <typename Fn>
Reply guarded(std::string_view command, Fn&& fn) {
  // The one place a command's exception stops: every backend answers the page the same way,
  // and none of them lets it reach its event loop.
  try {
    return fn();
  } catch (const std::exception& e) {
    return Reply::failure(command_failed_message(command, e.what()));
  } catch (...) {
    return Reply::failure(command_failed_message(command, ""));
  }
}

InvokeOutcome outcome_of(std::string_view command, Reply r) {
  switch (r.kind) {
    case Reply::Kind::Value:
      return {true, std::move(r.value), {}};
    case Reply::Kind::Failure:
    case Reply::Kind::BadArgs:
      return {false, nullptr, std::move(r.text)};
    case Reply::Kind::Later:
      return {false, nullptr, command_failed_message(command, "answered later twice")};
    case Reply::Kind::Unknown:
      break;
  }
  return {false, nullptr, unknown_command_message(command)};
}

// The handler's first answer: an outcome, or the work of a later one.
std::variant<InvokeOutcome, std::function<Reply()>> first_answer(const AppContext& ctx,
                                                                 const CommandHandler& handler,
                                                                 std::string_view command,
                                                                 const Json& args,
                                                                 const AppHandle& app) {
  if (command == kAppVersionCommand) return InvokeOutcome{true, ctx.version, {}};
  if (!args.is_object()) {
    return InvokeOutcome{false, nullptr, "invalid args for command `" + std::string(command) +
                                             "`: the arguments must be a JSON object"};
  }
  if (!handler) return InvokeOutcome{false, nullptr, unknown_command_message(command)};
  Reply r = guarded(command, [&] { return handler(Invocation{command, args, app}); });
  if (r.kind == Reply::Kind::Later) {
    if (r.work) return std::move(r.work);
    return InvokeOutcome{false, nullptr, command_failed_message(command, "")};
  }
  return outcome_of(command, std::move(r));
}

InvokeOutcome finish_later(std::string_view command, const std::function<Reply()>& work) {
  return outcome_of(command, guarded(command, work));
}

}  // namespace

InvokeOutcome dispatch_command(const AppContext& ctx, const CommandHandler& handler,
                               std::string_view command, const Json& args, const AppHandle& app) {
  auto first = first_answer(ctx, handler, command, args, app);
  if (auto* out = std::get_if<InvokeOutcome>(&first)) return std::move(*out);
  return finish_later(command, std::get<std::function<Reply()>>(first));
}

bool dispatch_command_async(const AppContext& ctx, const CommandHandler& handler,
                            std::string_view command, const Json& args, const AppHandle& app,
                            const std::function<void(InvokeOutcome)>& done) {
  auto first = first_answer(ctx, handler, command, args, app);
  if (auto* out = std::get_if<InvokeOutcome>(&first)) {
    done(std::move(*out));
    return true;
  }
  auto work = std::get<std::function<Reply()>>(std::move(first));
  try {
    // Detached: the process may end while a mail server is still being waited for, and App::exit
    // ends it without joining anybody.
    std::thread([name = std::string(command), work = std::move(work), done]() mutable {
      done(finish_later(name, work));
    }).detach();
  } catch (const std::system_error& e) {
    done({false, nullptr, command_failed_message(command, e.what())});
    return true;
  }
  return false;
}

namespace {

constexpr std::pair<WindowOp, std::string_view> kWindowOps[] = {
    {WindowOp::Hide, "hide"},
    {WindowOp::Show, "show"},
    {WindowOp::Unminimize, "unminimize"},
    {WindowOp::Focus, "focus"},
    {WindowOp::Restore, "restore"},
};

class WithSetupStep final : public Backend {
 public:
  WithSetupStep(std::unique_ptr<Backend> inner, std::function<void(const AppHandle&)> step)
      : inner_(std::move(inner)), step_(std::move(step)) {}

  Result<int> run(Application app) override {
    app.setup = [setup = std::move(app.setup), step = step_](const AppHandle& h) -> Result<void> {
      Result<void> r = setup ? setup(h) : success();
      if (step) step(h);
      return r;
    };
    return inner_->run(std::move(app));
  }

 private:
  std::unique_ptr<Backend> inner_;
  std::function<void(const AppHandle&)> step_;
};

}  // namespace

std::string_view window_op_name(WindowOp op) {
  for (const auto& [o, name] : kWindowOps) {
    if (o == op) return name;
  }
  return {};
}

std::optional<WindowOp> window_op_named(std::string_view name) {
  for (const auto& [op, n] : kWindowOps) {
    if (n == name) return op;
  }
  return std::nullopt;
}

std::unique_ptr<Backend> with_setup_step(std::unique_ptr<Backend> inner,
                                         std::function<void(const AppHandle&)> step) {
  return std::make_unique<WithSetupStep>(std::move(inner), std::move(step));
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

std::optional<int64_t> ArgReader::integer(std::string_view key) {
  auto it = args_.find(key);
  if (it == args_.end()) {
    reject(key, "missing required key " + std::string(key));
    return std::nullopt;
  }
  if (!it->is_number_integer()) {
    reject(key, std::string("expected an integer, found ") + json_type_name(*it));
    return std::nullopt;
  }
  return it->get<int64_t>();
}

std::optional<int64_t> ArgReader::optional_integer(std::string_view key) {
  auto it = args_.find(key);
  if (it == args_.end() || it->is_null()) return std::nullopt;
  return integer(key);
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
