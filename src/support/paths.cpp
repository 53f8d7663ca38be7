#include "support/paths.h"

#include "support/files.h"
#include "support/profile.h"

namespace lidward {

std::filesystem::path to_path(std::string_view utf8) {
  return std::filesystem::path(
      std::u8string(reinterpret_cast<const char8_t*>(utf8.data()), utf8.size()));
}

std::string from_path(const std::filesystem::path& p) {
  std::u8string u = p.u8string();
  return std::string(u.begin(), u.end());
}

std::filesystem::path app_data_dir() { return to_path(profile::app_data_base()) / "lidward"; }

std::filesystem::path app_data_file(std::string_view name) { return app_data_dir() / to_path(name); }

std::string app_data_file_text(std::string_view name) {
  std::string s = from_path(app_data_dir());
  s += profile::path_separator();
  s += name;
  return s;
}

Result<void> make_app_data_dir() {
  const std::filesystem::path dir = app_data_dir();
  if (make_private_dir(dir)) return success();
  // Not a folder of ours (a link the user made, say): used as it is if it leads to a folder.
  return create_dirs(dir);
}

}  // namespace lidward
