#pragma once
#include <windows.h>

#include <string>

#include "platform/windows/win_adapters.h"

// The test child is built next to the test program.
inline std::string test_child_path() {
  wchar_t self[MAX_PATH];
  const DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring dir(self, n);
  dir.resize(dir.find_last_of(L"\\/") + 1);
  return lidward::win::narrow(dir + L"lidward_test_child.exe");
}

inline std::string hex_of(const std::string& s) {
  static const char digits[] = "0123456789abcdef";
  std::string out = "[";
  for (unsigned char c : s) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out + "]";
}
