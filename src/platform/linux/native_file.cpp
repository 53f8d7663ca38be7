#include "support/native_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "support/os_error.h"

namespace lidward::native {

Result<void> write_new_file(const std::filesystem::path& path, std::string_view bytes,
                            bool owner_only) {
  const mode_t mode = owner_only ? 0600 : 0644;  // the umask may narrow it further
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) return fail(errno_text(errno));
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
  if (::fsync(fd) != 0) {
    const int e = errno;
    ::close(fd);
    return fail(errno_text(e));
  }
  if (::close(fd) != 0) return fail(errno_text(errno));
  return success();
}

}  // namespace lidward::native
