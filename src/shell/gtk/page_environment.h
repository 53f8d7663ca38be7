#pragma once
// The environments of the page process and of WebKit's processes. The page process never changes
// its own: a library thread of WebKit's exists before main, and a getenv racing a setenv that
// grows the environment can read freed memory. So the resident starts it with what it needs for
// itself, and the page process hands WebKit's processes theirs at their spawn (page_process.cpp).
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lidward::shell::page_env {

// "NAME=value" each, as environ holds them.
using Environment = std::vector<std::string>;

// A copy of this process's environment.
Environment current();
std::optional<std::string_view> get(const Environment& env, std::string_view name);
void set(Environment& env, std::string_view name, std::string_view value);
void unset(Environment& env, std::string_view name);

// The theme the page process starts with: empty, a resource of the program. The toolkit parses
// its theme (Adwaita: about 30 ms) when a widget first asks for its settings, and WebKit's view
// asks before the load that starts the web process; the desktop's theme follows once the load is
// on its way.
inline constexpr std::string_view kStartingTheme = "LidwardStarting";

// The page's font rules (share/lidward/page-fonts.conf beside the programs' bin/) include the
// machine's own configuration: so only where fontconfig finds that by default, and never over a
// configuration chosen with FONTCONFIG_FILE. Empty where they do not apply.
std::string font_rules(const Environment& env, const std::filesystem::path& program_dir);

// The page process's: the resident's environment with the page's font rules (for WebKit's
// processes too), and for the page process alone the starting theme, unless a theme was named,
// and an EGL vendor list that names nothing, unless vendors were named. Our process draws the
// page from shared memory and needs no GL of its own; left to itself, WebKit would set up an EGL
// display there anyway, some 80 ms of the start and 27 MiB.
Environment for_page_process(Environment env, const std::string& font_rules);

// What a process the page process starts gets: its environment without what was for it alone,
// and `preload` first in the preload list.
Environment for_child(Environment env, const std::vector<std::string>& preload);

}  // namespace lidward::shell::page_env
