// The owner-only access lists of our files and folders: the app data folder and its folders, the
// photos, the decoy screenshot and the outbox can be read by the user and SYSTEM alone.
//
// Wine shows every file as owned by the user running it (it keeps no owner of its own, and it
// ignores one that is set), so a folder of another owner cannot be made here: the refusal of one
// is left to the first run on Windows (data/windows/README.txt). Wine's SetSecurityInfo also adds
// the parent's inheritable entries to a protected list, so narrowing a folder that is already
// there is checked on Windows only, as is what a file made in a private folder inherits.
#include <aclapi.h>
#include <sddl.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "harness/temp_home.h"
#include "platform/windows/owner_only.h"
#include "support/files.h"
#include "support/native_file.h"
#include "support/paths.h"

using namespace lidward;
namespace fs = std::filesystem;

namespace {

bool under_wine() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

std::string sid_text(PSID sid) {
  wchar_t* text = nullptr;
  if (!ConvertSidToStringSidW(sid, &text)) return "?";
  std::string out(text, text + wcslen(text));  // SIDs are ASCII
  LocalFree(text);
  return out;
}

std::string user_sid() {
  Result<win::OwnerOnly> o = win::OwnerOnly::make(win::OwnerOnly::Kind::file);
  return o ? sid_text(o->user()) : "";
}

// Whom the object's access list lets in, sorted; "null" for a missing list.
std::vector<std::string> let_in(const fs::path& p) {
  std::wstring name = p.wstring();
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (GetNamedSecurityInfoW(name.data(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                            nullptr, &dacl, nullptr, &sd) != ERROR_SUCCESS) {
    return {"unreadable"};
  }
  std::vector<std::string> sids;
  if (!dacl) sids.push_back("null");
  for (DWORD i = 0; dacl && i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    if (GetAce(dacl, i, &ace) &&
        static_cast<ACE_HEADER*>(ace)->AceType == ACCESS_ALLOWED_ACE_TYPE) {
      sids.push_back(sid_text(&static_cast<ACCESS_ALLOWED_ACE*>(ace)->SidStart));
    }
  }
  LocalFree(sd);
  std::sort(sids.begin(), sids.end());
  sids.erase(std::unique(sids.begin(), sids.end()), sids.end());
  return sids;
}

std::vector<std::string> owner_and_system() {
  std::vector<std::string> v = {user_sid(), "S-1-5-18"};
  std::sort(v.begin(), v.end());
  return v;
}

TEST(OwnerOnly, OurFilesAndFoldersLetInTheUserAndSystemAlone) {
  test::TempDir dir;
  const fs::path shared = dir.path() / "shared 照片";
  ASSERT_TRUE(create_dirs(shared));
  // What any program makes there: the test can see a wider list.
  ASSERT_TRUE(write_file(shared / "anyone.txt", "x"));
  ASSERT_NE(let_in(shared / "anyone.txt"), owner_and_system());

  const fs::path app = dir.path() / "appdata" / "lidward";
  ASSERT_TRUE(make_private_dir(app));
  ASSERT_TRUE(make_private_dir(app)) << "a folder of ours is used again";
  const fs::path outbox = app / "outbox";
  ASSERT_TRUE(make_private_dir(outbox));
  ASSERT_TRUE(write_file(app / "debug.log", "inherits"));
  ASSERT_TRUE(write_private_file(app / "decoy_screenshot.bmp", "BM"));
  ASSERT_TRUE(write_file_atomic(outbox / "1.json", "{}", /*owner_only=*/true));
  Result<bool> photo = place_new_file(shared / "intruder_20250101_120000.jpg", "\xff\xd8");
  ASSERT_TRUE(photo && *photo);
  for (const fs::path& p : {app, outbox, app / "decoy_screenshot.bmp", outbox / "1.json",
                            shared / "intruder_20250101_120000.jpg"}) {
    EXPECT_EQ(let_in(p), owner_and_system()) << from_path(p);
  }
  // Wine gives a new file the list of its Unix mode, not the one its folder hands down.
  if (!under_wine()) {
    EXPECT_EQ(let_in(app / "debug.log"), owner_and_system());
  }
}

// The log is appended only to a regular file of ours, made owner-only; a folder at its name (a
// link or a pipe cannot be made here under Wine) is refused and left as it is.
TEST(OwnerOnly, TheLogGoesIntoAnOwnerOnlyFileAndNowhereElse) {
  test::TempDir dir;
  const fs::path log = dir.path() / "debug.log";
  ASSERT_TRUE(native::append_to_own_file(log, "one\n"));
  ASSERT_TRUE(native::append_to_own_file(log, "two\n"));
  EXPECT_EQ(let_in(log), owner_and_system());
  Result<std::string> text = read_file(log);
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(*text, "one\ntwo\n");

  const fs::path folder = dir.path() / "folder.log";
  ASSERT_TRUE(create_dirs(folder));
  Result<void> r = native::append_to_own_file(folder, "x\n");
  ASSERT_FALSE(r);
  EXPECT_TRUE(fs::is_directory(folder));
}

TEST(OwnerOnly, OnlyARealFolderIsTakenAsOurs) {
  test::TempDir dir;
  ASSERT_TRUE(write_file(dir.path() / "a-file", "x"));
  Result<void> r = make_private_dir(dir.path() / "a-file");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "not a private folder: " + from_path(dir.path() / "a-file"));

  // A folder of ours that lets others in stays ours, narrowed where the system allows it.
  const fs::path wide = dir.path() / "wide";
  ASSERT_TRUE(create_dirs(wide));
  ASSERT_TRUE(make_private_dir(wide));
  if (!under_wine()) {
    EXPECT_EQ(let_in(wide), owner_and_system());
  }
}

TEST(OwnerOnly, AccessListsJudgedByWhomTheyLetIn) {
  Result<win::OwnerOnly> o = win::OwnerOnly::make(win::OwnerOnly::Kind::folder);
  ASSERT_TRUE(o);
  BYTE everyone[SECURITY_MAX_SID_SIZE];
  BYTE admins[SECURITY_MAX_SID_SIZE];
  DWORD size = sizeof everyone;
  ASSERT_TRUE(CreateWellKnownSid(WinWorldSid, nullptr, everyone, &size));
  size = sizeof admins;
  ASSERT_TRUE(CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, admins, &size));
  struct Entry {
    bool allow;
    PSID sid;
  };
  struct Case {
    const char* name;
    std::vector<Entry> entries;
    bool owner_only;
  };
  const Case cases[] = {
      {"user and SYSTEM", {{true, o->user()}, {true, o->system()}}, true},
      {"the user alone", {{true, o->user()}}, true},
      {"nobody", {}, true},
      {"everyone denied", {{true, o->user()}, {false, everyone}}, true},
      {"everyone let in", {{true, o->user()}, {true, everyone}}, false},
      {"administrators", {{true, o->user()}, {true, o->system()}, {true, admins}}, false},
  };
  for (const Case& c : cases) {
    alignas(DWORD) BYTE buffer[1024];
    auto* acl = reinterpret_cast<PACL>(buffer);
    ASSERT_TRUE(InitializeAcl(acl, sizeof buffer, ACL_REVISION));
    for (const Entry& e : c.entries) {
      ASSERT_TRUE(e.allow ? AddAccessAllowedAce(acl, ACL_REVISION, FILE_ALL_ACCESS, e.sid)
                          : AddAccessDeniedAce(acl, ACL_REVISION, FILE_ALL_ACCESS, e.sid));
    }
    EXPECT_EQ(win::lets_in_only(acl, o->user(), o->system()), c.owner_only) << c.name;
  }
  EXPECT_FALSE(win::lets_in_only(nullptr, o->user(), o->system())) << "no list lets in everyone";
}

}  // namespace
