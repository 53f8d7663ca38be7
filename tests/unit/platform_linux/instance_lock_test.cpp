// The lock file that decides which start is the guard when no session bus can.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "harness/temp_home.h"
#include "platform/linux/instance_lock.h"

extern char** environ;

namespace lidward {
namespace {

namespace fs = std::filesystem;
using State = InstanceLock::State;

// The state another process finds for the same file.
State state_in_another_process(const fs::path& file) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    InstanceLock other(file);
    ::_exit(static_cast<int>(other.state()));
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return static_cast<State>(WEXITSTATUS(status));
}

TEST(InstanceLock, OneHolderWhileItLivesThenTheNext) {
  test::TempDir dir;
  const fs::path file = dir.path() / "lidward.lock";
  {
    InstanceLock first(file);
    ASSERT_EQ(first.state(), State::Held) << first.error();
    EXPECT_EQ(test::read_bytes(file), std::to_string(::getpid()) + "\n");
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(state_in_another_process(file), State::Busy);
    EXPECT_EQ(InstanceLock(file).state(), State::Busy);  // a second start in this process too
  }
  EXPECT_EQ(state_in_another_process(file), State::Held);
  EXPECT_EQ(InstanceLock(file).state(), State::Held);
}

TEST(InstanceLock, ProgramsTheHolderStartedDoNotKeepIt) {
  test::TempDir dir;
  const fs::path file = dir.path() / "lidward.lock";
  int started[2];
  ASSERT_EQ(::pipe2(started, O_CLOEXEC), 0);
  pid_t child = 0;
  {
    InstanceLock holder(file);
    ASSERT_EQ(holder.state(), State::Held);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, started[1], STDOUT_FILENO);
    char sh[] = "sh";
    char c[] = "-c";
    char script[] = "echo; exec sleep 60";
    char* argv[] = {sh, c, script, nullptr};
    const int rc = ::posix_spawn(&child, "/bin/sh", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ASSERT_EQ(rc, 0);
  }
  ::close(started[1]);
  // posix_spawn returns before the kernel has finished the child's exec, and the child's copy of
  // the lock goes only at its end: the child's first words come after it.
  char line = 0;
  ASSERT_EQ(::read(started[0], &line, 1), 1);
  ::close(started[0]);
  // The holder is gone, its child lives on: the lock is free all the same.
  EXPECT_EQ(InstanceLock(file).state(), State::Held);
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
}

TEST(InstanceLock, NoFileToLockDecidesNothing) {
  test::TempDir dir;
  fs::create_symlink(dir.path() / "elsewhere", dir.path() / "link.lock");
  for (const fs::path& file : {dir.path() / "missing" / "lidward.lock", dir.path() / "link.lock"}) {
    SCOPED_TRACE(file.string());
    InstanceLock lock(file);
    EXPECT_EQ(lock.state(), State::Unavailable);
    EXPECT_NE(lock.error().find(file.string()), std::string::npos) << lock.error();
  }
  EXPECT_FALSE(fs::exists(dir.path() / "elsewhere"));  // a link is not followed
}

}  // namespace
}  // namespace lidward
