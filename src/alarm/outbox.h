#pragma once
// Alarm e-mails that could not be sent wait here and are tried again, also after a restart.
//
// One message is a record "<id>.json" and a copy of its photo "<id>.<ext>" in a folder only its
// owner may enter. The copy, not the photo folder's file, is what goes out later: the photo folder
// may be emptied in the meantime (photos not kept locally) or be writable by others.
//
// An attempt first claims its record by renaming it to "<id>.sending"; whoever loses the rename
// leaves the message alone, so the retry thread and a "try now" never send it both. A process
// that ends during a send leaves the ".sending" behind; the next start counts it as waiting again,
// so such a message may go out twice, once per interrupted send, never more.
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "alarm/email.h"
#include "platform/clock.h"
#include "platform/process_runner.h"
#include "support/json.h"
#include "support/result.h"

namespace lidward {

class Outbox : public std::enable_shared_from_this<Outbox> {
 public:
  // Hears {"waiting", "last_error", "next_try"} after every change.
  using Notify = std::function<void(const Json& status)>;

  // Nothing is read or started until start().
  Outbox(std::filesystem::path folder, ProcessRunner& runner, Clock& clock,
         std::chrono::milliseconds email_limit);
  // The app data folder's "outbox".
  static std::filesystem::path default_folder();

  // The pause after the `attempts`-th failed attempt: 30 s, 1, 2, 5 min, then 10 min.
  static std::chrono::seconds pause_after(int attempts);
  // A message is given up once its next attempt would come more than this after its first.
  static constexpr std::chrono::hours kGiveUpAfter{24};

  // Reads what an earlier run left (interrupted sends count as waiting), then retries it on a
  // thread of its own that runs while anything waits. `notify` hears every change from now on.
  void start(Notify notify);
  // Keeps an alarm e-mail whose first attempt failed with `error`: its photo copied in, the next
  // attempt 30 s on. Fails when the photo cannot be read or nothing can be written.
  Result<void> keep(const EmailJob& job, const std::string& error);

  Json status();
  // Tries every waiting message now, on the calling thread; then the status.
  Json retry_now();
  // Removes every waiting message; then the status.
  Json drop_all();
  // Lets the retry thread end at its next wake-up (tests end it so; the program just exits).
  void stop();

 private:
  struct Entry {
    std::chrono::nanoseconds due{0};                  // on the clock
    std::chrono::system_clock::time_point next_try;  // for people, and for a restart
    std::string last_error;
  };
  enum class Attempt { NotMine, Sent, Failed, Dropped };

  Attempt attempt(const std::string& id);
  void load();
  void ensure_worker_locked();
  void worker(ClockTicket& ticket);
  Json status_locked() const;
  void changed();
  void forget(const std::string& id);

  const std::filesystem::path folder_;
  ProcessRunner& runner_;
  Clock& clock_;
  const std::chrono::milliseconds limit_;

  std::mutex mu_;
  std::map<std::string, Entry> waiting_;
  std::string last_error_;
  Notify notify_;
  bool worker_running_ = false;
  bool stopped_ = false;
};

}  // namespace lidward
