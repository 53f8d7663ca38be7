#pragma once
#include <string_view>

namespace lidward {

// Appends "[HH:MM:SS] message\n" to debug.log in the app data folder. Creates the folder,
// opens, writes and closes the file on every call; silent on every failure; any thread.
// Calls are serialised so two lines never interleave.
void debug_log(std::string_view message);

}  // namespace lidward
