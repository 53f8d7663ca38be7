#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace lidward::shell {

// The libraries a shared object names as its own (DT_NEEDED), read from its file without loading
// it. Empty for a file that is missing, is not a 64-bit little-endian ELF object, or is damaged.
std::vector<std::string> needed_libraries(const std::filesystem::path& path);

}  // namespace lidward::shell
