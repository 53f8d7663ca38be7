#pragma once
// One guard per user: a later start of the program does not start a second guard.
#include <filesystem>
#include <functional>
#include <string>

namespace lidward::shell {

enum class InstanceClaim {
  First,           // this start is the guard
  ShownElsewhere,  // the running guard was asked to show its window
  AlreadyRunning   // a guard holds the lock file and no session bus leads to it
};

// Settles, before any window, thread or page process exists, whether this start is the guard.
// With a session bus (one that GLib autolaunches for the X display included) `app_id` is claimed
// as a unique GApplication: a later start on that bus asks the first to activate and is told
// ShownElsewhere. The first also holds `lock_file` for its life, so that a start which reaches
// no bus, or another bus, still finds it. The folder of `lock_file` must exist.
InstanceClaim claim_single_instance(const std::string& app_id,
                                    const std::filesystem::path& lock_file);

// What the first start does when a later one asks for it; runs on the UI thread (the default
// main context). A request that came before this was set is answered as it is set.
void on_later_start(std::function<void()> show);

}  // namespace lidward::shell
