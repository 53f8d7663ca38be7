#pragma once
// What goes to a page that comes and goes (the Linux page process, the Windows web view that
// lives only while its window is shown). A new page rebuilds its state from its first commands
// (the armed status, the settings), and its event handlers read that state. So what was emitted
// while no page was there waits until the page has loaded and every request it made by then is
// answered, and then goes in, in the order it was emitted: the page has taken in its answers
// before its events, as a page that never went away does. A request answered later (a slow
// command) holds nothing up: the requests its answers start feed no event's handler, and waiting
// for them would hold the events behind the page's first frames. One thread only.
#include <cstddef>
#include <deque>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "shell/bridge_protocol.h"

namespace lidward::shell {

template <class Message>
class PageGate {
 public:
  // At most `limit` messages wait; beyond it the oldest goes (a page that never loads must not
  // grow the queue without end).
  explicit PageGate(std::size_t limit = static_cast<std::size_t>(-1)) : limit_(limit) {}

  // A load of the page began: what comes from now on waits for it.
  void load_started() { loaded_ = open_ = false; }
  // Another page altogether: the requests of the one before will never be answered to it.
  void new_page() {
    load_started();
    awaited_.clear();
  }
  // The page asked; until answered (or known to be answered later), the waiting messages wait.
  void asked(BridgeId id) { awaited_.insert(id); }

  // Each of these returns what may go to the page now, in order; empty while it waits.
  std::vector<Message> loaded() {
    loaded_ = true;
    return settle();
  }
  // The request is answered, or its answer comes later: it holds nothing up from now on.
  std::vector<Message> answered(BridgeId id) {
    awaited_.erase(id);
    return settle();
  }

  // A message for the page: back at once when it may go now, else kept in its turn.
  std::optional<Message> pass(Message m) {
    if (open_) return m;
    if (pending_.size() >= limit_ && !pending_.empty()) pending_.pop_front();
    pending_.push_back(std::move(m));
    return std::nullopt;
  }
  // Messages that were let through but never reached a page go back ahead of the waiting ones.
  void restore(std::vector<Message> front) {
    pending_.insert(pending_.begin(), std::make_move_iterator(front.begin()),
                    std::make_move_iterator(front.end()));
    while (pending_.size() > limit_) pending_.pop_front();
  }
  // Every waiting message, for a page that will never come.
  std::vector<Message> take() {
    std::vector<Message> out(std::make_move_iterator(pending_.begin()),
                             std::make_move_iterator(pending_.end()));
    pending_.clear();
    return out;
  }

  // Loaded and its first answers given: messages go straight in.
  bool open() const { return open_; }
  template <class F>
  void each_waiting(F&& f) const {
    for (const Message& m : pending_) f(m);
  }
  template <class F>
  void each_waiting(F&& f) {
    for (Message& m : pending_) f(m);
  }
  std::size_t waiting() const { return pending_.size(); }

 private:
  std::vector<Message> settle() {
    if (!loaded_ || open_ || !awaited_.empty()) return {};
    open_ = true;
    return take();
  }

  std::size_t limit_;
  bool loaded_ = false;
  bool open_ = false;
  std::set<BridgeId> awaited_;
  std::deque<Message> pending_;
};

}  // namespace lidward::shell
