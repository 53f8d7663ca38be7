// The outbox: its pauses on the virtual clock, one send per message, a restart over the same
// folder, and who may read what it keeps.
#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "alarm/away_record.h"
#include "alarm/outbox.h"
#include "alarm_test_support.h"
#include "support/paths.h"
#include "platform/fake/virtual_clock.h"

namespace lidward {
namespace {

using namespace std::chrono_literals;
using testing::exited;
using testing::ScriptedRunner;
namespace fs = std::filesystem;

struct OutboxTest : ::testing::Test {
  test::TempHome home;
  ScriptedRunner runner;
  VirtualClock clock;
  fs::path folder = home.app_dir() / "outbox";
  fs::path photo = home.root() / "photos" / "intruder_20250307_210509.bmp";
  std::mutex mu;
  std::vector<Json> notes;
  std::vector<std::chrono::nanoseconds> sends;  // when the script ran, on the clock
  std::shared_ptr<Outbox> outbox;

  void SetUp() override {
    test::write_bytes(home.app_dir() / "send_email.py", "#\n");
    test::write_bytes(photo, "BM the photo");
    fail_with("Network is unreachable");
    outbox = open_outbox();
  }
  void TearDown() override { close(outbox); }

  std::shared_ptr<Outbox> open_outbox() {
    auto o = std::make_shared<Outbox>(folder, runner, clock, 1000ms);
    o->start([this](const Json& s) {
      std::lock_guard lock(mu);
      notes.push_back(s);
    });
    return o;
  }
  // Ends its retry thread, as a process end would.
  void close(const std::shared_ptr<Outbox>& o) {
    o->stop();
    EXPECT_TRUE(clock.advance(10s));
    EXPECT_EQ(clock.enrolled(), 0u);
  }
  void fail_with(std::string error) {
    runner.answer = [this, error](const ScriptedRunner::Call&) {
      std::lock_guard lock(mu);
      sends.push_back(clock.now());
      return exited(1, error);
    };
  }
  void succeed() {
    runner.answer = [this](const ScriptedRunner::Call&) {
      std::lock_guard lock(mu);
      sends.push_back(clock.now());
      return exited(0);
    };
  }
  void keep() {
    Result<void> kept = outbox->keep(
        {"owner@example.com", from_path(photo), "2025-03-07 21:05:09"}, "first error");
    ASSERT_TRUE(kept.ok()) << kept.error();
  }
  size_t send_count() {
    std::lock_guard lock(mu);
    return sends.size();
  }
  std::vector<std::string> files() {
    std::vector<std::string> out;
    if (!fs::exists(folder)) return out;
    for (const auto& e : fs::directory_iterator(folder))
      out.push_back(from_path(e.path().extension()));
    std::sort(out.begin(), out.end());
    return out;
  }
};

TEST_F(OutboxTest, PausesGrowThenStayAtTenMinutes) {
  keep();
  // The first attempt was the alarm's own; the outbox's come after these pauses.
  const std::chrono::seconds pauses[] = {30s, 60s, 120s, 300s, 600s, 600s, 600s};
  std::chrono::nanoseconds due = clock.now();
  for (size_t i = 0; i < std::size(pauses); ++i) {
    due += pauses[i];
    ASSERT_TRUE(clock.advance(due - clock.now() - 1s));
    EXPECT_EQ(send_count(), i) << "too early, pause " << i;
    ASSERT_TRUE(clock.advance(1s));
    ASSERT_EQ(send_count(), i + 1) << "pause " << i;
    EXPECT_EQ(sends.back(), due);
  }
  const Json s = outbox->status();
  EXPECT_EQ(s.at("waiting"), 1);
  EXPECT_EQ(s.at("last_error"), "Email send failed: Network is unreachable");
  EXPECT_EQ(s.at("last_error_text"), "网络不通，连不上邮件服务器，请检查网络");
  EXPECT_FALSE(s.at("next_try").get<std::string>().empty());
  // Each later attempt is a real outcome: the readiness check reports the last one.
  EXPECT_EQ(away::last_outcomes().at("email").at("state"), "failed");
}

TEST_F(OutboxTest, ASentMessageLeavesAndIsSentOnce) {
  keep();
  EXPECT_EQ(files(), (std::vector<std::string>{".bmp", ".json"}));
  // The photo folder may lose the photo meanwhile: the outbox sends its own copy.
  fs::remove(photo);
  succeed();
  ASSERT_TRUE(clock.advance(30s));
  ASSERT_EQ(runner.calls_copy().size(), 1u);
  const auto args = runner.calls_copy().at(0).args;
  EXPECT_EQ(args.at(1), "owner@example.com");
  EXPECT_TRUE(args.at(2).starts_with(from_path(folder))) << args.at(2);
  EXPECT_EQ(args.at(3), "2025-03-07 21:05:09");
  EXPECT_EQ(outbox->status(), Json({{"waiting", 0}, {"last_error", ""}, {"last_error_text", ""}, {"next_try", ""}}));
  EXPECT_TRUE(files().empty());
  ASSERT_TRUE(clock.advance(1h));
  EXPECT_EQ(send_count(), 1u);
  std::lock_guard lock(mu);
  ASSERT_FALSE(notes.empty());
  EXPECT_EQ(notes.front().at("waiting"), 1);
  EXPECT_EQ(notes.back().at("waiting"), 0);
}

TEST_F(OutboxTest, AMessageBeingSentIsNotSentAgain) {
  keep();
  std::promise<void> inside, release;
  std::shared_future<void> go = release.get_future().share();
  runner.answer = [&](const ScriptedRunner::Call&) {
    inside.set_value();
    go.wait();
    return exited(0);
  };
  auto first = std::async(std::launch::async, [&] { return outbox->retry_now(); });
  inside.get_future().wait();
  // Claimed by the first: neither a second "try now" nor the retry thread sends it.
  const Json during = outbox->retry_now();
  EXPECT_EQ(during.at("waiting"), 1);
  release.set_value();
  EXPECT_EQ(first.get().at("waiting"), 0);
  ASSERT_TRUE(clock.advance(1h));
  EXPECT_EQ(runner.calls_copy().size(), 1u);
}

TEST_F(OutboxTest, ARestartFindsTheMessagesAndWhereTheyStood) {
  keep();
  ASSERT_TRUE(clock.advance(30s));  // the second attempt fails too
  close(outbox);
  outbox = open_outbox();
  Json s = outbox->status();
  EXPECT_EQ(s.at("waiting"), 1);
  EXPECT_EQ(s.at("last_error"), "Email send failed: Network is unreachable");
  // A send the last run did not finish counts as waiting again.
  close(outbox);
  const fs::path record = [&] {
    for (const auto& e : fs::directory_iterator(folder))
      if (e.path().extension() == ".json") return e.path();
    return fs::path();
  }();
  fs::rename(record, fs::path(record).replace_extension(".sending"));
  // A photo whose record was never written is let go.
  test::write_bytes(folder / "mail-1-0.bmp", "BM orphan");
  outbox = open_outbox();
  EXPECT_FALSE(fs::exists(folder / "mail-1-0.bmp"));
  EXPECT_EQ(outbox->status().at("waiting"), 1);
  succeed();
  const size_t before = send_count();
  // The pause the record asked for runs from the restart, at most its own length.
  ASSERT_TRUE(clock.advance(60s));
  EXPECT_EQ(send_count(), before + 1);
  EXPECT_EQ(outbox->status().at("waiting"), 0);
  EXPECT_TRUE(files().empty());
}

TEST_F(OutboxTest, GivenUpAfterADay) {
  keep();
  ASSERT_TRUE(clock.advance(25h));
  EXPECT_EQ(outbox->status().at("waiting"), 0);
  EXPECT_TRUE(files().empty());
  // 30 s + 1 + 2 + 5 min, then every 10 min until the next would pass the day: 147 retries.
  EXPECT_EQ(send_count(), 147u);
  EXPECT_NE(home.log().find("outbox: gave up the e-mail to owner@example.com"), std::string::npos);
  EXPECT_EQ(clock.enrolled(), 0u);  // nothing waits: the retry thread has ended
}

TEST_F(OutboxTest, RetryNowAndDropAll) {
  keep();
  keep();
  fail_with("535 wrong code");
  Json s = outbox->retry_now();
  EXPECT_EQ(s.at("waiting"), 2);
  EXPECT_EQ(s.at("last_error"), "Email send failed: 535 wrong code");
  EXPECT_EQ(send_count(), 2u);
  s = outbox->drop_all();
  EXPECT_EQ(s, Json({{"waiting", 0}, {"last_error", ""}, {"last_error_text", ""}, {"next_try", ""}}));
  EXPECT_TRUE(files().empty());
  ASSERT_TRUE(clock.advance(1h));
  EXPECT_EQ(send_count(), 2u);
}

TEST_F(OutboxTest, NoPhotoNothingKept) {
  const Result<void> kept = outbox->keep({"o@example.com", from_path(home.root() / "gone.bmp"),
                                          "2025-03-07 21:05:09"}, "x");
  EXPECT_FALSE(kept.ok());
  EXPECT_EQ(outbox->status().at("waiting"), 0);
  EXPECT_EQ(clock.enrolled(), 0u);
}

#ifndef _WIN32
TEST_F(OutboxTest, OnlyTheOwnerMayReadIt) {
  keep();
  struct stat st{};
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  for (const auto& e : fs::directory_iterator(folder)) {
    ASSERT_EQ(::stat(e.path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << e.path();
  }
}
#endif

}  // namespace
}  // namespace lidward
