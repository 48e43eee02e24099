// The minisign check against signatures that the minisign program itself makes.
#include <gtest/gtest.h>

#include "core/update/internal.hpp"
#include "release_kit.hpp"
#include "support/support.hpp"

namespace vellomar::update {
namespace {

using namespace std::string_literals;

// Puts real signatures through verify_signature and damaged key settings through parse_public_key,
// and checks the reason given for each refusal. Two key pairs are made once for the suite and
// shared through static pointers: ours is the key that the checks are given, theirs supplies a
// well-formed signature from a different key. Both live in subfolders of one temporary folder
// whose files some tests read, so the folder is created before the keys and deleted after them.
class Signatures : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir = new test::TempDir;
    ours = new test::SigningKey(test::make_signing_key(*dir / "ours"));
    theirs = new test::SigningKey(test::make_signing_key(*dir / "theirs"));
  }
  static void TearDownTestSuite() {
    delete ours;
    delete theirs;
    delete dir;
  }
  // Dereferences the parse result without checking it, so it relies on ours->setting being a
  // usable key; the last test of this suite checks that same setting with a newline added.
  static PublicKey key() { return *parse_public_key(ours->setting); }

  static inline test::TempDir* dir = nullptr;
  static inline test::SigningKey* ours = nullptr;
  static inline test::SigningKey* theirs = nullptr;
  // The s suffix keeps the literal's full length, 25 bytes with the zero among them. Built from a
  // plain literal, the string would end after the 13 bytes of "release bytes".
  const std::string archive = "release bytes\0with a zero"s;
};

TEST_F(Signatures, BothSignatureFormsOfOurKeyAreAccepted) {
  for (auto form : {test::SigForm::Prehashed, test::SigForm::Legacy}) {
    auto checked = verify_signature(key(), test::sign(*ours, archive, form), archive);
    EXPECT_TRUE(checked) << checked.error();
  }
}

TEST_F(Signatures, ASignatureThatDoesNotFitIsRefusedWithItsReason) {
  std::string good = test::sign(*ours, archive);
  struct Case {
    std::string name, signature, bytes, error;
  } cases[] = {
      {"another key", test::sign(*theirs, archive), archive, "the signature was made with another key"},
      {"tampered archive", good, archive + "x", "the signature doesn’t match the downloaded archive"},
      {"one byte changed", good, "Release bytes\0with a zero"s, "the signature doesn’t match the downloaded archive"},
      {"legacy over other bytes", test::sign(*ours, "other", test::SigForm::Legacy), archive,
       "the signature doesn’t match the downloaded archive"},
      {"not Base64", "%%%", archive, "the signature isn’t Base64 text"},
      {"not a signature file", test::base64("hello\n"), archive, "the signature isn’t a minisign signature file"},
      {"empty", "", archive, "the signature isn’t a minisign signature file"},
  };
  for (const auto& c : cases) {
    auto checked = verify_signature(key(), c.signature, c.bytes);
    ASSERT_FALSE(checked) << c.name;
    // Only the beginning is compared, so an error may go on with more detail after the expected
    // words.
    EXPECT_TRUE(checked.error().starts_with(c.error)) << c.name << ": " << checked.error();
  }
}

TEST_F(Signatures, AChangedTrustedCommentIsRefused) {
  // The same signature line with another trusted comment: the global signature no longer fits.
  fs::path sig = *dir / "ours/signed.minisig";
  // The returned signature is dropped: the test needs the signed.minisig file that this call
  // leaves in the key's folder.
  test::sign(*ours, archive, test::SigForm::Prehashed, "version 0.2.0");
  std::string text = test::read_file(sig);
  auto at = text.find("version 0.2.0");
  ASSERT_NE(at, std::string::npos);
  // Both texts are 13 characters long, so nothing but the comment's words changes in the file.
  text.replace(at, 13, "version 9.9.9");
  auto checked = verify_signature(key(), test::base64(text), archive);
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error(), "the signature’s trusted comment doesn’t match it");
}

TEST_F(Signatures, TheKeySettingMustBeAMinisignPublicKeyFile) {
  std::string pub = test::read_file(*dir / "ours/key.pub");
  // Drops the comment line and keeps the key line as it stands, without the outer Base64 layer
  // that a setting has around the whole file.
  std::string key_line = pub.substr(pub.find('\n') + 1);
  struct Case {
    std::string name, setting, error;
  } cases[] = {
      {"empty", "", "it is empty"},
      {"blank", "  \n", "it is empty"},
      {"not Base64", "not base64!", "it isn’t Base64 text"},
      {"the bare key line", key_line, "it isn’t a minisign public-key file"},
      {"one line", test::base64("untrusted comment: x\n"), "it isn’t a minisign public-key file"},
      {"a short key", test::base64("untrusted comment: x\n" + test::base64("Edabc") + "\n"),
       "it isn’t an Ed25519 minisign key"},
  };
  for (const auto& c : cases) {
    auto parsed = parse_public_key(c.setting);
    ASSERT_FALSE(parsed) << c.name;
    EXPECT_EQ(parsed.error(), c.error) << c.name;
  }
  EXPECT_TRUE(parse_public_key(ours->setting + "\n"));
}

}  // namespace
}  // namespace vellomar::update
