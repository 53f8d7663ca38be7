#pragma once
// The private channel between the resident guard and its page process (a socketpair, the page
// process's end handed over at its start). Each frame is a 4-byte little-endian body length, one
// kind byte and the body. The resident runs every command; the page process only forwards what
// the page asks and shows what the resident answers.
#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "shell/bridge_protocol.h"

namespace lidward::shell::page {

enum class Kind : char {
  // resident -> page process
  Init = 'I',      // JSON: window, icon, platform values, position
  Event = 'E',     // one event for the page (event_message)
  Reply = 'A',     // "ID\n" + the bridge reply
  Window = 'W',    // "show", "unminimize", "focus", "restore"
  Quit = 'Q',      // the window is hidden: report the position and end
  Keyboard = 'K',  // "1" hold the keyboard, "0" let it go
  Later = 'D',     // "ID\n": that request's reply comes later; the page need not wait for it
  // page process -> resident
  Ready = 'Y',           // the display is open: the keyboard hold can move over
  Request = 'R',         // "ID\n" + the page's bridge message
  Loaded = 'L',          // the page finished loading; body: milliseconds since the process began
  CloseRequest = 'C',    // the window's close button
  Position = 'P',        // "X Y" of the window, sent before it ends
  Open = 'O',            // a web address the user clicked, for the browser
  KeyboardAnswer = 'k',  // "" when the hold was done, else why not
  Minimized = 'M',       // "": the owner minimised the window
};

inline constexpr std::size_t kHeaderSize = 5;
// Far above the largest photo event (a 6 MB BMP as a data URL is about 8.3 MB).
inline constexpr std::size_t kMaxBody = std::size_t{64} << 20;
// The page process's option naming its end of the channel.
inline constexpr std::string_view kChannelFdOption = "--channel-fd=";

bool known_kind(char kind);
std::array<char, kHeaderSize> encode_header(Kind kind, std::size_t body_size);

struct Frame {
  Kind kind;
  std::string body;
};

// Cuts a byte stream into frames. The caller reads straight into room(), so a body is written
// once, into the string handed out.
class FrameReader {
 public:
  // Where the next bytes go; never empty while the stream is whole.
  std::span<char> room();
  // `n` bytes were written at the start of room(). Returns a completed frame, if any.
  std::optional<Frame> filled(std::size_t n);
  // A body too large or an unknown kind: nothing more is read.
  bool broken() const { return !error_.empty(); }
  const std::string& error() const { return error_; }

 private:
  std::array<char, kHeaderSize> header_{};
  std::size_t have_ = 0;  // bytes of the header, then of the body
  bool in_body_ = false;
  Kind kind_ = Kind::Event;
  std::string body_;
  std::string error_;
};

// "ID\nTEXT", and back; nullopt for a body without a valid id.
std::string with_id(BridgeId id, std::string_view text);
std::optional<std::pair<BridgeId, std::string_view>> split_id(std::string_view body);
// The id of a Later frame ("ID\n" and nothing after it).
std::optional<BridgeId> later_id(std::string_view body);

// One end of the channel on the GLib main loop of this thread. Frames are written without ever
// blocking the loop: what the socket does not take at once waits for it in order.
class Channel {
 public:
  using FrameHandler = std::function<void(Frame)>;
  // Takes the descriptor. `on_closed` runs once, when the other end is gone or the stream broke;
  // neither handler may destroy the channel from inside itself.
  Channel(int fd, FrameHandler on_frame, std::function<void()> on_closed);
  ~Channel();
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  void send(Kind kind, std::string body);
  // Writes whatever is still queued, waiting for the socket as long as it takes (the last words
  // of a process that ends next).
  void finish();
  // Reads and hands on frames, blocking for at most `timeout_ms` in all, until one of `kind` has
  // been handed on (true) or the time is up or the channel closed (false). For the rare moment
  // the UI thread must have the other side's answer before it goes on.
  bool wait_for(Kind kind, int timeout_ms);
  bool open() const { return fd_ >= 0; }

 private:
  static int on_readable(int fd, unsigned condition, void* data);
  static int on_writable(int fd, unsigned condition, void* data);
  enum class Flush { Done, Pending, Failed };
  Flush flush();
  void close_now();

  int fd_;
  FrameHandler on_frame_;
  std::function<void()> on_closed_;
  FrameReader reader_;
  struct Out {
    std::array<char, kHeaderSize> header;
    std::string body;
    std::size_t sent = 0;  // of header + body
  };
  std::deque<Out> out_;
  unsigned read_source_ = 0;
  unsigned write_source_ = 0;
};

}  // namespace lidward::shell::page
