// What a typed photo folder means, for both ways of writing folders.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "support/folder_rule.h"

namespace lidward {
namespace {

const FolderStyle kLinux{"/home/owner", '/', false};
const FolderStyle kWindows{"C:\\Users\\owner", '\\', true};
constexpr const char* kDefault = "/home/owner/Pictures/Lidward/";

struct Case {
  const FolderStyle* style;
  const char* typed;
  std::optional<std::string> folder;  // nullopt: refused
};

const Case kCases[] = {
    {&kLinux, "/srv/photos", "/srv/photos/"},
    {&kLinux, "  /srv/照片/ \n", "/srv/照片/"},
    {&kLinux, "~", "/home/owner/"},
    {&kLinux, "~/", "/home/owner/"},
    {&kLinux, "~/photos", "/home/owner/photos/"},
    {&kLinux, " ~/照片/入侵 ", "/home/owner/照片/入侵/"},
    {&kLinux, "", kDefault},
    {&kLinux, "   ", kDefault},
    {&kLinux, "photos", std::nullopt},
    {&kLinux, "./photos", std::nullopt},
    {&kLinux, "../photos", std::nullopt},
    {&kLinux, "~owner/photos", std::nullopt},
    {&kLinux, "E:\\", std::nullopt},  // the old Windows default, a file name here
    {&kWindows, "D:\\photos", "D:\\photos\\"},
    {&kWindows, "d:/photos/", "d:/photos/"},
    {&kWindows, "\\\\nas\\share\\照片", "\\\\nas\\share\\照片\\"},
    {&kWindows, "~\\Pictures", "C:\\Users\\owner\\Pictures\\"},
    {&kWindows, "~/Pictures", "C:\\Users\\owner/Pictures\\"},
    {&kWindows, "E:\\", "E:\\"},
    {&kWindows, "photos", std::nullopt},
    {&kWindows, "D:photos", std::nullopt},  // relative to D:'s current folder
    {&kWindows, "\\photos", std::nullopt},  // on whichever drive is current
    {&kWindows, "/photos", std::nullopt},
};

TEST(FolderRule, ResolvesWhatTheOwnerMeant) {
  for (const Case& c : kCases) {
    const Result<std::string> r = resolve_folder(c.typed, *c.style, kDefault);
    if (c.folder) {
      EXPECT_TRUE(r) << c.typed << ": " << (r ? "" : r.error());
      if (r) {
        EXPECT_EQ(*r, *c.folder) << c.typed;
      }
    } else {
      EXPECT_FALSE(r) << c.typed << " -> " << (r ? *r : "");
    }
  }
}

// A refusal says why in the owner's words, names what was typed and shows a way that works.
TEST(FolderRule, RefusalsSayWhatToWrite) {
  const struct {
    const FolderStyle* style;
    const char* typed;
    const char* says;
  } refusals[] = {
      {&kLinux, "photos", "“photos”是相对路径"},
      {&kLinux, "~owner/x", "~owner"},
      {&kWindows, "photos", "D:\\照片\\"},
  };
  for (const auto& r : refusals) {
    const Result<std::string> got = resolve_folder(r.typed, *r.style, kDefault);
    ASSERT_FALSE(got) << r.typed;
    EXPECT_NE(got.error().find(r.says), std::string::npos) << got.error();
    EXPECT_NE(got.error().find("完整的文件夹路径"), std::string::npos) << got.error();
  }
  const FolderStyle homeless{"", '/', false};
  const Result<std::string> got = resolve_folder("~/photos", homeless, kDefault);
  ASSERT_FALSE(got);
  EXPECT_NE(got.error().find("找不到主文件夹"), std::string::npos) << got.error();
}

}  // namespace
}  // namespace lidward
