#include "install/package_signature.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// A P-256 key pair as openssl writes it (SEC1 and PKCS#8), its public key,
// and the DER signature `openssl dgst -sha256 -sign` made over "recorddata".
const char* const kSec1 =
    "-----BEGIN EC PRIVATE KEY-----\n"
    "MHcCAQEEIPBtvi0FchdxCHghYBK7rlJKbKw1HRzY3ZnmHjdyINTUoAoGCCqGSM49\n"
    "AwEHoUQDQgAEMYiE7IIUpT8fui5kNYv39ZnAh2yCZ1sCBF9rr3V+QAOl/RVUcIMR\n"
    "BIYF4IEOp3Mi67Fs5kznwCteR1xAnsln5Q==\n"
    "-----END EC PRIVATE KEY-----\n";
const char* const kPkcs8 =
    "-----BEGIN PRIVATE KEY-----\n"
    "MIGHAgEAMBMGByqGSM49AgEGCCqGSM49AwEHBG0wawIBAQQg8G2+LQVyF3EIeCFg\n"
    "EruuUkpsrDUdHNjdmeYeN3Ig1NShRANCAAQxiITsghSlPx+6LmQ1i/f1mcCHbIJn\n"
    "WwIEX2uvdX5AA6X9FVRwgxEEhgXggQ6ncyLrsWzmTOfAK15HXECeyWfl\n"
    "-----END PRIVATE KEY-----\n";
const char* const kPublic =
    "-----BEGIN PUBLIC KEY-----\n"
    "MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAEMYiE7IIUpT8fui5kNYv39ZnAh2yC\n"
    "Z1sCBF9rr3V+QAOl/RVUcIMRBIYF4IEOp3Mi67Fs5kznwCteR1xAnsln5Q==\n"
    "-----END PUBLIC KEY-----\n";
// `openssl pkey -pubin -outform DER | sha256sum`
const char* const kFingerprint = "3be551dd9e8a9e82db1910ea2fa052074d29b8c89a38b93942801c777b340c93";
const char* const kP384Public =
    "-----BEGIN PUBLIC KEY-----\n"
    "MHYwEAYHKoZIzj0CAQYFK4EEACIDYgAEUhx0414cokZzbimi9VBoZrLioozD3KUb\n"
    "SeAMhYCWJR264lOtQXx6VyzrdKVZarA+PJywWUpkpYgFWHWDzICaiOWAoItAOOzu\n"
    "eQO0+rp6gP7cXQ238G5/I7Y2zFuyXrr9\n"
    "-----END PUBLIC KEY-----\n";
const unsigned char kOpensslSignature[] = {
    0x30, 0x45, 0x02, 0x20, 0x06, 0x5a, 0x58, 0x2e, 0x4c, 0xcd, 0x52, 0xcf, 0xe0, 0x2a, 0x3c,
    0xc2, 0xa3, 0xd0, 0x44, 0x54, 0xde, 0xfe, 0x9e, 0xec, 0xcd, 0xd8, 0x46, 0x75, 0x14, 0xbd,
    0x49, 0xd4, 0xb8, 0x6e, 0x59, 0x20, 0x02, 0x21, 0x00, 0xb1, 0xbb, 0xc4, 0x25, 0xa4, 0xbf,
    0x1c, 0x2e, 0x37, 0x03, 0xdb, 0xa3, 0xbb, 0x6c, 0xed, 0x9a, 0x73, 0xa3, 0x3c, 0x8d, 0xb4,
    0x3d, 0x67, 0x96, 0xe3, 0x36, 0x0e, 0x69, 0xe4, 0x72, 0xc2, 0x96};

std::string OpensslSignature() {
  return std::string(reinterpret_cast<const char*>(kOpensslSignature), sizeof kOpensslSignature);
}

class PackageSignatureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    directory_ =
        fs::temp_directory_path() /
        ("vorn-signature-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
         "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(directory_);
    std::string error;
    ASSERT_TRUE(ParsePublicKeys(kPublic, keys_, error)) << error;
    Write("data.bin", "data");
  }
  void TearDown() override { fs::remove_all(directory_); }

  std::string Path(const std::string& name) const { return (directory_ / name).string(); }
  void Write(const std::string& name, const std::string& bytes) const {
    std::ofstream(Path(name), std::ios::binary) << bytes;
  }
  const char* Check(const std::string& record = "record") const {
    return CheckPackageSignature(keys_, record, Path("data.bin"), Path("data.bin.sig"));
  }

  fs::path directory_;
  std::vector<TrustedKey> keys_;
};

TEST_F(PackageSignatureTest, AcceptsWhatOpensslSignedAndNamesTheKey) {
  Write("data.bin.sig", OpensslSignature());
  std::string signer;
  EXPECT_EQ(CheckPackageSignature(keys_, "record", Path("data.bin"), Path("data.bin.sig"), &signer),
            nullptr);
  EXPECT_EQ(signer, kFingerprint);
}

TEST_F(PackageSignatureTest, RefusesEveryOtherSignature) {
  std::string flipped = OpensslSignature();
  flipped[10] = static_cast<char>(flipped[10] ^ 1);
  struct Case {
    const char* what;
    bool writeSignature;
    std::string signature;
    std::string record;
    std::string data;
    const char* expected;
  } cases[] = {
      {"no signature file", false, "", "record", "data", kSignatureMissing},
      {"empty signature file", true, "", "record", "data", kNotSignedByTrustedKey},
      {"garbage", true, std::string(71, 'x'), "record", "data", kNotSignedByTrustedKey},
      {"one bit of r changed", true, flipped, "record", "data", kNotSignedByTrustedKey},
      {"a byte appended to the DER", true, OpensslSignature() + '\0', "record", "data",
       kNotSignedByTrustedKey},
      {"description changed by one byte", true, OpensslSignature(), "recorD", "data",
       kNotSignedByTrustedKey},
      {"data changed by one byte", true, OpensslSignature(), "record", "datA",
       kNotSignedByTrustedKey},
  };
  for (const Case& c : cases) {
    fs::remove(Path("data.bin.sig"));
    if (c.writeSignature) Write("data.bin.sig", c.signature);
    Write("data.bin", c.data);
    const char* result = Check(c.record);
    EXPECT_STREQ(result == nullptr ? "accepted" : result, c.expected) << c.what;
  }
}

TEST_F(PackageSignatureTest, AMissingDataFileIsNotSigned) {
  Write("data.bin.sig", OpensslSignature());
  fs::remove(Path("data.bin"));
  EXPECT_STREQ(Check(), kNotSignedByTrustedKey);
}

TEST(PackageKeys, ReadsEveryKeyOfAFileAndRefusesWhatIsNoP256Key) {
  std::vector<TrustedKey> keys;
  std::string error;
  ASSERT_TRUE(ParsePublicKeys(std::string("comment\n") + kPublic + kPublic, keys, error)) << error;
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_EQ(keys[0].fingerprint, kFingerprint);

  const std::string body(kPublic);
  const std::string cut = body.substr(0, body.find("-----END"));
  std::string badBase64 = body;
  badBase64[30] = '*';
  struct Case {
    const char* what;
    std::string pem;
  } cases[] = {
      {"empty file", ""},
      {"a private key only", kSec1},
      {"unterminated block", cut},
      {"not base64", badBase64},
      {"a P-384 key", kP384Public},
      {"a P-384 key after a good one", std::string(kPublic) + kP384Public},
  };
  for (const Case& c : cases) {
    error.clear();
    EXPECT_FALSE(ParsePublicKeys(c.pem, keys, error)) << c.what;
    EXPECT_FALSE(error.empty()) << c.what;
  }
}

TEST(PackageKeys, SignsWithEitherPrivateKeyFormAndTheSignatureVerifies) {
  std::vector<TrustedKey> keys;
  std::string error;
  ASSERT_TRUE(ParsePublicKeys(kPublic, keys, error));
  platform::Sha256Digest digest;
  platform::CSha256 hash;
  ASSERT_TRUE(hash.Update("recorddata", 10));
  ASSERT_TRUE(hash.Finish(digest));
  for (const char* pem : {kSec1, kPkcs8}) {
    SigningKey key;
    ASSERT_TRUE(ParsePrivateKey(pem, key, error)) << error;
    EXPECT_EQ(key.publicKey.fingerprint, kFingerprint);
    platform::P256Signature signature;
    ASSERT_TRUE(platform::SignP256(key.scalar, key.publicKey.point, digest, signature));
    EXPECT_NE(FindSigner(keys, digest, SignatureToDer(signature)), nullptr);
    platform::Sha256Digest other = digest;
    other[0] ^= 1;
    EXPECT_EQ(FindSigner(keys, other, SignatureToDer(signature)), nullptr);
  }
  SigningKey key;
  EXPECT_FALSE(ParsePrivateKey(kPublic, key, error));
  EXPECT_FALSE(ParsePrivateKey(
      "-----BEGIN ENCRYPTED PRIVATE KEY-----\nAAAA\n-----END ENCRYPTED PRIVATE KEY-----\n", key,
      error));
}

TEST(PackageKeys, TakesOnlyStrictDerSignatures) {
  platform::P256Signature signature;
  ASSERT_TRUE(SignatureFromDer(OpensslSignature(), signature));
  EXPECT_EQ(SignatureToDer(signature), OpensslSignature());

  const std::string r32(32, '\x11');
  auto der = [](const std::string& r, const std::string& s) {
    std::string body = std::string("\x02") + static_cast<char>(r.size()) + r + "\x02" +
                       static_cast<char>(s.size()) + s;
    return std::string("\x30") + static_cast<char>(body.size()) + body;
  };
  EXPECT_TRUE(SignatureFromDer(der(r32, "\x01"), signature));
  struct Case {
    const char* what;
    std::string der;
  } cases[] = {
      {"empty", ""},
      {"zero-padded integer", der(std::string("\0\x11", 2), r32)},
      {"negative integer", der("\x80", r32)},
      {"zero r", der(std::string(1, '\0'), r32)},
      {"33-byte integer", der(std::string(33, '\x11'), r32)},
      {"one integer", std::string("\x30\x03\x02\x01\x01", 5)},
      {"length past the end", std::string("\x30\x06\x02\x01\x01\x02\x01", 7)},
      {"long form for a short length", std::string("\x30\x81\x06\x02\x01\x01\x02\x01\x01", 9)},
  };
  for (const Case& c : cases) EXPECT_FALSE(SignatureFromDer(c.der, signature)) << c.what;
}

}  // namespace
