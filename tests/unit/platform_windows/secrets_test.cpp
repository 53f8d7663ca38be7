/*
 * Seals secrets with DpapiSecretStore and unseals them again, then checks that damaged or foreign
 * blobs come back as an error and not as some other text.
 */
#include <gtest/gtest.h>

#include "platform/windows/win_adapters.h"

using namespace lidward;
using namespace lidward::win;

namespace {

TEST(DpapiSecretStore, RoundTrips) {
  DpapiSecretStore store;
  // The third value holds a NUL and a byte that is not UTF-8, so its length of 5 is given; a C
  // string would end at once.
  for (std::string plain : {std::string("1234"), std::string("密码 with spaces"),
                            std::string("\0bin\xff", 5), std::string(5000, 'x')}) {
    Result<std::string> sealed = store.seal(plain);
    ASSERT_TRUE(sealed.ok()) << sealed.error();
    EXPECT_EQ(sealed->find(plain), std::string::npos) << "stored in clear";
    Result<std::string> back = store.unseal(*sealed);
    ASSERT_TRUE(back.ok()) << back.error();
    EXPECT_EQ(*back, plain);
  }
}

TEST(DpapiSecretStore, TamperedBlobIsRefused) {
  DpapiSecretStore store;
  Result<std::string> sealed = store.seal("correct horse");
  ASSERT_TRUE(sealed.ok()) << sealed.error();
  std::string tampered = *sealed;
  // One flipped bit keeps the blob's length, so a length check alone would not notice it.
  tampered[tampered.size() - 20] = static_cast<char>(tampered[tampered.size() - 20] ^ 0x01);
  for (const std::string& bad : {tampered, sealed->substr(0, sealed->size() / 2),
                                 std::string("not a blob at all"), std::string()}) {
    Result<std::string> r = store.unseal(bad);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().rfind("cannot unprotect the stored secret: ", 0), 0u) << r.error();
  }
}

}  // namespace
