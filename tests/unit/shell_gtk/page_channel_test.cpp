/*
 * Checks the framed protocol between the resident and the page process, from single bytes up to a
 * live socket pair. Frames are built with encode_header and fed to a FrameReader in chosen pieces,
 * so a test controls where the stream is cut. The ids that open some bodies are checked apart from
 * the framing, with the malformed forms that must be refused. The last test joins two Channel
 * objects and turns the GLib main loop by hand, since sending and receiving both make progress
 * there.
 */
#include <glib.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "shell/gtk/page_channel.h"

namespace lidward::shell::page {
namespace {

std::string wire(Kind kind, const std::string& body) {
  auto header = encode_header(kind, body.size());
  return std::string(header.data(), header.size()) + body;
}

// Feeds `bytes` in pieces of at most `piece` bytes, as reads of a socket would hand them over.
std::vector<Frame> cut(FrameReader& reader, const std::string& bytes, std::size_t piece) {
  std::vector<Frame> out;
  std::size_t at = 0;
  // Once broken, the reader offers no room, so n would stay 0 and the loop would never end without
  // this check.
  while (at < bytes.size() && !reader.broken()) {
    std::span<char> room = reader.room();
    // Never more than the reader has room for, so the copy stays inside its buffer.
    const std::size_t n = std::min({room.size(), piece, bytes.size() - at});
    std::memcpy(room.data(), bytes.data() + at, n);
    at += n;
    // filled() yields a frame only when these bytes complete one, so most small pieces give
    // nothing.
    if (auto f = reader.filled(n)) out.push_back(std::move(*f));
  }
  return out;
}

TEST(PageChannel, FramesSurviveAnyCutOfTheStream) {
  const std::string big(3 << 20, 'x');
  const std::string stream = wire(Kind::Init, R"({"title":"Corvelle"})") +
                             wire(Kind::Quit, "") + wire(Kind::Event, big) +
                             wire(Kind::Reply, "7\n{\"ok\":true,\"value\":\"密码\"}");
  // The header is five bytes, so pieces of 1 and 3 cut through it and 5 can match it exactly. With
  // the whole stream as the piece, only the reader's own room limits each copy.
  for (std::size_t piece : {std::size_t{1}, std::size_t{3}, std::size_t{5}, std::size_t{4096},
                            stream.size()}) {
    FrameReader reader;
    std::vector<Frame> frames = cut(reader, stream, piece);
    ASSERT_FALSE(reader.broken()) << piece;
    // Fatal, because the checks below index the frames.
    ASSERT_EQ(frames.size(), 4u) << piece;
    EXPECT_EQ(frames[0].kind, Kind::Init);
    EXPECT_EQ(frames[0].body, R"({"title":"Corvelle"})");
    EXPECT_EQ(frames[1].kind, Kind::Quit);
    EXPECT_TRUE(frames[1].body.empty());
    EXPECT_EQ(frames[2].body.size(), big.size());
    EXPECT_EQ(frames[2].body, big);
    EXPECT_EQ(frames[3].body, "7\n{\"ok\":true,\"value\":\"密码\"}");
  }
}

TEST(PageChannel, AStreamWithAForeignKindOrAHugeFrameIsBroken) {
  const struct {
    // The length is given explicitly, as the zero bytes in the header would otherwise end the
    // string early. The header is a four-byte length, lowest byte first, then the kind: 01 00 00
    // 04 reads as 0x04000001, or 67108865.
    std::string bytes;
    const char* error;
  } cases[] = {
      {std::string("\x01\x00\x00\x00Zx", 6), "unknown frame kind"},
      // 64 MiB + 1
      {std::string("\x01\x00\x00\x04" "E", 5), "frame of 67108865 bytes"},
  };
  for (const auto& c : cases) {
    FrameReader reader;
    // The huge frame is refused on its header alone; no byte of its body is ever supplied.
    EXPECT_TRUE(cut(reader, c.bytes, 1).empty());
    EXPECT_TRUE(reader.broken());
    EXPECT_EQ(reader.error(), c.error);
    EXPECT_TRUE(reader.room().empty());  // nothing more is read
  }
}

TEST(PageChannel, RequestIdsAreWholeNumbersThePageCanHold) {
  // This is 2^53 - 1, the largest integer up to which a JavaScript number holds every whole number
  // exactly. The value one higher is among the refused ones below, as is one too large for 64
  // bits.
  auto ok = split_id(with_id(9007199254740991u, "{\"cmd\":\"x\"}"));
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->first, 9007199254740991u);
  EXPECT_EQ(ok->second, "{\"cmd\":\"x\"}");
  EXPECT_EQ(split_id("12\n")->second, "");
  for (const char* bad : {"", "12", "\n{}", "-1\n{}", "1.0\n{}", "0x1\n{}", " 1\n{}",
                          "9007199254740992\n{}", "99999999999999999999\n{}"}) {
    EXPECT_FALSE(split_id(bad)) << bad;
  }
}

// The owner's minimise goes to the resident, and a reply that comes later is announced to the
// page process: each its own frame, read strictly.
TEST(PageChannel, AMinimiseAndALaterReplyAreFramesOfTheirOwn) {
  const std::string stream = wire(Kind::Minimized, "") + wire(Kind::Later, with_id(12, "")) +
                             wire(Kind::Reply, with_id(12, "{\"ok\":true}"));
  FrameReader reader;
  std::vector<Frame> frames = cut(reader, stream, 2);
  ASSERT_FALSE(reader.broken());
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(frames[0].kind, Kind::Minimized);
  EXPECT_TRUE(frames[0].body.empty());
  EXPECT_EQ(frames[1].kind, Kind::Later);
  EXPECT_EQ(later_id(frames[1].body), BridgeId{12});
  EXPECT_EQ(frames[2].kind, Kind::Reply);
  // Stricter than split_id: the body must end at the newline after the id, so 12 followed by {} is
  // refused here though split_id accepts that form.
  for (const char* bad : {"", "12", "12\n{}", "12\n\n", "x\n", "-3\n"}) {
    EXPECT_FALSE(later_id(bad)) << bad;
  }
}

TEST(PageChannel, BothEndsTalkInOrderAndTheCloseIsSeen) {
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  std::vector<Frame> got;
  bool b_closed = false;
  // Held by pointer so that this end can be destroyed in mid-test while the other lives on.
  auto a = std::make_unique<Channel>(fds[0], [](Frame) {}, [] {});
  Channel b(fds[1], [&](Frame f) { got.push_back(std::move(f)); }, [&] { b_closed = true; });
  // More than a socket buffer holds: the sender must wait for the reader without blocking.
  const std::string photo(9 << 20, 'Q');
  a->send(Kind::Event, "first");
  // Both ends share this thread, so a send that blocked on the full socket would keep the reader
  // from ever emptying it.
  a->send(Kind::Event, photo);
  a->send(Kind::Window, "focus");
  while (got.size() < 3) g_main_context_iteration(nullptr, TRUE);
  EXPECT_EQ(got[0].body, "first");
  EXPECT_EQ(got[1].body, photo);
  EXPECT_EQ(got[2].kind, Kind::Window);
  EXPECT_EQ(got[2].body, "focus");
  // Destroyed only after all three frames have arrived, so the close cannot be confused with lost
  // data.
  a.reset();
  while (!b_closed) g_main_context_iteration(nullptr, TRUE);
  EXPECT_FALSE(b.open());
  b.send(Kind::Loaded, "1");  // a closed channel drops what it is given
}

}  // namespace
}  // namespace lidward::shell::page
