#include "support/native_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "support/os_error.h"
#include "support/paths.h"

namespace lidward::native {

namespace {

Result<Placement> failed_after_create(int fd, const std::filesystem::path& path, int e) {
  ::close(fd);
  ::unlink(path.c_str());  // a partial file would pass for a whole one
  return fail(errno_text(e));
}

}  // namespace

Result<Placement> write_new_file(const std::filesystem::path& path, std::string_view bytes,
                                 bool owner_only) {
  const mode_t mode = owner_only ? 0600 : 0644;  // the umask may narrow it further
  // O_EXCL alone already refuses a link at the name; O_NOFOLLOW says so twice.
  const int fd =
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) {
    if (errno == EEXIST) return Placement::name_taken;
    return fail(errno_text(errno));
  }
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return failed_after_create(fd, path, errno);
    }
    done += static_cast<size_t>(n);
  }
  if (::fsync(fd) != 0) return failed_after_create(fd, path, errno);
  if (::close(fd) != 0) {
    const int e = errno;
    ::unlink(path.c_str());
    return fail(errno_text(e));
  }
  return Placement::placed;
}

Result<void> append_to_own_file(const std::filesystem::path& path, std::string_view bytes) {
  // Non-blocking: opening a pipe for writing would otherwise wait for a reader for ever.
  const int fd = ::open(path.c_str(),
                        O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY |
                            O_CLOEXEC,
                        0600);
  if (fd < 0) return fail(errno == ELOOP ? "a link, not a file of ours" : errno_text(errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
    ::close(fd);
    return fail("not a regular file of ours");
  }
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int e = errno;
      ::close(fd);
      return fail(errno_text(e));
    }
    done += static_cast<size_t>(n);
  }
  ::close(fd);
  return success();
}

Result<Placement> rename_no_replace(const std::filesystem::path& from,
                                    const std::filesystem::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
    return Placement::placed;
  }
  if (errno == EEXIST) return Placement::name_taken;
  // Some file systems (NFS among them) know no flags for rename; a hard link never replaces.
  if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return fail(errno_text(errno));
  if (::link(from.c_str(), to.c_str()) != 0) {
    if (errno == EEXIST) return Placement::name_taken;
    return fail(errno_text(errno));
  }
  ::unlink(from.c_str());
  return Placement::placed;
}

Result<void> make_private_dir(const std::filesystem::path& path) {
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return fail(errno_text(errno));
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return fail(errno_text(errno));
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
    return fail("not a private folder: " + from_path(path));
  }
  if ((st.st_mode & 077) != 0 && ::chmod(path.c_str(), 0700) != 0) return fail(errno_text(errno));
  return success();
}

}  // namespace lidward::native
