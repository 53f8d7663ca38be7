#pragma once
// MinGW's C runtime has no setenv/unsetenv, which tests use to point HOME, APPDATA and XDG_* at
// their temporary folders. Force-included into the unit tests of the Windows build only. Values
// are UTF-8 (or wide, as std::filesystem::path::c_str() gives on Windows); the wide environment
// is set, so _wgetenv and child processes see the exact text. Windows cannot hold an empty
// variable: an empty value removes it.
#ifdef __MINGW32__
#include <stdlib.h>
#include <wchar.h>

#include <string>

namespace lidward_posix_env_shim {
inline std::wstring widen_utf8(const char* s) {
  std::wstring out;
  const auto* p = reinterpret_cast<const unsigned char*>(s);
  while (*p) {
    unsigned c = *p++;
    int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
    if (extra) c &= (0x3Fu >> extra);
    for (; extra > 0 && (*p & 0xC0) == 0x80; --extra) c = (c << 6) | (*p++ & 0x3Fu);
    if (c >= 0x10000) {
      c -= 0x10000;
      out += static_cast<wchar_t>(0xD800 + (c >> 10));
      out += static_cast<wchar_t>(0xDC00 + (c & 0x3FF));
    } else {
      out += static_cast<wchar_t>(c);
    }
  }
  return out;
}
}  // namespace lidward_posix_env_shim

inline int setenv(const char* name, const wchar_t* value, int overwrite) {
  const std::wstring n = lidward_posix_env_shim::widen_utf8(name);
  if (!overwrite && _wgetenv(n.c_str())) return 0;
  return _wputenv_s(n.c_str(), value) == 0 ? 0 : -1;
}
inline int setenv(const char* name, const char* value, int overwrite) {
  return setenv(name, lidward_posix_env_shim::widen_utf8(value).c_str(), overwrite);
}
inline int unsetenv(const char* name) {
  return _wputenv_s(lidward_posix_env_shim::widen_utf8(name).c_str(), L"") == 0 ? 0 : -1;
}
#endif
