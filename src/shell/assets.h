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

// Only our own scripts and styles, and data: images for the intruder photo. No frames either way:
// a document in a frame would stand beside the bridge (which answers the top document alone) and
// could be dressed up as our own dialogs.
inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data:; "
    "connect-src 'self'; object-src 'none'; base-uri 'none'; frame-src 'none'; child-src 'none'; "
    "frame-ancestors 'none'";

// The user manual is self-contained and carries its own inline style; it gets a policy of its own.
inline constexpr std::string_view kManualContentSecurityPolicy =
    "default-src 'none'; style-src 'unsafe-inline'; img-src 'self' data:; base-uri 'none'; "
    "frame-ancestors 'none'";

// The policy a shell sends with the asset at `path`.
inline std::string_view content_security_policy_for(std::string_view path) {
  return path == "/Lidward_\xE4\xBD\xBF\xE7\x94\xA8\xE8\xAF\xB4\xE6\x98\x8E.html"
             ? kManualContentSecurityPolicy
             : kContentSecurityPolicy;
}

}  // namespace lidward::shell
