#include <windows.h>

#include <cstdio>

#include "platform/windows/win_adapters.h"

namespace lidward::win {

std::wstring widen(std::string_view utf8) {
  if (utf8.empty()) return {};
  const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()),
                                    nullptr, 0);
  if (n <= 0) return {};
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

std::string narrow(std::wstring_view utf16) {
  if (utf16.empty()) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()),
                                    nullptr, 0, nullptr, nullptr);
  if (n <= 0) return {};
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), out.data(), n,
                      nullptr, nullptr);
  return out;
}

std::string error_text(uint32_t code) {
  wchar_t* buf = nullptr;
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  std::wstring msg = n && buf ? std::wstring(buf, n) : std::wstring();
  if (buf) LocalFree(buf);
  while (!msg.empty() && (msg.back() == L'\n' || msg.back() == L'\r' || msg.back() == L' ')) {
    msg.pop_back();
  }
  std::string text = msg.empty() ? std::string("Unknown error") : narrow(msg);
  text += " (os error " + std::to_string(code) + ")";
  return text;
}

std::wstring quote_argument(std::wstring_view arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring_view::npos) {
    return std::wstring(arg);
  }
  std::wstring out = L"\"";
  size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') {
      // Backslashes before a quote are escapes: double them, then escape the quote itself.
      out.append(backslashes * 2 + 1, L'\\');
    } else {
      out.append(backslashes, L'\\');
    }
    backslashes = 0;
    out += c;
  }
  // Before the closing quote they would escape it: double them.
  out.append(backslashes * 2, L'\\');
  out += L'"';
  return out;
}

std::wstring quote_program(std::wstring_view program) {
  // No escapes exist in the first word, and a quote cannot be part of a Windows file name.
  if (!program.empty() && program.find_first_of(L" \t") == std::wstring_view::npos) {
    return std::wstring(program);
  }
  return L"\"" + std::wstring(program) + L"\"";
}

std::wstring build_command_line(std::wstring_view program, const std::vector<std::wstring>& args) {
  std::wstring line = quote_program(program);
  for (const std::wstring& a : args) {
    line += L' ';
    line += quote_argument(a);
  }
  return line;
}

}  // namespace lidward::win
