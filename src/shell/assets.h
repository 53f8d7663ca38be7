#pragma once
#include <span>
#include <string_view>

namespace lidward::shell {

struct Asset {
  std::string_view path;  // "/index.html", UTF-8, as the page requests it (decoded)
  std::string_view mime;
  std::string_view bytes;
};

// The page assets embedded at build time (generated from dist/).
std::span<const Asset> embedded_assets();
const Asset* find_asset(std::string_view path);

// Only our own scripts and styles, and data: images for the intruder photo.
inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data:; "
    "connect-src 'self'; object-src 'none'; base-uri 'none'; frame-ancestors 'none'";

}  // namespace lidward::shell
