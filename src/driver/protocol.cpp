#include "driver/protocol.h"

#include <exception>
#include <string>
#include <vector>

#include "support/json.h"

namespace lidward::driver {

namespace {

using shell::headless::HeadlessApp;

Result<Json> builtin_invoke(HeadlessApp& app, const Json& request) {
  const Json& name = request["invoke"];
  if (!name.is_string()) return fail("invoke expects a command name (a string)");
  // The page always sends an object; a request without "args" means the empty one.
  const Json args = request.contains("args") ? request["args"] : Json::object();
  shell::InvokeOutcome out = app.invoke(name.get<std::string>(), args);
  if (!out.ok) return fail(out.error);
  return std::move(out.value);
}

Result<Json> builtin_close_request(HeadlessApp& app, const Json& request) {
  if (request["close_request"] != true) return fail("close_request expects true");
  Result<void> r = app.close_request("main");
  if (!r) return fail(r.error());
  return Json(nullptr);
}

const Verb* find_verb(std::string_view name) {
  for (const auto& [n, v] : registry().verbs()) {
    if (n == name) return &v;
  }
  return nullptr;
}

bool is_builtin(std::string_view name) { return name == "invoke" || name == "close_request"; }

void protocol_error(Context& ctx, std::string text) { ctx.print(Json{{"error", std::move(text)}}); }

}  // namespace

void handle_line(Context& ctx, HeadlessApp& app, std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  // The strict reader: a key given twice (say, inside a config argument) is refused, as the
  // settings files refuse it.
  Result<Json> parsed = parse_strict_json(line);
  if (!parsed) return protocol_error(ctx, "the line is not valid JSON: " + parsed.error());
  Json request = std::move(parsed).value();
  if (!request.is_object()) return protocol_error(ctx, "the request is not a JSON object");
  auto id_it = request.find("id");
  if (id_it == request.end()) return protocol_error(ctx, "the request has no id");
  if (!id_it->is_string() && !id_it->is_number()) {
    return protocol_error(ctx, "the id must be a number or a string");
  }
  const Json id = *id_it;

  std::vector<std::string> verbs;
  for (auto it = request.begin(); it != request.end(); ++it) {
    if (it.key() != "id" && it.key() != "args") verbs.push_back(it.key());
  }
  if (verbs.size() != 1) {
    std::string text =
        verbs.empty() ? "the request names no verb" : "the request names several verbs:";
    if (verbs.size() > 1) {
      for (const auto& v : verbs) text += " " + v;
    }
    return protocol_error(ctx, text);
  }
  const std::string& verb = verbs.front();
  const Verb* registered = is_builtin(verb) ? nullptr : find_verb(verb);
  if (!is_builtin(verb) && !registered) return protocol_error(ctx, "unknown verb " + verb);
  if (verb != "invoke" && request.contains("args")) {
    return protocol_error(ctx, "\"args\" belongs to invoke, not to " + verb);
  }

  Result<Json> answer = fail("");
  try {
    if (verb == "invoke") {
      answer = builtin_invoke(app, request);
    } else if (verb == "close_request") {
      answer = builtin_close_request(app, request);
    } else {
      answer = (*registered)(ctx, request[verb]);
    }
  } catch (const std::exception& e) {
    answer = fail(verb + " failed: " + e.what());
  }
  if (answer) {
    ctx.print(Json{{"id", id}, {"ok", std::move(answer.value())}});
  } else {
    ctx.print(Json{{"id", id}, {"error", answer.error()}});
  }
}

}  // namespace lidward::driver
