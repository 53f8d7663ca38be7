#pragma once
// Files and folders only their user may read, as 0600 files and 0700 folders are on POSIX: an
// access list that lets in the current user and SYSTEM alone, protected from what the parent
// folder hands down. Compiled into the core with the file primitive that uses it.
#include <windows.h>

#include <memory>
#include <string>

#include "support/result.h"

namespace lidward::win {

// The owner-only security descriptor, ready for CreateFileW and CreateDirectoryW. A folder's
// entries are inherited by what is made inside it; the owner is the current user.
class OwnerOnly {
 public:
  enum class Kind { file, folder };
  static Result<OwnerOnly> make(Kind kind);

  SECURITY_ATTRIBUTES* attributes() { return &parts_->attributes; }
  PACL acl() const { return reinterpret_cast<PACL>(parts_->acl); }
  PSID user() const { return reinterpret_cast<PSID>(parts_->user); }
  PSID system() const { return reinterpret_cast<PSID>(parts_->system); }

 private:
  // In one block that never moves: the descriptor points into it.
  struct Parts {
    alignas(DWORD) BYTE user[SECURITY_MAX_SID_SIZE];
    alignas(DWORD) BYTE system[SECURITY_MAX_SID_SIZE];
    alignas(DWORD) BYTE acl[sizeof(ACL) + 2 * (sizeof(ACCESS_ALLOWED_ACE) + SECURITY_MAX_SID_SIZE)];
    SECURITY_DESCRIPTOR descriptor;
    SECURITY_ATTRIBUTES attributes;
  };
  std::unique_ptr<Parts> parts_;
};

// Whether the access list lets in no one but `user` and SYSTEM (denials are allowed). A missing
// list, which lets in everyone, is not.
bool lets_in_only(const ACL* dacl, PSID user, PSID system);

// For a folder of ours that is already there, opened with READ_CONTROL | WRITE_DAC: fails with
// `refusal` when its owner is someone else, and gives it the owner-only list when it lets
// anyone else in.
Result<void> keep_owner_only(HANDLE folder, const std::string& refusal);

}  // namespace lidward::win
