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

#include "platform/windows/win_adapters.h"

inline int setenv(const char* name, const wchar_t* value, int overwrite) {
  const std::wstring n = lidward::win::widen(name);
  if (!overwrite && _wgetenv(n.c_str())) return 0;
  return _wputenv_s(n.c_str(), value) == 0 ? 0 : -1;
}
inline int setenv(const char* name, const char* value, int overwrite) {
  return setenv(name, lidward::win::widen(value).c_str(), overwrite);
}
inline int unsetenv(const char* name) {
  return _wputenv_s(lidward::win::widen(name).c_str(), L"") == 0 ? 0 : -1;
}
#endif
