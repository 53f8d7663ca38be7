/*
 * Carries typed frames both ways over one stream socket on the GLib main loop. Incoming bytes are
 * read straight into the buffer that FrameReader::room() offers, and filled() returns a frame once
 * its header and body are whole. Outgoing frames queue in out_ and flush() writes them in order;
 * when the socket is full, a write watch goes on with the same queue. End of stream, a failed
 * write and a malformed frame lead to close_now(), which drops the watches, the descriptor and the
 * queue before it reports the close.
 */
#include "shell/gtk/page_channel.h"

#include <errno.h>
#include <fcntl.h>
#include <glib-unix.h>
#include <glib.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <charconv>
#include <chrono>

namespace lidward::shell::page {

// A kind missing from this list breaks the stream at the receiver, so a new Kind must be added
// here too.
bool known_kind(char kind) {
  switch (static_cast<Kind>(kind)) {
    case Kind::Init:
    case Kind::Event:
    case Kind::Reply:
    case Kind::Window:
    case Kind::Quit:
    case Kind::Keyboard:
    case Kind::Later:
    case Kind::Ready:
    case Kind::Request:
    case Kind::Loaded:
    case Kind::CloseRequest:
    case Kind::Position:
    case Kind::Open:
    case Kind::KeyboardAnswer:
    case Kind::Minimized:
      return true;
  }
  return false;
}

// The length goes lowest byte first: a body of 300 bytes (0x12C) gives 2C 01 00 00, then the kind.
// Callers keep bodies within kMaxBody, because the reader at the other end gives up on a larger
// one.
std::array<char, kHeaderSize> encode_header(Kind kind, std::size_t body_size) {
  const auto n = static_cast<uint32_t>(body_size);
  return {static_cast<char>(n & 0xFF), static_cast<char>((n >> 8) & 0xFF),
          static_cast<char>((n >> 16) & 0xFF), static_cast<char>((n >> 24) & 0xFF),
          static_cast<char>(kind)};
}

std::span<char> FrameReader::room() {
  if (broken()) return {};
  if (!in_body_) return std::span<char>(header_).subspan(have_);
  return std::span<char>(body_).subspan(have_);
}

// `n` must not exceed the size of the last room(), as have_ is advanced unchecked.
std::optional<Frame> FrameReader::filled(std::size_t n) {
  if (broken()) return std::nullopt;
  have_ += n;
  if (!in_body_) {
    if (have_ < kHeaderSize) return std::nullopt;
    uint32_t size = 0;
    // Starts at the highest byte, so 2C 01 00 00 becomes 0x12C, 300.
    for (int i = 3; i >= 0; --i) size = (size << 8) | static_cast<unsigned char>(header_[static_cast<std::size_t>(i)]);
    if (!known_kind(header_[4])) {
      error_ = "unknown frame kind";
      return std::nullopt;
    }
    // Checked before the body is allocated: four length bytes could otherwise ask for almost 4
    // GiB.
    if (size > kMaxBody) {
      error_ = "frame of " + std::to_string(size) + " bytes";
      return std::nullopt;
    }
    kind_ = static_cast<Kind>(header_[4]);
    body_.assign(size, '\0');
    have_ = 0;
    in_body_ = true;
  }
  // An empty body is complete right after its header. Waiting for another read would offer an
  // empty room(), and a read of zero bytes looks like the end of the stream.
  if (have_ < body_.size()) return std::nullopt;
  in_body_ = false;
  have_ = 0;
  Frame frame{kind_, std::move(body_)};
  body_.clear();
  return frame;
}

std::string with_id(BridgeId id, std::string_view text) {
  std::string out = std::to_string(id);
  out += '\n';
  out += text;
  return out;
}

std::optional<std::pair<BridgeId, std::string_view>> split_id(std::string_view body) {
  const std::size_t nl = body.find('\n');
  // "42\nhi" gives 42 and "hi"; "\nhi" has no id, and "4x\nhi" fails below because the number
  // stops before the newline. The returned text is a view into `body`, which must outlive it.
  if (nl == std::string_view::npos || nl == 0 || nl > 16) return std::nullopt;
  BridgeId id = 0;
  const char* end = body.data() + nl;
  auto [ptr, ec] = std::from_chars(body.data(), end, id);
  if (ec != std::errc() || ptr != end || id > kMaxBridgeId) return std::nullopt;
  return std::pair{id, body.substr(nl + 1)};
}

std::optional<BridgeId> later_id(std::string_view body) {
  auto parts = split_id(body);
  if (!parts || !parts->second.empty()) return std::nullopt;
  return parts->first;
}

Channel::Channel(int fd, FrameHandler on_frame, std::function<void()> on_closed)
    : fd_(fd), on_frame_(std::move(on_frame)), on_closed_(std::move(on_closed)) {
  ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
  ::fcntl(fd_, F_SETFD, FD_CLOEXEC);
  // The watches hold a bare `this`, so close_now() has to remove them before the channel goes
  // away.
  read_source_ = g_unix_fd_add(fd_, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
                               reinterpret_cast<GUnixFDSourceFunc>(&Channel::on_readable), this);
}

Channel::~Channel() {
  // An owner that destroys the channel is not called back about it.
  on_closed_ = nullptr;
  close_now();
}

void Channel::close_now() {
  // The watches go before the descriptor is closed, since its number can be reused at once.
  if (read_source_) g_source_remove(read_source_);
  if (write_source_) g_source_remove(write_source_);
  read_source_ = write_source_ = 0;
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  out_.clear();
  // Moved out before the call, so a close_now() reached from inside the handler finds nothing to
  // run again.
  if (auto closed = std::move(on_closed_)) {
    on_closed_ = nullptr;
    closed();
  }
}

// On a closed channel the frame is dropped silently. A failed write closes the channel here, so
// on_closed_ can run before send() returns.
void Channel::send(Kind kind, std::string body) {
  if (fd_ < 0) return;
  out_.push_back(Out{encode_header(kind, body.size()), std::move(body), 0});
  if (write_source_) return;  // the socket is full; the watch writes it in order
  switch (flush()) {
    case Flush::Done:
      break;
    case Flush::Pending:
      write_source_ = g_unix_fd_add(fd_, G_IO_OUT,
                                    reinterpret_cast<GUnixFDSourceFunc>(&Channel::on_writable),
                                    this);
      break;
    case Flush::Failed:
      close_now();
      break;
  }
}

// With O_NONBLOCK off, sendmsg waits instead of reporting a full socket. The descriptor stays
// blocking afterwards, so this is the last call before the process ends.
void Channel::finish() {
  if (fd_ < 0) return;
  ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
  (void)flush();
}

// The deadline is fixed once, so a stream of other frames cannot extend the wait. Those frames go
// to on_frame_ in order as they arrive, and so does the wanted one before true is returned.
bool Channel::wait_for(Kind kind, int timeout_ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (fd_ >= 0 && !reader_.broken()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          end - std::chrono::steady_clock::now())
                          .count();
    if (left <= 0) return false;
    pollfd p{fd_, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    std::span<char> room = reader_.room();
    const ssize_t n = ::read(fd_, room.data(), room.size());
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    if (n <= 0) break;
    std::optional<Frame> frame = reader_.filled(static_cast<std::size_t>(n));
    if (!frame) continue;
    const bool wanted = frame->kind == kind;
    if (on_frame_) on_frame_(std::move(*frame));
    if (wanted) return true;
  }
  // End of stream, a read error or a broken frame gets here; a timeout returned earlier and leaves
  // the channel open.
  if (fd_ >= 0) close_now();
  return false;
}

Channel::Flush Channel::flush() {
  while (!out_.empty()) {
    Out& o = out_.front();
    iovec parts[2];
    std::size_t count = 0;
    // `sent` counts across header and body. With a 10-byte body, 3 sent leaves 2 header bytes and
    // the whole body; 8 sent leaves the 7 body bytes from offset 3.
    if (o.sent < kHeaderSize) {
      parts[count++] = {o.header.data() + o.sent, kHeaderSize - o.sent};
      parts[count++] = {o.body.data(), o.body.size()};
    } else {
      const std::size_t done = o.sent - kHeaderSize;
      parts[count++] = {o.body.data() + done, o.body.size() - done};
    }
    msghdr msg{};
    msg.msg_iov = parts;
    msg.msg_iovlen = count;
    // No SIGPIPE when the page process has just ended.
    const ssize_t n = ::sendmsg(fd_, &msg, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return Flush::Pending;
      return Flush::Failed;
    }
    o.sent += static_cast<std::size_t>(n);
    if (o.sent == kHeaderSize + o.body.size()) out_.pop_front();
  }
  return Flush::Done;
}

int Channel::on_writable(int, unsigned, void* data) {
  auto* self = static_cast<Channel*>(data);
  switch (self->flush()) {
    case Flush::Pending:
      return G_SOURCE_CONTINUE;
    case Flush::Done:
      // Cleared so that the next send() writes directly again and close_now() does not remove a
      // source that is already gone.
      self->write_source_ = 0;
      return G_SOURCE_REMOVE;
    case Flush::Failed:
      break;
  }
  self->write_source_ = 0;  // removed by returning
  self->close_now();
  return G_SOURCE_REMOVE;
}

int Channel::on_readable(int fd, unsigned, void* data) {
  auto* self = static_cast<Channel*>(data);
  // A few reads per wake-up, so one large frame does not keep the loop from everything else.
  for (int round = 0; round < 16; ++round) {
    std::span<char> room = self->reader_.room();
    const ssize_t n = ::read(fd, room.data(), room.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return G_SOURCE_CONTINUE;
    if (n <= 0) break;  // the other end is gone
    std::optional<Frame> frame = self->reader_.filled(static_cast<std::size_t>(n));
    if (self->reader_.broken()) break;
    if (frame && self->on_frame_) {
      self->on_frame_(std::move(*frame));
      // The handler may have closed the channel, for instance through a failed send(). This source
      // is then removed and `fd` closed, so neither may be touched.
      if (self->fd_ < 0) return G_SOURCE_REMOVE;
    }
  }
  // Peeking takes no byte, so the next frame stays whole for the reader.
  if (!self->reader_.broken() && self->fd_ >= 0) {
    char probe;
    const ssize_t n = ::recv(fd, &probe, 1, MSG_PEEK | MSG_DONTWAIT);
    // More to read on the next wake-up, or nothing yet; 0 is the end of the stream.
    if (n > 0 || (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))) return G_SOURCE_CONTINUE;
  }
  self->read_source_ = 0;  // removed by returning
  self->close_now();
  return G_SOURCE_REMOVE;
}

}  // namespace lidward::shell::page
