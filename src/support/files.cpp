#include "support/files.h"

#include <atomic>
#include <cerrno>
#include <fstream>
#include <random>
#include <system_error>

#include "support/native_file.h"
#include "support/os_error.h"
#include "support/paths.h"

namespace lidward {

namespace fs = std::filesystem;

namespace {
// The streams set errno on most failures but promise nothing: `fallback` names the likely cause.
std::string stream_error_text(int fallback) { return errno_text(errno ? errno : fallback); }
}  // namespace

bool path_exists(const fs::path& p) {
  std::error_code ec;
  return fs::symlink_status(p, ec).type() != fs::file_type::not_found && !ec;
}

Result<std::string> read_file(const fs::path& p) {
  std::error_code ec;
  const fs::file_status st = fs::status(p, ec);
  if (!ec && fs::is_directory(st)) {
    return fail(errno_text(EISDIR));
  }
  // A pipe or device in place of a settings file would block the reader or never end.
  if (!ec && fs::exists(st) && !fs::is_regular_file(st)) return fail("not a regular file");
  errno = 0;
  std::ifstream f(p, std::ios::binary);
  if (!f) return fail(stream_error_text(ENOENT));
  std::string data;
  const auto size = fs::file_size(p, ec);
  if (!ec && size > 0) data.reserve(static_cast<size_t>(size));
  char buf[1 << 16];
  while (f.read(buf, sizeof buf) || f.gcount() > 0) {
    data.append(buf, static_cast<size_t>(f.gcount()));
    if (f.eof()) break;
  }
  if (f.bad()) return fail(stream_error_text(EIO));
  return data;
}

Result<void> write_file(const fs::path& p, std::string_view bytes) {
  errno = 0;
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  if (!f) return fail(stream_error_text(EACCES));
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  f.flush();
  if (!f) return fail(stream_error_text(EIO));
  return success();
}

namespace {

// A name beside `p` that nobody is expected to hold; written exclusively all the same.
fs::path temp_sibling(const fs::path& p) {
  static std::atomic<unsigned> counter{0};
  std::random_device rd;
  return p.parent_path() / to_path("." + from_path(p.filename()) + ".tmp" + std::to_string(rd()) +
                                   "-" + std::to_string(counter.fetch_add(1)));
}

// Writes `bytes` to a new temporary file beside `p`; a taken temporary name is passed over.
Result<fs::path> write_temp_sibling(const fs::path& p, std::string_view bytes, bool owner_only) {
  constexpr int kTries = 8;
  for (int i = 0; i < kTries; ++i) {
    const fs::path tmp = temp_sibling(p);
    Result<native::Placement> w = native::write_new_file(tmp, bytes, owner_only);
    if (!w) return fail(w.error());
    if (*w == native::Placement::placed) return tmp;
  }
  return fail(errno_text(EEXIST));
}

}  // namespace

Result<void> write_file_atomic(const fs::path& p, std::string_view bytes, bool owner_only) {
  Result<fs::path> tmp = write_temp_sibling(p, bytes, owner_only);
  if (!tmp) return fail(tmp.error());
  std::error_code ec;
  fs::rename(*tmp, p, ec);
  if (ec) {
    remove_path(*tmp);
    return fail(os_error_text(ec));
  }
  return success();
}

Result<void> write_private_file(const fs::path& p, std::string_view bytes) {
  return write_file_atomic(p, bytes, /*owner_only=*/true);
}

Result<bool> place_new_file(const fs::path& p, std::string_view bytes) {
  Result<fs::path> tmp = write_temp_sibling(p, bytes, /*owner_only=*/true);
  if (!tmp) return fail(tmp.error());
  Result<native::Placement> moved = native::rename_no_replace(*tmp, p);
  if (!moved || *moved == native::Placement::name_taken) remove_path(*tmp);
  if (!moved) return fail(moved.error());
  return *moved == native::Placement::placed;
}

Result<void> make_private_dir(const fs::path& p) {
  if (p.has_parent_path()) {
    if (Result<void> made = create_dirs(p.parent_path()); !made) return made;
  }
  return native::make_private_dir(p);
}

void remove_path(const fs::path& p) {
  std::error_code ignore;
  fs::remove(p, ignore);
}

Result<void> create_dirs(const fs::path& p) {
  std::error_code ec;
  fs::create_directories(p, ec);
  if (ec) return fail(os_error_text(ec));
  return success();
}

}  // namespace lidward
