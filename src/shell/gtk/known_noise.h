#pragma once
// Toolkit messages that every normal start prints and that tell a user nothing: kept out of the
// terminal (they go to debug.log instead); every other message passes as before.

namespace lidward::shell {

// Installs the process's GLib log writer. Once, first thing in main, before GTK logs anything.
void drop_known_toolkit_noise();

}  // namespace lidward::shell
