#include "platform/windows/win_adapters.h"
#include "support/text.h"

namespace lidward::win {

std::wstring widen(std::string_view utf8) {
  const std::u16string utf16 = utf8_to_utf16(utf8);
  return std::wstring(utf16.begin(), utf16.end());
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
