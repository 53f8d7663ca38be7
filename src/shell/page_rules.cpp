#include "shell/page_rules.h"

#include <algorithm>
#include <cctype>
#include <memory>
#include <thread>
#include <utility>

namespace lidward::shell {

bool answer_command(const AppContext& ctx, const CommandHandler& handler, std::string_view command,
                    const Json& args, const AppHandle& app, const PostToUi& post,
                    std::function<void(InvokeOutcome)> answer) {
  const std::thread::id caller = std::this_thread::get_id();
  auto shared = std::make_shared<std::function<void(InvokeOutcome)>>(std::move(answer));
  return dispatch_command_async(
      ctx, handler, command, args, app, [caller, shared, post](InvokeOutcome out) {
        if (std::this_thread::get_id() == caller) {
          (*shared)(std::move(out));
          return;
        }
        (void)post([shared, out = std::move(out)]() mutable { (*shared)(std::move(out)); });
      });
}

namespace {

std::string lower_scheme(std::string_view uri) {
  std::string head(uri.substr(0, std::min(uri.find(':'), uri.size())));
  std::transform(head.begin(), head.end(), head.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return head;
}

}  // namespace

bool is_web_address(std::string_view uri) {
  const size_t colon = uri.find(':');
  if (colon == std::string_view::npos || uri.substr(colon + 1, 2) != "//") return false;
  const std::string scheme = lower_scheme(uri);
  return scheme == "http" || scheme == "https";
}

NavigationDecision decide_navigation(const NavigationRequest& request) {
  using Kind = NavigationDecision::Kind;
  if (request.own) return {request.new_window ? Kind::LoadInMainWindow : Kind::Load, false, {}};
  const std::string scheme = lower_scheme(request.uri);
  if (is_web_address(request.uri)) {
    if (request.clicked) return {Kind::Refuse, true, {}};
    return {Kind::Refuse, false, "navigation refused: " + scheme + " without a click"};
  }
  // The page's own blank documents, and nothing at all, are not worth a line.
  if (request.uri.empty() || scheme == "about") return {Kind::Refuse, false, {}};
  return {Kind::Refuse, false, "navigation refused: " + scheme.substr(0, 16) + " address"};
}

}  // namespace lidward::shell
