// The libraries an ELF object names, read from its file: this test program's own, and nothing,
// without a crash, from files that are not whole ELF objects.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "harness/temp_home.h"
#include "shell/gtk/elf_needed.h"

namespace lidward::shell {
namespace {

using test::read_bytes;
using test::TempDir;
using test::write_bytes;

const std::filesystem::path kSelf = std::filesystem::read_symlink("/proc/self/exe");

TEST(ElfNeeded, NamesTheLibrariesOfThisProgram) {
  const std::vector<std::string> needed = needed_libraries(kSelf);
  for (const char* lib : {"libc.so.6", "libstdc++.so.6"}) {
    EXPECT_NE(std::find(needed.begin(), needed.end(), lib), needed.end()) << lib;
  }
  for (const std::string& lib : needed) EXPECT_EQ(lib.find('\0'), std::string::npos);
}

TEST(ElfNeeded, AnythingElseNamesNothing) {
  const TempDir dir;
  const std::string self = read_bytes(kSelf);
  std::string flipped_class = self;
  flipped_class[4] = 1;  // ELFCLASS32
  std::string wild_offsets = self.substr(0, 64);
  for (int i = 32; i < 40; ++i) wild_offsets[i] = '\xff';  // e_phoff past any file
  const std::vector<std::pair<const char*, std::string>> files = {
      {"empty", ""},
      {"text", "#!/bin/sh\necho not an object\n"},
      {"header only", self.substr(0, 64)},
      {"cut short", self.substr(0, 4096)},  // its headers, not what they point at
      {"other class", flipped_class},
      {"wild offsets", wild_offsets},
  };
  for (const auto& [name, bytes] : files) {
    const std::filesystem::path file = dir.path() / name;
    write_bytes(file, bytes);
    EXPECT_TRUE(needed_libraries(file).empty()) << name;
  }
  EXPECT_TRUE(needed_libraries(dir.path() / "missing").empty());
  EXPECT_TRUE(needed_libraries(dir.path()).empty());  // a folder
}

}  // namespace
}  // namespace lidward::shell
