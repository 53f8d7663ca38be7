#pragma once
// A private temporary folder per test and environment variables set for the test's duration,
// restored afterwards (the tests of one binary may share a process); TempHome combines the two
// into the user folders every test of the core needs.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "support/paths.h"
#include "support/text.h"

namespace lidward::test {

// Names and values are UTF-8. Windows: the wide environment, whatever the ANSI code page is.
inline void set_env(const std::string& name, const std::optional<std::string>& value) {
#ifdef _WIN32
  const std::u16string n = utf8_to_utf16(name);
  const std::u16string v = utf8_to_utf16(value.value_or(""));
  _wputenv_s(reinterpret_cast<const wchar_t*>(n.c_str()),
             reinterpret_cast<const wchar_t*>(v.c_str()));
#else
  if (value) {
    setenv(name.c_str(), value->c_str(), 1);
  } else {
    unsetenv(name.c_str());
  }
#endif
}

inline std::optional<std::string> get_env(const std::string& name) {
#ifdef _WIN32
  const std::u16string n = utf8_to_utf16(name);
  const wchar_t* v = _wgetenv(reinterpret_cast<const wchar_t*>(n.c_str()));
  if (!v) return std::nullopt;
  const std::wstring_view w(v);
  Result<std::string> text = utf16_to_utf8(std::u16string(w.begin(), w.end()));
  return text ? std::optional<std::string>(*text) : std::nullopt;
#else
  const char* v = std::getenv(name.c_str());
  return v ? std::optional<std::string>(v) : std::nullopt;
#endif
}

class ScopedEnv {
 public:
  ScopedEnv() = default;
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  ~ScopedEnv() {
    for (const auto& [name, old] : saved_) set_env(name, old);
  }
  void set(const std::string& name, const std::optional<std::string>& value) {
    if (!saved_.count(name)) saved_[name] = get_env(name);
    set_env(name, value);
  }
  void unset(const std::string& name) { set(name, std::nullopt); }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

class TempDir {
 public:
  TempDir() {
    std::random_device rd;
    for (int attempt = 0;; ++attempt) {
      path_ = std::filesystem::temp_directory_path() /
              to_path("lidward-test-" + std::to_string(rd()) + std::to_string(rd()));
      if (std::filesystem::create_directory(path_) || attempt > 100) break;
    }
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir() {
    std::error_code ec;
    // Tests may leave read-only folders behind; give the owner its rights back first.
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
      if (it->is_directory(ec)) {
        std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
      }
    }
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

inline std::string read_bytes(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

inline void write_bytes(const std::filesystem::path& p, const std::string& bytes) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f << bytes;
}

// Path text in UTF-8 (Chinese folder names included).
inline std::string utf8(const std::filesystem::path& p) { return from_path(p); }

// A fresh folder that is the user's home for the test's lifetime: HOME is its root, the app
// data folder is APPDATA/lidward (APPDATA wins on every platform), the XDG folders lie inside.
// Everything is put back and removed at the end.
class TempHome {
 public:
  TempHome() {
    std::filesystem::create_directories(root() / "appdata");
    env_.set("HOME", utf8(root()));
    env_.set("APPDATA", utf8(root() / "appdata"));
    env_.set("XDG_CONFIG_HOME", utf8(root() / "config"));
    env_.set("XDG_DATA_HOME", utf8(root() / "data"));
  }
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

  const std::filesystem::path& root() const { return dir_.path(); }
  std::filesystem::path app_dir() const { return root() / "appdata" / "lidward"; }
  std::filesystem::path file(const std::string& name) const { return app_dir() / to_path(name); }
  ScopedEnv& env() { return env_; }

  std::string log() const { return read_bytes(file("debug.log")); }
  // The diagnostic log's lines without their "[HH:MM:SS] " stamps.
  std::vector<std::string> log_lines() const {
    std::vector<std::string> out;
    std::istringstream in(log());
    for (std::string line; std::getline(in, line);) {
      out.push_back(line.size() > 11 ? line.substr(11) : line);
    }
    return out;
  }

 private:
  TempDir dir_;  // first: the variables are put back before the folder goes
  ScopedEnv env_;
};

}  // namespace lidward::test
