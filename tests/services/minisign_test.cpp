// The update signature check: minisign's prehashed Ed25519 signatures, made here with libsodium.

#include <gtest/gtest.h>

#include "support/minisign_signer.hpp"
#include "update/minisign.hpp"

namespace corvella::update {
namespace {

using Signer = test::MinisignSigner;

TEST(Minisign, AcceptsOnlyTheSignedFileUnderTheConfiguredKey) {
  const Signer signer;
  const std::string file("the new program\x00\x01 bytes", 23);
  const std::string signature = signer.sign(file);
  EXPECT_TRUE(verify_minisign(signer.public_key(), signature, file));

  std::string changed = file;
  changed[3] ^= 1;
  struct Case {
    const char* name;
    std::string key;
    std::string signature;
    std::string message;
  };
  Signer other;
  other.key_id = "ABCDEFGH";
  std::string moved_comment = signature;
  moved_comment.replace(moved_comment.find("timestamp:1"), 11, "timestamp:2");
  Signer same_id_other_key;
  same_id_other_key.key_id = signer.key_id;
  const std::vector<Case> refused{
      {"changed file", signer.public_key(), signature, changed},
      {"other key", other.public_key(), signature, file},
      {"same key id, other key", same_id_other_key.public_key(), signature, file},
      {"legacy unhashed form", signer.public_key(), signer.sign(file, "Ed"), file},
      {"changed trusted comment", signer.public_key(), moved_comment, file},
      {"empty signature", signer.public_key(), "", file},
      {"not a key", "abc", signature, file},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(verify_minisign(c.key, c.signature, c.message));
  }
}

TEST(Minisign, AnAcceptedSignatureAnswersItsTrustedCommentAndItsFields) {
  const Signer signer;
  const std::string file = "release bytes";
  const std::string comment = "timestamp:1700000000\tfile:corvella-1.2.3-linux-x86_64.tar.gz\tversion:1.2.3";
  const auto verified = verify_minisign(signer.public_key(), signer.sign(file, "ED", comment), file);
  ASSERT_TRUE(verified) << verified.error().message;
  EXPECT_EQ(*verified, comment);

  const std::map<std::string, std::string, std::less<>> expected{
      {"timestamp", "1700000000"}, {"file", "corvella-1.2.3-linux-x86_64.tar.gz"}, {"version", "1.2.3"}};
  EXPECT_EQ(trusted_comment_fields(*verified), expected);
  // Blanks separate too; words without a colon are passed over; the first word of a key counts.
  const std::map<std::string, std::string, std::less<>> first{{"version", "1.0.0"}, {"file", "a:b"}};
  EXPECT_EQ(trusted_comment_fields("  hashed version:1.0.0  file:a:b version:9.9.9 :x"), first);
}

} // namespace
} // namespace corvella::update
