// The process runner in a process of its own, for the test that kills it: runs its arguments
// (a program, then that program's arguments) with no time limit, exits with the child's code.
#include <windows.h>

#include <string>
#include <vector>

#include "platform/windows/win_adapters.h"

namespace {
std::string utf8(const wchar_t* w) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
  std::string s(static_cast<size_t>(n > 1 ? n : 1), '\0');
  if (n > 1) WideCharToMultiByte(CP_UTF8, 0, w, -1, s.data(), n, nullptr, nullptr);
  s.resize(s.size() - 1);
  return s;
}
}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) return 100;
  std::vector<std::string> args;
  for (int i = 2; i < argc; ++i) args.push_back(utf8(argv[i]));
  lidward::win::WinProcessRunner runner;
  const lidward::RunResult r = runner.run(utf8(argv[1]), args, std::nullopt);
  return r.started ? r.exit_code : 101;
}
