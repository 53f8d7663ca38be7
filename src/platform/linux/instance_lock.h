#pragma once
// One guard per app data folder when no session bus can say which one runs: an advisory lock
// (flock) on a file there, held for as long as the holder lives. The kernel lets go when the
// holder ends, however it ends, so a crash leaves no stale lock behind.
#include <filesystem>
#include <string>

namespace lidward {

class InstanceLock {
 public:
  enum class State {
    Held,        // ours until destroyed
    Busy,        // another live process holds it
    Unavailable  // no file to lock (see error()); nothing can be decided from it
  };

  // Tries once, never waits. The file is made for its owner alone; our pid goes into it.
  explicit InstanceLock(const std::filesystem::path& file);
  ~InstanceLock();
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

  State state() const { return state_; }
  const std::string& error() const { return error_; }

 private:
  int fd_ = -1;
  State state_ = State::Unavailable;
  std::string error_;
};

}  // namespace lidward
