#pragma once
// What every desktop shell does with what its page asks, whatever the toolkit: a command is
// answered without holding the UI thread, and a navigation away from the embedded pages reaches
// the opener only as a web address the user clicked.
#include <functional>
#include <string>
#include <string_view>

#include "shell/shell.h"

namespace lidward::shell {

// Queues a task for the shell's UI thread; false when it can no longer run there.
using PostToUi = std::function<bool(std::function<void()>)>;

// Runs the page's command from the UI thread. `answer` gets the outcome on the UI thread: at
// once for a command that answers at once (true), or through `post` once the work of one that
// answers later has run on a thread of its own (false; nothing when `post` refuses).
bool answer_command(const AppContext& ctx, const CommandHandler& handler, std::string_view command,
                    const Json& args, const AppHandle& app, const PostToUi& post,
                    std::function<void(InvokeOutcome)> answer);

// http: or https:, the only addresses the opener is given.
bool is_web_address(std::string_view uri);

struct NavigationRequest {
  std::string_view uri;
  bool own = false;         // one of the embedded pages (each shell has its own origin)
  bool new_window = false;  // window.open or a link with a target
  bool clicked = false;     // the user's gesture started it, not a script on its own
};

struct NavigationDecision {
  enum class Kind { Load, LoadInMainWindow, Refuse };
  Kind kind = Kind::Refuse;
  bool open = false;  // Refuse: hand the address to the opener
  std::string log;    // Refuse: the debug.log line, empty when there is nothing to say
};

// One window only: an embedded page loads in it; anything else stays out of the web view, and
// only a clicked web address goes on to the user's browser. A script in the page sends nobody
// anywhere, and no other scheme (file:, data:, ssh:, a foreign host of our scheme) reaches a
// program from here.
NavigationDecision decide_navigation(const NavigationRequest& request);

}  // namespace lidward::shell
