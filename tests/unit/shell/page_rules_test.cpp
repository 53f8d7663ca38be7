// The two rules every desktop shell follows (GTK and Win32 take them from here): a command never
// holds the UI thread, and only a clicked web address leaves for the opener.
#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "shell/page_rules.h"

namespace lidward::shell {
namespace {

// A UI thread's queue, drained by the test's own thread.
class Queue {
 public:
  // The callable keeps a pointer to this queue, so the queue must outlive every worker that may
  // still post. With accepts false it drops the task and returns false, as a UI loop that has
  // ended would.
  PostToUi poster(bool accepts = true) {
    return [this, accepts](std::function<void()> task) {
      if (!accepts) return false;
      std::lock_guard lock(mu_);
      tasks_.push_back(std::move(task));
      cv_.notify_all();
      return true;
    };
  }
  // Runs the first task posted, waiting for it at most a few seconds.
  bool run_one() {
    // Tasks arrive from a worker thread, so the deque is touched only with the mutex held.
    std::unique_lock lock(mu_);
    // The time limit turns an answer that is never posted into a failed test instead of a hang.
    // The predicate also covers a task posted before the wait began.
    if (!cv_.wait_for(lock, std::chrono::seconds(5), [&] { return !tasks_.empty(); })) return false;
    auto task = std::move(tasks_.front());
    tasks_.pop_front();
    // The task runs without the lock, because it may post to this same queue and the mutex is not
    // recursive.
    lock.unlock();
    task();
    return true;
  }
  size_t size() {
    std::lock_guard lock(mu_);
    return tasks_.size();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> tasks_;
};

TEST(AnswerCommandTest, ASlowCommandIsAnsweredOnTheUiThreadWhileItGoesOn) {
  std::promise<void> gate;
  // The work copies this shared future and blocks on it, so the test decides when the slow command
  // may finish.
  std::shared_future<void> opened = gate.get_future().share();
  std::promise<std::thread::id> worked_on;
  const CommandHandler handler = [&](const Invocation& inv) -> Reply {
    if (inv.command == "get_armed_status") return Reply::ok(false);
    // The work refers to worked_on in the test's frame. The test stays there until the work has
    // reported its thread and its answer has been posted.
    return Reply::later([&, opened] {
      worked_on.set_value(std::this_thread::get_id());
      opened.wait();
      return Reply::ok("ready");
    });
  };
  Queue ui;
  // No lock guards this vector: the quick answer is recorded inside the call below, the slow one
  // inside run_one(), both on the test's own thread.
  std::vector<InvokeOutcome> answers;
  const auto record = [&](InvokeOutcome out) { answers.push_back(std::move(out)); };
  // False says that the answer is still to come; true, as for the next command, that record has
  // already been called.
  EXPECT_FALSE(
      answer_command({}, handler, "get_readiness", Json::object(), nullptr, ui.poster(), record));
  // The UI thread goes on while the probe runs: the next command is answered at once, here.
  EXPECT_TRUE(answer_command({}, handler, "get_armed_status", Json::object(), nullptr, ui.poster(),
                             record));
  // Only the quick command can have answered, since the slow one is still held by the gate.
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].value, false);
  // get() blocks until the work has started, so the thread comparison is made while the command is
  // still unfinished.
  EXPECT_NE(worked_on.get_future().get(), std::this_thread::get_id());
  gate.set_value();
  // The worker only posts the answer; record runs when the queue is drained here, which is why the
  // second answer appears after this call and not before.
  ASSERT_TRUE(ui.run_one());
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_TRUE(answers[1].ok);
  EXPECT_EQ(answers[1].value, "ready");
  EXPECT_EQ(ui.size(), 0u);
}

TEST(AnswerCommandTest, AUiThreadThatHasEndedGetsNoAnswer) {
  const CommandHandler handler = [](const Invocation&) {
    return Reply::later([] { return Reply::ok(); });
  };
  // Set from within the refusing poster, this lets the test wait for the moment the worker tries
  // to deliver. Without it, answered could be checked before anything had happened.
  std::promise<void> refused;
  bool answered = false;
  EXPECT_FALSE(answer_command(
      {}, handler, "send_test_email", Json::object(), nullptr,
      [&](std::function<void()>) {
        refused.set_value();
        return false;
      },
      [&](InvokeOutcome) { answered = true; }));
  refused.get_future().get();
  EXPECT_FALSE(answered);
}

// A click alone is not enough: https:example.com is clicked but lacks the two slashes, so it is
// refused as an address, not for want of a click. The scheme's case does not matter, and
// about:blank and an empty address are refused without a log line.
TEST(NavigationTest, OnlyAClickedWebAddressGoesToTheOpener) {
  using Kind = NavigationDecision::Kind;
  const struct {
    const char* uri;
    bool own, new_window, clicked;
    Kind kind;
    bool open;
    const char* log;
  } cases[] = {
      {"lidward://app/index.html", true, false, false, Kind::Load, false, ""},
      {"lidward://app/index.html", true, true, true, Kind::LoadInMainWindow, false, ""},
      {"https://example.com/a", false, false, true, Kind::Refuse, true, ""},
      {"http://example.com/a", false, true, true, Kind::Refuse, true, ""},
      {"HTTPS://example.com/a", false, false, true, Kind::Refuse, true, ""},
      {"https://example.com/a", false, false, false, Kind::Refuse, false,
       "navigation refused: https without a click"},
      {"http://example.com/a", false, true, false, Kind::Refuse, false,
       "navigation refused: http without a click"},
      {"mailto:someone@example.com", false, false, true, Kind::Refuse, false,
       "navigation refused: mailto address"},
      {"file:///etc/passwd", false, false, true, Kind::Refuse, false,
       "navigation refused: file address"},
      {"data:text/html,<b>x</b>", false, true, true, Kind::Refuse, false,
       "navigation refused: data address"},
      {"javascript:alert(1)", false, false, true, Kind::Refuse, false,
       "navigation refused: javascript address"},
      {"https:example.com", false, false, true, Kind::Refuse, false,
       "navigation refused: https address"},
      {"lidward://evil/index.html", false, false, true, Kind::Refuse, false,
       "navigation refused: lidward address"},
      {"about:blank", false, true, true, Kind::Refuse, false, ""},
      {"", false, false, true, Kind::Refuse, false, ""},
  };
  for (const auto& c : cases) {
    const NavigationDecision d = decide_navigation({c.uri, c.own, c.new_window, c.clicked});
    // The address is streamed into each check because the rows share these lines, and it tells
    // which row failed.
    EXPECT_EQ(d.kind, c.kind) << c.uri;
    EXPECT_EQ(d.open, c.open) << c.uri;
    EXPECT_EQ(d.log, c.log) << c.uri;
  }
}

}  // namespace
}  // namespace lidward::shell
