/*
 * Builds environments as lists of "NAME=value" strings and leaves the process's own untouched.
 * for_page_process() adds the settings meant for the page process, and for_child() later takes out
 * those that still hold exactly our values, so a choice made by the user passes through.
 */
#include "shell/gtk/page_environment.h"

#include <algorithm>
#include <system_error>

extern char** environ;

namespace lidward::shell::page_env {

namespace {

constexpr std::string_view kTheme = "GTK_THEME";
constexpr std::string_view kEglVendors = "__EGL_VENDOR_LIBRARY_FILENAMES";
constexpr std::string_view kEglVendorDirs = "__EGL_VENDOR_LIBRARY_DIRS";
// for_child() recognises our own setting by this exact value.
constexpr std::string_view kNoEglVendor = "/nonexistent/lidward-page-draws-without-gl.json";
constexpr std::string_view kPreload = "LD_PRELOAD";

// The '=' check keeps GTK_THEME from matching "GTK_THEME_X=1".
auto named(std::string_view name) {
  return [name](const std::string& entry) {
    return entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=';
  };
}

}  // namespace

Environment current() {
  Environment env;
  for (char** e = environ; e && *e; ++e) env.emplace_back(*e);
  return env;
}

// The view points into the entry and is lost when that entry changes. A variable set to nothing
// gives an empty view, not nullopt.
std::optional<std::string_view> get(const Environment& env, std::string_view name) {
  const auto it = std::find_if(env.begin(), env.end(), named(name));
  if (it == env.end()) return std::nullopt;
  return std::string_view(*it).substr(name.size() + 1);
}

void set(Environment& env, std::string_view name, std::string_view value) {
  // Built in full before the old entry is replaced, so `value` may be a view into `env` itself.
  std::string entry(name);
  entry += '=';
  entry += value;
  if (auto it = std::find_if(env.begin(), env.end(), named(name)); it != env.end()) {
    *it = std::move(entry);
  } else {
    env.push_back(std::move(entry));
  }
}

void unset(Environment& env, std::string_view name) { std::erase_if(env, named(name)); }

std::string font_rules(const Environment& env, const std::filesystem::path& program_dir) {
  if (get(env, "FONTCONFIG_FILE")) return {};
  const std::optional<std::string_view> dirs = get(env, "FONTCONFIG_PATH");
  std::string_view search = dirs && !dirs->empty() ? *dirs : "/etc/fonts";
  bool found = false;
  std::error_code ec;
  while (!found && !search.empty()) {
    const std::string_view dir = search.substr(0, search.find(':'));
    found = !dir.empty() && std::filesystem::exists(std::filesystem::path(dir) / "fonts.conf", ec);
    // The last directory has no colon after it: "/a:/b" loses 3 characters, then min() limits the
    // second cut to the 2 that are left.
    search.remove_prefix(std::min(search.size(), dir.size() + 1));
  }
  // A program_dir of /usr/bin gives /usr/share/lidward/page-fonts.conf.
  const std::filesystem::path rules =
      program_dir.parent_path() / "share" / "lidward" / "page-fonts.conf";
  return found && std::filesystem::exists(rules, ec) ? rules.string() : std::string();
}

Environment for_page_process(Environment env, const std::string& font_rules) {
  if (!font_rules.empty()) set(env, "FONTCONFIG_FILE", font_rules);
  if (!get(env, kTheme)) set(env, kTheme, kStartingTheme);
  // Either vendor variable counts as a choice already made.
  if (!get(env, kEglVendors) && !get(env, kEglVendorDirs)) set(env, kEglVendors, kNoEglVendor);
  return env;
}

// May run twice on one environment: with an empty `preload` it keeps the libraries already listed.
Environment for_child(Environment env, const std::vector<std::string>& preload) {
  if (get(env, kTheme) == kStartingTheme) unset(env, kTheme);
  if (get(env, kEglVendors) == kNoEglVendor) unset(env, kEglVendors);
  std::string list;
  for (const std::string& lib : preload) {
    if (!list.empty()) list += ' ';
    list += lib;
  }
  // What was there stays, after ours; a library named twice goes once.
  if (const std::optional<std::string_view> was = get(env, kPreload)) {
    std::string_view had = *was;
    while (!had.empty()) {
      // The list may be split by spaces or colons. With libA.so to preload, "libB.so:libA.so"
      // becomes "libA.so libB.so".
      const size_t cut = had.find_first_of(" :");
      const std::string_view lib = had.substr(0, cut);
      if (!lib.empty() && std::find(preload.begin(), preload.end(), lib) == preload.end()) {
        if (!list.empty()) list += ' ';
        list += lib;
      }
      had.remove_prefix(cut == std::string_view::npos ? had.size() : cut + 1);
    }
  }
  if (list.empty()) {
    unset(env, kPreload);
  } else {
    set(env, kPreload, list);
  }
  return env;
}

}  // namespace lidward::shell::page_env
