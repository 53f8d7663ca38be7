#include "platform/linux/opener_xdg.h"

#include "platform/linux/process_runner_posix.h"

namespace lidward {

Result<void> XdgOpener::open(const std::string& target) {
  if (target.empty()) return fail(program_ + ": nothing to open");
  // A leading "-" would be read as one of the opener's own options; as a path it means the same
  // file relative to here.
  const std::string arg = target.starts_with("-") ? "./" + target : target;
  // Not waited for: without a desktop it knows, xdg-open runs the viewer in the foreground and
  // would hold the window's thread until the viewer is closed.
  if (Result<void> started = posix::launch(program_, {arg}); !started) {
    return fail(program_ + ": " + started.error());
  }
  return success();
}

}  // namespace lidward
