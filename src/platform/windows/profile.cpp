// Windows values. Compiled into the core, so it stays free of OS headers: the environment is read
// through the C runtime's wide interface, which gives the real UTF-16 value whatever the ANSI code
// page is.
#include "support/profile.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <wchar.h>

namespace lidward::profile {

namespace {
// UTF-16 to UTF-8; an unpaired surrogate makes the value invalid (empty result, ok false).
std::string utf16_to_utf8(const wchar_t* w, bool& ok) {
  std::string out;
  ok = true;
  for (; *w; ++w) {
    uint32_t c = static_cast<uint16_t>(*w);
    if (c >= 0xD800 && c <= 0xDBFF) {
      uint32_t lo = static_cast<uint16_t>(w[1]);
      if (lo < 0xDC00 || lo > 0xDFFF) {
        ok = false;
        return {};
      }
      c = 0x10000 + ((c - 0xD800) << 10) + (lo - 0xDC00);
      ++w;
    } else if (c >= 0xDC00 && c <= 0xDFFF) {
      ok = false;
      return {};
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}
}  // namespace

std::string app_data_base() {
  // An unset or undecodable APPDATA means the current folder. An empty value is still a value: the
  // folder "lidward" is then relative, as with ".".
  if (const wchar_t* v = _wgetenv(L"APPDATA")) {
    bool ok = false;
    std::string s = utf16_to_utf8(v, ok);
    if (ok) return s;
  }
  return ".";
}

char path_separator() { return '\\'; }

std::string default_photo_folder() { return "E:\\"; }

std::vector<std::string> python_candidates() {
  return {
      "C:\\Users\\Administrator\\AppData\\Local\\Programs\\Python\\Python311\\python.exe",
      "C:\\Users\\Administrator\\AppData\\Local\\Programs\\Python\\Python310\\python.exe",
      "C:\\Users\\Administrator\\AppData\\Local\\Programs\\Python\\Python312\\python.exe",
      "C:\\Python311\\python.exe",
      "C:\\Python310\\python.exe",
  };
}

std::string python_fallback() { return "python"; }

std::string os_name() { return "windows"; }

}  // namespace lidward::profile
