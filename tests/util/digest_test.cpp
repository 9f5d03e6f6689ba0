/*
 * Checks the digests against fixed values, hashing in pieces against hashing at once, and the form
 * of random UUIDs.
 */
#include "util/digest.hpp"

#include <gtest/gtest.h>

#include "util/random.hpp"

namespace corvella {
namespace {

TEST(Digest, KnownVectors) {
  EXPECT_EQ(fnv1a64_hex(""), "cbf29ce484222325");
  EXPECT_EQ(fnv1a64_hex("a"), "af63dc4c8601ec8c");
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(md5_hex(""), "d41d8cd98f00b204e9800998ecf8427e");
  Sha256 incremental;
  incremental.update("a");
  incremental.update("bc");
  EXPECT_EQ(incremental.finish(), sha256("abc"));
}

TEST(Uuid, IsVersionFourLowerCase) {
  for (int i = 0; i < 100; ++i) {
    std::string id = uuid_v4();
    ASSERT_TRUE(is_uuid(id)) << id;
    // In the 8-4-4-4-12 layout, index 14 is the version digit and index 19 carries the variant,
    // whose top bits 10 allow only 8, 9, a or b.
    EXPECT_EQ(id[14], '4');
    EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos) << id;
    for (char c : id) EXPECT_FALSE(c >= 'A' && c <= 'F');
  }
  EXPECT_NE(uuid_v4(), uuid_v4());
}

} // namespace
} // namespace corvella
