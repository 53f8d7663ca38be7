#include "shell/gtk/elf_needed.h"

#include <elf.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <optional>

namespace lidward::shell {

namespace {

// The dynamic section and its string table are small; a larger claim is a damaged file.
constexpr uint64_t kMostBytes = uint64_t{1} << 20;

class File {
 public:
  explicit File(const std::filesystem::path& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File() {
    if (fd_ >= 0) ::close(fd_);
  }

  bool open() const { return fd_ >= 0; }

  bool read(uint64_t offset, void* out, uint64_t size) const {
    auto* at = static_cast<char*>(out);
    while (size > 0) {
      const ssize_t n = ::pread(fd_, at, size, static_cast<off_t>(offset));
      if (n <= 0) return false;
      at += n;
      offset += static_cast<uint64_t>(n);
      size -= static_cast<uint64_t>(n);
    }
    return true;
  }

 private:
  int fd_;
};

// Where in the file the loaded address `vaddr` comes from.
std::optional<uint64_t> file_offset(const std::vector<Elf64_Phdr>& headers, uint64_t vaddr) {
  for (const Elf64_Phdr& h : headers) {
    if (h.p_type == PT_LOAD && vaddr >= h.p_vaddr && vaddr - h.p_vaddr < h.p_filesz) {
      return h.p_offset + (vaddr - h.p_vaddr);
    }
  }
  return std::nullopt;
}

}  // namespace

std::vector<std::string> needed_libraries(const std::filesystem::path& path) {
  const File file(path);
  Elf64_Ehdr header;
  if (!file.open() || !file.read(0, &header, sizeof header)) return {};
  if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64 ||
      header.e_ident[EI_DATA] != ELFDATA2LSB || header.e_phentsize != sizeof(Elf64_Phdr)) {
    return {};
  }
  std::vector<Elf64_Phdr> headers(header.e_phnum);
  if (!file.read(header.e_phoff, headers.data(), headers.size() * sizeof(Elf64_Phdr))) return {};

  std::vector<Elf64_Dyn> dynamic;
  for (const Elf64_Phdr& h : headers) {
    if (h.p_type != PT_DYNAMIC) continue;
    if (h.p_filesz > kMostBytes) return {};
    dynamic.resize(h.p_filesz / sizeof(Elf64_Dyn));
    if (!file.read(h.p_offset, dynamic.data(), dynamic.size() * sizeof(Elf64_Dyn))) return {};
  }
  uint64_t table = 0;
  uint64_t table_size = 0;
  std::vector<uint64_t> names;
  for (const Elf64_Dyn& d : dynamic) {
    if (d.d_tag == DT_NULL) break;
    if (d.d_tag == DT_STRTAB) table = d.d_un.d_ptr;
    if (d.d_tag == DT_STRSZ) table_size = d.d_un.d_val;
    if (d.d_tag == DT_NEEDED) names.push_back(d.d_un.d_val);
  }
  const std::optional<uint64_t> at = file_offset(headers, table);
  if (!at || table_size == 0 || table_size > kMostBytes) return {};
  std::string strings(table_size, '\0');
  if (!file.read(*at, strings.data(), table_size)) return {};

  std::vector<std::string> out;
  for (const uint64_t name : names) {
    if (name >= strings.size()) return {};
    const size_t end = strings.find('\0', name);
    if (end == std::string::npos) return {};
    out.push_back(strings.substr(name, end - name));
  }
  return out;
}

}  // namespace lidward::shell
