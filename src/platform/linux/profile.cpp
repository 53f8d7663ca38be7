#include "support/profile.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string_view>

#include "support/text.h"

namespace lidward::profile {

namespace {
// A set, valid UTF-8 environment value, else nothing.
const char* env_text(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !utf8_valid(v)) return nullptr;
  return v;
}

std::string home() {
  const char* h = env_text("HOME");
  return h && *h ? std::string(h) : std::string(".");
}

// XDG_PICTURES_DIR from user-dirs.dirs, "$HOME" expanded; empty when not configured.
std::string xdg_pictures_dir() {
  std::string config;
  if (const char* x = env_text("XDG_CONFIG_HOME"); x && *x == '/') {
    config = x;
  } else {
    config = home() + "/.config";
  }
  std::ifstream f(config + "/user-dirs.dirs");
  std::string line;
  while (std::getline(f, line)) {
    std::string_view l = line;
    constexpr std::string_view key = "XDG_PICTURES_DIR=\"";
    if (!l.starts_with(key) || !l.ends_with("\"")) continue;
    std::string value(l.substr(key.size(), l.size() - key.size() - 1));
    if (value.starts_with("$HOME")) value = home() + value.substr(5);
    // The folder ends up in JSON texts, which must be UTF-8.
    if (value.starts_with("/") && value != home() && value != home() + "/" && utf8_valid(value)) {
      return value;
    }
  }
  return {};
}
}  // namespace

std::string app_data_base() {
  if (const char* v = env_text("APPDATA")) return v;
  // XDG: an empty or relative value is to be ignored.
  if (const char* v = env_text("XDG_CONFIG_HOME"); v && *v == '/') return v;
  if (const char* h = env_text("HOME"); h && *h) return std::string(h) + "/.config";
  return ".";
}

std::string home_folder() {
  const char* h = env_text("HOME");
  return h && *h == '/' ? std::string(h) : std::string();
}

char path_separator() { return '/'; }

std::string default_photo_folder() {
  std::string pictures = xdg_pictures_dir();
  if (pictures.empty()) pictures = home() + "/Pictures";
  if (!pictures.ends_with("/")) pictures += "/";
  return pictures + "Lidward/";
}

std::vector<PythonCandidate> python_candidates() {
  return {{"/usr/bin/python3", {}, ""}, {"/usr/local/bin/python3", {}, ""}};
}

PythonCandidate python_fallback() { return {"python3", {}, "PATH"}; }

std::vector<std::string> shipped_files(std::string_view name) {
  std::error_code ec;
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || !utf8_valid(program.string())) return {};
  return {(program.parent_path().parent_path() / "share" / "lidward" / name).string()};
}

std::string os_name() { return "linux"; }

}  // namespace lidward::profile
