// Placeholder until the command handler lands.
#include "app/commands.h"

namespace lidward {
shell::Reply handle_command(const shell::Invocation&, const Platform&) { return shell::Reply::unknown(); }
}  // namespace lidward
