// Windows values. Compiled into the core, so it stays free of OS headers: the environment is read
// through the C runtime's wide interface, which gives the real UTF-16 value whatever the ANSI code
// page is.
#include "support/profile.h"

#include <cstdlib>
#include <string>
#include <string_view>
#include <wchar.h>

#include "support/text.h"

namespace lidward::profile {

std::string app_data_base() {
  // An unset or undecodable APPDATA means the current folder. An empty value is still a value: the
  // folder "lidward" is then relative, as with ".".
  if (const wchar_t* v = _wgetenv(L"APPDATA")) {
    const std::wstring_view w(v);
    if (Result<std::string> s = utf16_to_utf8(std::u16string(w.begin(), w.end()))) return *s;
  }
  return ".";
}

std::string home_folder() {
  if (const wchar_t* v = _wgetenv(L"USERPROFILE")) {
    const std::wstring_view w(v);
    Result<std::string> s = utf16_to_utf8(std::u16string(w.begin(), w.end()));
    if (s && s->size() >= 3 && (*s)[1] == ':') return *s;
  }
  return {};
}

char path_separator() { return '\\'; }

// default_photo_folder and the Python candidates, which ask the system: profile_search.cpp.

std::string os_name() { return "windows"; }

}  // namespace lidward::profile
