/*
 * Checks that arguments survive being joined into one Windows command line and split apart again.
 * Fixed pairs pin the quoted forms first; the list of awkward arguments then goes through
 * build_command_line and back through CommandLineToArgvW, and last through a real child process
 * that reports what it received as hex.
 */
#include <windows.h>
#include <shellapi.h>

#include <gtest/gtest.h>

#include <sstream>

#include "child_path.h"
#include "platform/windows/win_adapters.h"

using namespace lidward;
using namespace lidward::win;

namespace {

// Arguments that a naive join would split, merge or alter.
const std::vector<std::string> kTricky = {
    "plain",
    "with space",
    "",
    "tab\there",
    "quote\"inside",
    "\"",
    "trailing\\",
    "trailing space\\",
    "two\\\\",
    "back\\\"quote",
    "C:\\Program Files\\Python311\\python.exe",
    "中文 路径\\照片.jpg",
    "  leading and trailing  ",
    "a\\\\\"b c\"\\",
    "new\nline",
};

TEST(Quoting, KnownForms) {
  struct Case {
    // In the last pair, a\"b, the backslash stands before a quote, so it is doubled and the quote
    // gets one of its own: three in a row. In "a b\" the final backslash is doubled because the
    // added closing quote follows it.
    std::wstring in, out;
  } cases[] = {
      {L"plain", L"plain"},
      {L"", L"\"\""},
      {L"a b", L"\"a b\""},
      {L"a\"b", L"\"a\\\"b\""},
      {L"a\\b", L"a\\b"},  // backslashes not before a quote stay single
      {L"a b\\", L"\"a b\\\\\""},
      {L"a\\\"b", L"\"a\\\\\\\"b\""},
  };
  for (const auto& c : cases) EXPECT_EQ(quote_argument(c.in), c.out);
  EXPECT_EQ(quote_program(L"python"), L"python");
  EXPECT_EQ(quote_program(L"C:\\Program Files\\x.exe"), L"\"C:\\Program Files\\x.exe\"");
}

TEST(Quoting, CommandLineToArgvGivesEveryArgumentBack) {
  std::vector<std::wstring> wide;
  for (const auto& a : kTricky) wide.push_back(widen(a));
  const std::wstring line = build_command_line(L"C:\\Some Folder\\prog.exe", wide);
  int n = 0;
  wchar_t** argv = CommandLineToArgvW(line.c_str(), &n);
  ASSERT_NE(argv, nullptr);
  // One more than the list, because argv[0] is the program.
  ASSERT_EQ(n, static_cast<int>(kTricky.size()) + 1);
  EXPECT_EQ(std::wstring(argv[0]), L"C:\\Some Folder\\prog.exe");
  for (size_t i = 0; i < kTricky.size(); ++i) {
    EXPECT_EQ(utf8_of(argv[i + 1]), kTricky[i]) << "argument " << i;
  }
  // CommandLineToArgvW returns the array and its strings as one block, so a single LocalFree
  // releases both.
  LocalFree(argv);
}

TEST(Quoting, RealChildReceivesEveryArgumentUnchanged) {
  std::vector<std::string> args = {"argv"};
  args.insert(args.end(), kTricky.begin(), kTricky.end());
  WinProcessRunner runner;
  RunResult r = runner.run(test_child_path(), args, std::chrono::seconds(60));
  ASSERT_TRUE(r.started) << r.start_error;
  ASSERT_EQ(r.exit_code, 0) << r.err;

  std::string expected;
  // The child prints the list once per parser, each under a heading with the count. Hex keeps the
  // newline argument on one output line.
  for (const char* parser : {"crt", "shell"}) {
    expected += std::string(parser) + " " + std::to_string(kTricky.size()) + "\r\n";
    for (const auto& a : kTricky) expected += hex_of(a) + "\r\n";
  }
  // The child's C runtime writes text mode; accept either line ending.
  std::string out = r.out;
  if (out.find("\r\n") == std::string::npos) {
    std::string crlf;
    for (char c : out) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    out = crlf;
  }
  EXPECT_EQ(out, expected);
}

}  // namespace
