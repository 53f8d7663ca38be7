#include "platform/fake/fake_secrets.h"

#include <cstdint>

namespace lidward {

namespace {
constexpr std::string_view kMagic = "FAKESEAL";
constexpr unsigned char kMask = 0xA5;

uint32_t fnv1a(std::string_view bytes) {
  uint32_t h = 2166136261u;
  for (char c : bytes) {
    h ^= static_cast<unsigned char>(c);
    h *= 16777619u;
  }
  return h;
}

void append_u32(std::string& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8)
    out.push_back(static_cast<char>((v >> shift) & 0xFF));
}
}  // namespace

Result<std::string> FakeSecretStore::seal(std::string_view plain) {
  if (failing_) return fail("secret store unavailable");
  std::string out(kMagic);
  for (char c : plain) out.push_back(static_cast<char>(static_cast<unsigned char>(c) ^ kMask));
  append_u32(out, fnv1a(plain));
  return out;
}

Result<std::string> FakeSecretStore::unseal(std::string_view sealed) {
  if (failing_) return fail("secret store unavailable");
  if (!sealed.starts_with(kMagic) || sealed.size() < kMagic.size() + 4) {
    return fail("not sealed by this store");
  }
  const std::string_view body = sealed.substr(kMagic.size(), sealed.size() - kMagic.size() - 4);
  std::string plain;
  plain.reserve(body.size());
  for (char c : body) plain.push_back(static_cast<char>(static_cast<unsigned char>(c) ^ kMask));
  std::string check;
  append_u32(check, fnv1a(plain));
  if (sealed.substr(sealed.size() - 4) != check) return fail("sealed data is damaged");
  return plain;
}

}  // namespace lidward
