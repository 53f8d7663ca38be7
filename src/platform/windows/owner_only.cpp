#include "platform/windows/owner_only.h"

#include <aclapi.h>

#include <system_error>

#include "support/os_error.h"

namespace lidward::win {

namespace {

Error os_failure(DWORD code) {
  return fail(os_error_text(std::error_code(static_cast<int>(code), std::system_category())));
}

}  // namespace

Result<OwnerOnly> OwnerOnly::make(Kind kind) {
  OwnerOnly made;
  made.parts_ = std::make_unique<Parts>();
  Parts& p = *made.parts_;

  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
    return fail(last_os_error_text());
  alignas(TOKEN_USER) BYTE user[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
  DWORD size = 0;
  const BOOL got = GetTokenInformation(token, TokenUser, user, sizeof user, &size);
  const DWORD error = GetLastError();
  CloseHandle(token);
  if (!got) return os_failure(error);
  if (!CopySid(sizeof p.user, p.user, reinterpret_cast<TOKEN_USER*>(user)->User.Sid)) {
    return fail(last_os_error_text());
  }
  DWORD system_size = sizeof p.system;
  if (!CreateWellKnownSid(WinLocalSystemSid, nullptr, p.system, &system_size)) {
    return fail(last_os_error_text());
  }

  const DWORD inherit = kind == Kind::folder ? OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE : 0;
  auto* acl = reinterpret_cast<PACL>(p.acl);
  // The owner is named: an elevated process would otherwise give the file to Administrators, and
  // the owner check would refuse it to the same user later.
  if (!InitializeAcl(acl, sizeof p.acl, ACL_REVISION) ||
      !AddAccessAllowedAceEx(acl, ACL_REVISION, inherit, FILE_ALL_ACCESS, p.user) ||
      !AddAccessAllowedAceEx(acl, ACL_REVISION, inherit, FILE_ALL_ACCESS, p.system) ||
      !InitializeSecurityDescriptor(&p.descriptor, SECURITY_DESCRIPTOR_REVISION) ||
      !SetSecurityDescriptorOwner(&p.descriptor, p.user, FALSE) ||
      !SetSecurityDescriptorDacl(&p.descriptor, TRUE, acl, FALSE) ||
      !SetSecurityDescriptorControl(&p.descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED)) {
    return fail(last_os_error_text());
  }
  p.attributes = SECURITY_ATTRIBUTES{sizeof(SECURITY_ATTRIBUTES), &p.descriptor, FALSE};
  return made;
}

bool lets_in_only(const ACL* dacl, PSID user, PSID system) {
  if (!dacl) return false;
  auto* list = const_cast<PACL>(dacl);
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    void* entry = nullptr;
    if (!GetAce(list, i, &entry)) return false;
    const auto* header = static_cast<const ACE_HEADER*>(entry);
    if (header->AceType == ACCESS_DENIED_ACE_TYPE) continue;
    // Object and callback entries grant by rules of their own: not owner-only as far as we know.
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) return false;
    PSID sid = &static_cast<ACCESS_ALLOWED_ACE*>(entry)->SidStart;
    if (!EqualSid(sid, user) && !EqualSid(sid, system)) return false;
  }
  return true;
}

Result<void> keep_owner_only(HANDLE folder, const std::string& refusal) {
  Result<OwnerOnly> wanted = OwnerOnly::make(OwnerOnly::Kind::folder);
  if (!wanted) return fail(wanted.error());
  PSID owner = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const DWORD read = GetSecurityInfo(folder, SE_FILE_OBJECT,
                                     OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner,
                                     nullptr, &dacl, nullptr, &descriptor);
  if (read != ERROR_SUCCESS) return os_failure(read);
  const bool ours = owner && EqualSid(owner, wanted->user());
  const bool narrow = lets_in_only(dacl, wanted->user(), wanted->system());
  LocalFree(descriptor);
  if (!ours) return fail(refusal);
  if (narrow) return success();
  // Protected: the parent's inheritable entries stay out. Windows hands the new entries down to
  // what is inside.
  const DWORD set = SetSecurityInfo(folder, SE_FILE_OBJECT,
                                    DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                    nullptr, nullptr, wanted->acl(), nullptr);
  if (set != ERROR_SUCCESS) return os_failure(set);
  return success();
}

}  // namespace lidward::win
