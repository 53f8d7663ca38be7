#pragma once
#include <windows.h>

#include <string>

#include "support/text.h"

// The UTF-8 form of a wide text the system gave (valid UTF-16).
inline std::string utf8_of(std::wstring_view w) {
  return lidward::utf16_to_utf8(std::u16string(w.begin(), w.end())).value();
}

// The test child is built next to the test program.
inline std::string test_child_path() {
  wchar_t self[MAX_PATH];
  const DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring dir(self, n);
  dir.resize(dir.find_last_of(L"\\/") + 1);
  return utf8_of(dir + L"lidward_test_child.exe");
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
