#include <windows.h>
#include <dpapi.h>

#include "platform/windows/win_adapters.h"
#include "support/os_error.h"

namespace lidward::win {

namespace {
// Binds the blobs to this program: another program of the same user cannot unseal them by
// calling DPAPI without knowing it.
constexpr char kEntropy[] = "lidward local secret";

DATA_BLOB blob_of(std::string_view bytes) {
  DATA_BLOB b{};
  b.cbData = static_cast<DWORD>(bytes.size());
  b.pbData = reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data()));
  return b;
}

std::string take(DATA_BLOB& out) {
  std::string bytes(reinterpret_cast<const char*>(out.pbData), out.cbData);
  SecureZeroMemory(out.pbData, out.cbData);
  LocalFree(out.pbData);
  return bytes;
}
}  // namespace

Result<std::string> DpapiSecretStore::seal(std::string_view plain) {
  if (plain.size() > 0x7fffffffu) return fail("secret too long to protect");
  DATA_BLOB in = blob_of(plain);
  DATA_BLOB entropy = blob_of(std::string_view(kEntropy, sizeof kEntropy - 1));
  DATA_BLOB out{};
  if (!CryptProtectData(&in, L"lidward", &entropy, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                        &out)) {
    return fail("cannot protect the secret: " + last_os_error_text());
  }
  return take(out);
}

Result<std::string> DpapiSecretStore::unseal(std::string_view sealed) {
  if (sealed.empty() || sealed.size() > 0x7fffffffu) {
    return fail("cannot unprotect the stored secret: not a protected blob");
  }
  DATA_BLOB in = blob_of(sealed);
  DATA_BLOB entropy = blob_of(std::string_view(kEntropy, sizeof kEntropy - 1));
  DATA_BLOB out{};
  if (!CryptUnprotectData(&in, nullptr, &entropy, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                          &out)) {
    // Tampered, truncated, or sealed by another user or machine.
    return fail("cannot unprotect the stored secret: " + last_os_error_text());
  }
  return take(out);
}

}  // namespace lidward::win
