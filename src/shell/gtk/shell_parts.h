#pragma once
// What the resident and the page process share: the page's origin, the bridge's names and
// where the program's files sit.
#include <glib.h>

#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <string_view>

namespace lidward::shell::gtk_parts {

inline constexpr const char* kScheme = "lidward";
inline constexpr std::string_view kOrigin = "lidward://app";
// The script message handler the bridge posts to.
inline constexpr const char* kMessageHandler = "lidward";

inline bool is_own_uri(std::string_view uri) {
  return uri.size() > kOrigin.size() && uri.starts_with(kOrigin) && uri[kOrigin.size()] == '/';
}

// 128 bits from the system's random source, as hex.
inline std::string random_token() {
  std::random_device rd;
  std::string out;
  for (int i = 0; i < 4; ++i) {
    char part[9];
    std::snprintf(part, sizeof part, "%08x", static_cast<unsigned>(rd()));
    out += part;
  }
  return out;
}

// The page's address for an asset path ("/index.html" -> "lidward://app/index.html").
inline std::string asset_uri(std::string_view path) {
  std::string p(path);
  if (p.empty() || p.front() != '/') p.insert(p.begin(), '/');
  char* escaped = g_uri_escape_string(p.c_str(), "/", TRUE);
  std::string out = std::string(kOrigin) + escaped;
  g_free(escaped);
  return out;
}

// The directory of the running program: the page program and the icons sit beside it.
inline std::filesystem::path program_dir() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path() : exe.parent_path();
}

// A themed icon's file beside an uninstalled or installed build; empty when there is none.
inline std::string find_icon_file(const std::string& name) {
  if (name.empty()) return {};
  if (name.front() == '/') return std::filesystem::exists(name) ? name : std::string();
  std::filesystem::path base = program_dir();
  if (base.empty()) return {};
  for (const char* sub : {"share/icons/hicolor/256x256/apps", "share/icons/hicolor/scalable/apps"}) {
    for (const char* ext : {".png", ".svg"}) {
      std::filesystem::path p = base.parent_path() / sub / (name + ext);
      std::error_code ec;
      if (std::filesystem::exists(p, ec)) return p.string();
    }
  }
  return {};
}

}  // namespace lidward::shell::gtk_parts
