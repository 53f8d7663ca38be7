// The environments of the page process and of the processes it starts: what the resident adds
// for the page process, what of that its children lose, their preload lists, the font rules.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness/temp_home.h"
#include "shell/gtk/page_environment.h"

namespace lidward::shell::page_env {
namespace {

using test::TempDir;
using test::write_bytes;

// Must match what for_page_process adds, character for character; the tests use it both as the
// expected addition and as the entry that for_child takes away again.
constexpr const char* kNoVendor =
    "__EGL_VENDOR_LIBRARY_FILENAMES=/nonexistent/lidward-page-draws-without-gl.json";

// Whole lists are compared, so order counts: the resident's entries come first, then the font
// file, theme and vendor file. Naming vendor directories is enough to keep our vendor file out,
// though that is a different variable.
TEST(PageEnvironment, ThePageProcessGetsItsOwnSettingsUnlessTheUserChoseOthers) {
  const struct {
    const char* name;
    Environment resident;
    std::string fonts;
    Environment page;
  } cases[] = {
      {"nothing chosen",
       {"HOME=/h"},
       "/p/share/lidward/page-fonts.conf",
       {"HOME=/h", "FONTCONFIG_FILE=/p/share/lidward/page-fonts.conf", "GTK_THEME=LidwardStarting",
        kNoVendor}},
      {"a theme and GL vendors named, no font rules",
       {"GTK_THEME=Adwaita:dark", "__EGL_VENDOR_LIBRARY_DIRS=/v"},
       "",
       {"GTK_THEME=Adwaita:dark", "__EGL_VENDOR_LIBRARY_DIRS=/v"}},
      {"one vendor file named",
       {"__EGL_VENDOR_LIBRARY_FILENAMES=/v/10_nvidia.json"},
       "",
       {"__EGL_VENDOR_LIBRARY_FILENAMES=/v/10_nvidia.json", "GTK_THEME=LidwardStarting"}},
  };
  for (const auto& c : cases) EXPECT_EQ(for_page_process(c.resident, c.fonts), c.page) << c.name;
}

TEST(PageEnvironment, ItsChildrenLoseWhatWasForItAloneAndGetTheirPreloadsFirst) {
  const struct {
    const char* name;
    Environment page;
    std::vector<std::string> preload;
    Environment child;
  } cases[] = {
      {"ours go, the font rules stay",
       {"FONTCONFIG_FILE=/f.conf", "GTK_THEME=LidwardStarting", kNoVendor},
       {},
       {"FONTCONFIG_FILE=/f.conf"}},
      {"the user's stay",
       {"GTK_THEME=Adwaita", "__EGL_VENDOR_LIBRARY_FILENAMES=/v/50_mesa.json"},
       {},
       {"GTK_THEME=Adwaita", "__EGL_VENDOR_LIBRARY_FILENAMES=/v/50_mesa.json"}},
      {"a preload list of its own",
       {"HOME=/h"},
       {"libLLVM-15.so.1", "/l/libflite.so.1"},
       {"HOME=/h", "LD_PRELOAD=libLLVM-15.so.1 /l/libflite.so.1"}},
      {"the one there follows, each library once",
       {"LD_PRELOAD=/t/shim.so:/l/libflite.so.1  /u/x.so"},
       {"/l/libflite.so.1"},
       {"LD_PRELOAD=/l/libflite.so.1 /t/shim.so /u/x.so"}},
      {"an empty one goes", {"LD_PRELOAD="}, {}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(for_child(c.page, c.preload), c.child) << c.name;
}

TEST(PageEnvironment, FontRulesOnlyOverTheMachinesOwnConfiguration) {
  TempDir dir;
  const auto program_dir = dir.path() / "bin";
  // The rules are found from the program's folder, one level up and then under share, as in an
  // installed tree.
  const auto rules = dir.path() / "share" / "lidward" / "page-fonts.conf";
  const std::string fonts = (dir.path() / "fonts").string();
  write_bytes(dir.path() / "fonts" / "fonts.conf", "<fontconfig/>");
  const std::string elsewhere = (dir.path() / "elsewhere").string();
  // The folder exists but holds no fonts.conf, so the second case turns on the missing file and
  // not on a missing folder.
  std::filesystem::create_directories(elsewhere);
  // Without the rules beside the program, none.
  EXPECT_EQ(font_rules({"FONTCONFIG_PATH=" + fonts}, program_dir), "");
  // Written only now, so that the check above sees a usable system configuration with no rules to
  // go with it.
  write_bytes(rules, "<fontconfig/>");
  // The last case has the same search path that succeeds in the first, so FONTCONFIG_FILE alone
  // makes the difference.
  const struct {
    const char* name;
    Environment env;
    bool rules;
  } cases[] = {
      {"found in the search path", {"FONTCONFIG_PATH=" + elsewhere + ":" + fonts}, true},
      {"not in the search path", {"FONTCONFIG_PATH=" + elsewhere}, false},
      {"a configuration of the user's",
       {"FONTCONFIG_PATH=" + fonts, "FONTCONFIG_FILE=/my.conf"},
       false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(font_rules(c.env, program_dir), c.rules ? rules.string() : "") << c.name;
  }
}

TEST(PageEnvironment, ReadsAndChangesAListAsEnvironDoes) {
  // A and AB share a beginning, so a lookup or removal that compared only the first letters would
  // hit the wrong entry.
  Environment env{"A=1", "AB=2", "C="};
  EXPECT_EQ(get(env, "A"), "1");
  // A variable set to nothing is still present and gives an empty text; one that is absent gives
  // nullopt.
  EXPECT_EQ(get(env, "C"), "");
  EXPECT_EQ(get(env, "B"), std::nullopt);
  set(env, "A", "x=y");
  set(env, "D", "4");
  unset(env, "AB");
  // A keeps its place and its value keeps the second equals sign, since only the first one ends
  // the name. D, being new, goes to the end.
  EXPECT_EQ(env, (Environment{"A=x=y", "C=", "D=4"}));
  const char* path = std::getenv("PATH");
  // Stops here when PATH is unset, since the comparison below needs a real string.
  ASSERT_NE(path, nullptr);
  EXPECT_EQ(get(current(), "PATH"), path);
}

}  // namespace
}  // namespace lidward::shell::page_env
