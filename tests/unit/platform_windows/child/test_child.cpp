// Test child for the process runner. Modes (first argument):
//   argv ARGS...     prints, per argument, the CRT's and CommandLineToArgvW's view as UTF-8 hex
//   exit N           exits with N
//   stderr TEXT      writes TEXT to standard error, exits 3
//   stdin            prints how many bytes standard input held
//   flood N          writes N bytes to each of standard output and standard error, interleaved
//   sleep MS         sleeps
//   spawn-sleep MS   starts "sleep MS" as a grandchild sharing the output pipes, then sleeps
//   spawn-exit MS    the same grandchild, then exits at once with 0
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {
std::string utf8(const wchar_t* w) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
  std::string s(static_cast<size_t>(n > 0 ? n : 1), '\0');
  if (n > 0) WideCharToMultiByte(CP_UTF8, 0, w, -1, s.data(), n, nullptr, nullptr);
  s.resize(s.size() - 1);
  return s;
}

std::string hex(const std::string& s) {
  static const char digits[] = "0123456789abcdef";
  std::string out = "[";
  for (unsigned char c : s) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out + "]";
}

void write_all(HANDLE h, const char* data, DWORD n) {
  DWORD done = 0;
  while (n > 0 && WriteFile(h, data, n, &done, nullptr) && done > 0) {
    data += done;
    n -= done;
  }
}
}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) return 100;
  const std::wstring mode = argv[1];
  if (mode == L"argv") {
    int n = 0;
    wchar_t** shell_argv = CommandLineToArgvW(GetCommandLineW(), &n);
    std::printf("crt %d\n", argc - 2);
    for (int i = 2; i < argc; ++i) std::printf("%s\n", hex(utf8(argv[i])).c_str());
    std::printf("shell %d\n", n - 2);
    for (int i = 2; i < n; ++i) std::printf("%s\n", hex(utf8(shell_argv[i])).c_str());
    LocalFree(shell_argv);
    return 0;
  }
  if (mode == L"exit" && argc > 2) return _wtoi(argv[2]);
  if (mode == L"stderr" && argc > 2) {
    const std::string text = utf8(argv[2]);
    write_all(GetStdHandle(STD_ERROR_HANDLE), text.data(), static_cast<DWORD>(text.size()));
    return 3;
  }
  if (mode == L"stdin") {
    char buf[256];
    DWORD got = 0;
    size_t total = 0;
    while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), buf, sizeof buf, &got, nullptr) && got > 0) {
      total += got;
    }
    std::printf("%zu\n", total);
    return 0;
  }
  if (mode == L"flood" && argc > 2) {
    const long total = _wtol(argv[2]);
    std::string chunk(4096, 'o');
    std::string echunk(4096, 'e');
    for (long done = 0; done < total; done += 4096) {
      const DWORD n = static_cast<DWORD>(total - done < 4096 ? total - done : 4096);
      write_all(GetStdHandle(STD_OUTPUT_HANDLE), chunk.data(), n);
      write_all(GetStdHandle(STD_ERROR_HANDLE), echunk.data(), n);
    }
    return 0;
  }
  if (mode == L"sleep" && argc > 2) {
    Sleep(static_cast<DWORD>(_wtoi(argv[2])));
    return 0;
  }
  if ((mode == L"spawn-sleep" || mode == L"spawn-exit") && argc > 2) {
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring line = L"\"" + std::wstring(self) + L"\" sleep " + argv[2];
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    si.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si,
                        &pi)) {
      return 101;
    }
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    if (mode == L"spawn-sleep") Sleep(static_cast<DWORD>(_wtoi(argv[2])));
    return 0;
  }
  return 100;
}
