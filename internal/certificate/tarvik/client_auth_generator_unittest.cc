#include "internal/certificate/tarvik/client_auth_generator.h"

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/cipher.h>
#include <openssl/ec_key.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/mem.h>
#include <openssl/nid.h>
#include <openssl/obj.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <functional>
#include <iostream>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "agent/base/command_line.h"
#include "agent/base/files/file_enumerator.h"
#include "agent/base/files/file_path.h"
#include "agent/base/files/file_util.h"
#include "agent/base/path_service.h"
#include "agent/base/synchronization/waitable_event.h"
#include "agent/base/test/scoped_environment_restorer.h"
#include "agent/base/test/test_temp_dir.h"
#include "agent/base/threading/thread.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "internal/certificate/client_auth_manager.h"
#include "internal/certificate/credential_file.h"
#include "internal/certificate/tarvik/credential_lock.h"
#include "internal/certificate/tarvik/credential_target.h"
#include "internal/certificate/test/client_auth_test_util.h"
#include "internal/sdk/kelm_core/auth/kelm_auth_c_api.h"
#include "paths/kelm_core_paths.h"
#include "paths/kelm_paths.h"

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::SizeIs;
using vantorel::test::EntryNames;
using vantorel::test::RecordTexts;

constexpr char kPlaceholderHex[] = "41413a42423a43433a44443a45453a4646";

std::string ReadFile(const std::string& path) {
  return vantorel::test::ReadFileOrEmpty(path);
}

std::string DevPki(const char* name) {
  return vantorel::test::DevPkiFile(name);
}

// Runs the writing action named "Create", "Delete" or "Ensure".
bool RunWritingAction(ClientAuthGenerator* generator,
                      const std::string& action) {
  if (action == "Create") return generator->Create();
  if (action == "Delete") return generator->Delete();
  return generator->Ensure();
}

// Where the model template holds the placeholder, which the device
// certificate replaces with the SSID.
bool FindTemplatePlaceholder(size_t* offset, size_t* length) {
  std::vector<std::string> template_der;
  return PemCertChainToDerList(DevPki("model_template.pem"), &template_der) &&
         !template_der.empty() &&
         ClientAuthGenerator::FindHexPattern(template_der[0], kPlaceholderHex,
                                             offset, length);
}

int Mode(const std::string& path) {
  struct stat info;
  if (stat(path.c_str(), &info) != 0) return -1;
  return info.st_mode & 07777;
}

// A private home folder with the credential variables cleared; restores the
// environment and the umask afterwards.
class ClientAuthGeneratorTest : public testing::Test {
 protected:
  void SetUp() override {
    home_ = kelmbase::test::CreateTestTempDir("tarvik_test.");
    ASSERT_FALSE(home_.empty());
    for (const char* name : kSavedVariables) unsetenv(name);
    setenv("HOME", home_.c_str(), 1);
    old_umask_ = umask(033);
    // A fresh path table with the providers main registers, in its order
    // (RegisterPathProviders registers once per process only); it then
    // answers from this HOME. No command line, as before main makes one.
    kelmbase::PathService::ResetForTesting();
    vantorel::RegisterPathProvider();
    kelmbase::PathService::AddProvider(
        kelm_core::PathProvider, kelm_core::PATH_START, kelm_core::PATH_END);
    kelmbase::CommandLine::ResetForTesting();
  }

  void TearDown() override {
    kelmbase::CommandLine::ResetForTesting();
    kelmbase::PathService::ResetForTesting();
    umask(old_umask_);
    kelmbase::DoDeleteFile(kelmbase::FilePath(home_), /*recursive=*/true);
  }

  std::string CertPath() const {
    return home_ + "/.config/kelm_shell/certs/client.crt";
  }
  std::string KeyPath() const {
    return home_ + "/.config/kelm_shell/certs/client.key.bin";
  }

  static constexpr const char* kSavedVariables[] = {
      "HOME",
      "KELM_CLIENT_CERT",
      "KELM_CLIENT_PRIVKEY",
      "KELM_CLIENT_CERT_CHAIN",
      "kelm_client_cert",
      "kelm_client_privkey",
      "KELM_AUTH_DEV_MODEL_CHAIN",
      "KELM_AUTH_DEV_GENERATE",
      "KELM_AUTH_DEV_SIGN",
      "KELM_AUTH_DEV_CALL_LOG",
      "TMPDIR",
  };
  std::string home_;
  kelmbase::test::ScopedEnvironmentRestorer saved_environment_{
      kSavedVariables};
  mode_t old_umask_ = 0;
};

TEST(GetSSIDTest, PrefixAndThreeUpperCaseOctets) {
  const std::regex form("DA:4E:71:[5-9][0-9A-F]:[0-9A-F]{2}:[0-9A-F]{2}");
  for (int i = 0; i < 200; ++i) {
    const std::string ssid = GetSSID();
    ASSERT_EQ(ssid.size(), 17u);
    EXPECT_TRUE(std::regex_match(ssid, form)) << ssid;
  }
}

TEST(GetSSIDTest, LogsItsValue) {
  testing::internal::CaptureStderr();
  const std::string ssid = GetSSID();
  EXPECT_THAT(testing::internal::GetCapturedStderr(),
              HasSubstr("client_auth_generator_plovex3.inc:"));
  testing::internal::CaptureStderr();
  const std::string again = GetSSID();
  EXPECT_THAT(testing::internal::GetCapturedStderr(),
              HasSubstr("] GetSSID: value=" + again + "\n"));
}

TEST(HexPatternTest, HexToBytesStopsAtTheFirstBadPair) {
  EXPECT_EQ(ClientAuthGenerator::HexToBytes(kPlaceholderHex),
            "AA:BB:CC:DD:EE:FF");
  EXPECT_EQ(ClientAuthGenerator::HexToBytes("0a1G"), "\x0a");
  EXPECT_EQ(ClientAuthGenerator::HexToBytes("abc"), "");
  EXPECT_EQ(ClientAuthGenerator::HexToBytes(""), "");
}

TEST(HexPatternTest, FindHexPattern) {
  size_t offset = 99;
  size_t length = 99;
  EXPECT_TRUE(ClientAuthGenerator::FindHexPattern("xxAA:BB:CC:DD:EE:FFyy",
                                                  kPlaceholderHex, &offset,
                                                  &length));
  EXPECT_EQ(offset, 2u);
  EXPECT_EQ(length, 17u);

  EXPECT_TRUE(ClientAuthGenerator::FindHexPattern("abc", "", &offset, &length));
  EXPECT_EQ(offset, 0u);
  EXPECT_EQ(length, 0u);

  EXPECT_FALSE(ClientAuthGenerator::FindHexPattern("AA:BB:CC:DD:EE:F",
                                                   kPlaceholderHex, &offset,
                                                   &length));
  // The first occurrence wins.
  EXPECT_TRUE(ClientAuthGenerator::FindHexPattern("\x01\x02\x01\x02", "0102",
                                                  &offset, &length));
  EXPECT_EQ(offset, 0u);
}

TEST(PemChainTest, RoundTripKeepsOrderAndBytes) {
  const std::string pem =
      DevPki("model_template.pem") + DevPki("model_intermediate_ca.pem");
  std::vector<std::string> ders;
  ASSERT_TRUE(PemCertChainToDerList(pem, &ders));
  ASSERT_THAT(ders, SizeIs(2));
  EXPECT_NE(ders[0], ders[1]);
  EXPECT_THAT(ders[0], HasSubstr("AA:BB:CC:DD:EE:FF"));

  std::string back = "kept:";
  ASSERT_TRUE(DerCertListToPemChain(ders, &back));
  EXPECT_EQ(back.rfind("kept:-----BEGIN CERTIFICATE-----\n", 0), 0u);
  std::vector<std::string> again;
  ASSERT_TRUE(PemCertChainToDerList(back.substr(5), &again));
  EXPECT_EQ(again, ders);

  std::string nothing;
  EXPECT_TRUE(DerCertListToPemChain({}, &nothing));
  EXPECT_THAT(nothing, IsEmpty());
}

// The text that `write` puts into a new memory BIO; empty when it fails.
std::string WrittenPem(const std::function<bool(BIO*)>& write) {
  bssl::UniquePtr<BIO> bio(BIO_new(BIO_s_mem()));
  const uint8_t* contents = nullptr;
  size_t length = 0;
  if (!bio || !write(bio.get()) ||
      !BIO_mem_contents(bio.get(), &contents, &length)) {
    return std::string();
  }
  return std::string(reinterpret_cast<const char*>(contents), length);
}

// Every key and CRL below is made afresh for these tests only.

bssl::UniquePtr<EVP_PKEY> NewEcKey() {
  bssl::UniquePtr<EC_KEY> ec_key(
      EC_KEY_new_by_curve_name(NID_X9_62_prime256v1));
  bssl::UniquePtr<EVP_PKEY> key(EVP_PKEY_new());
  if (!ec_key || !key || !EC_KEY_generate_key(ec_key.get()) ||
      !EVP_PKEY_set1_EC_KEY(key.get(), ec_key.get())) {
    return nullptr;
  }
  return key;
}

// One private-key block in the form the PEM reader parses (a traditional
// "EC PRIVATE KEY" block). Empty on failure.
std::string KeyBlock() {
  bssl::UniquePtr<EVP_PKEY> key = NewEcKey();
  return WrittenPem([&](BIO* bio) {
    return key &&
           PEM_write_bio_ECPrivateKey(bio, EVP_PKEY_get0_EC_KEY(key.get()),
                                      nullptr, nullptr, 0, nullptr, nullptr);
  });
}

// The same form, encrypted under a password: a "Proc-Type" header, which the
// PEM reader keeps as the key's encrypted data.
std::string EncryptedKeyBlock() {
  bssl::UniquePtr<EVP_PKEY> key = NewEcKey();
  static char kPassword[] = "password";
  return WrittenPem([&](BIO* bio) {
    return key && PEM_write_bio_ECPrivateKey(
                      bio, EVP_PKEY_get0_EC_KEY(key.get()), EVP_aes_128_cbc(),
                      reinterpret_cast<uint8_t*>(kPassword),
                      sizeof(kPassword) - 1, nullptr, nullptr);
  });
}

// A PKCS#8 "PRIVATE KEY" block, which the PEM reader skips without a word.
// Empty on failure.
std::string Pkcs8KeyBlock() {
  bssl::UniquePtr<EVP_PKEY> key = NewEcKey();
  return WrittenPem([&](BIO* bio) {
    return key && PEM_write_bio_PKCS8PrivateKey(bio, key.get(), nullptr,
                                                nullptr, 0, nullptr, nullptr);
  });
}

// An "ENCRYPTED PRIVATE KEY" block, skipped by the reader as well.
std::string EncryptedPkcs8KeyBlock() {
  bssl::UniquePtr<EVP_PKEY> key = NewEcKey();
  static char kPassword[] = "password";
  return WrittenPem([&](BIO* bio) {
    return key && PEM_write_bio_PKCS8PrivateKey(
                      bio, key.get(), EVP_aes_128_cbc(), kPassword,
                      sizeof(kPassword) - 1, nullptr, nullptr);
  });
}

// A traditional "RSA PRIVATE KEY" block, which the reader parses.
std::string RsaKeyBlock() {
  bssl::UniquePtr<RSA> rsa(RSA_new());
  bssl::UniquePtr<BIGNUM> exponent(BN_new());
  return WrittenPem([&](BIO* bio) {
    return rsa && exponent && BN_set_word(exponent.get(), RSA_F4) &&
           RSA_generate_key_ex(rsa.get(), 2048, exponent.get(), nullptr) &&
           PEM_write_bio_RSAPrivateKey(bio, rsa.get(), nullptr, nullptr, 0,
                                       nullptr, nullptr);
  });
}

// A "PUBLIC KEY" block, which the reader skips.
std::string PublicKeyBlock() {
  bssl::UniquePtr<EVP_PKEY> key = NewEcKey();
  return WrittenPem(
      [&](BIO* bio) { return key && PEM_write_bio_PUBKEY(bio, key.get()); });
}

// An "X509 CRL" block, signed by a key of its own; the reader parses it.
std::string CrlBlock() {
  bssl::UniquePtr<EVP_PKEY> key = NewEcKey();
  bssl::UniquePtr<X509_CRL> crl(X509_CRL_new());
  bssl::UniquePtr<X509_NAME> issuer(X509_NAME_new());
  bssl::UniquePtr<ASN1_TIME> now(ASN1_TIME_set(nullptr, time(nullptr)));
  return WrittenPem([&](BIO* bio) {
    return key && crl && issuer && now &&
           X509_NAME_add_entry_by_txt(
               issuer.get(), "CN", MBSTRING_ASC,
               reinterpret_cast<const uint8_t*>("Test CRL issuer"), -1, -1,
               0) &&
           X509_CRL_set_version(crl.get(), X509_CRL_VERSION_2) &&
           X509_CRL_set_issuer_name(crl.get(), issuer.get()) &&
           X509_CRL_set1_lastUpdate(crl.get(), now.get()) &&
           X509_CRL_sign(crl.get(), key.get(), EVP_sha256()) &&
           PEM_write_bio_X509_CRL(bio, crl.get());
  });
}

// The DER of the first certificate in `pem`; empty when there is none.
std::string PemToDer(const std::string& pem) {
  bssl::UniquePtr<BIO> bio(BIO_new_mem_buf(pem.data(), pem.size()));
  bssl::UniquePtr<X509> cert(
      PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
  uint8_t* der = nullptr;
  const int length = cert ? i2d_X509(cert.get(), &der) : -1;
  if (length < 0) return std::string();
  std::string result(reinterpret_cast<const char*>(der), length);
  OPENSSL_free(der);
  return result;
}

// A "CERTIFICATE" block of `pem` under another label.
std::string Relabelled(const std::string& pem, const std::string& label) {
  return std::regex_replace(pem,
                            std::regex("-----(BEGIN|END) CERTIFICATE-----"),
                            "-----$1 " + label + "-----");
}

// The certificate of `pem` with trust settings (client authentication), as
// a "TRUSTED CERTIFICATE" block.
std::string TrustedCertificateBlock(const std::string& pem) {
  bssl::UniquePtr<BIO> in(BIO_new_mem_buf(pem.data(), pem.size()));
  bssl::UniquePtr<X509> cert(
      PEM_read_bio_X509(in.get(), nullptr, nullptr, nullptr));
  return WrittenPem([&](BIO* bio) {
    return cert &&
           X509_add1_trust_object(cert.get(), OBJ_nid2obj(NID_client_auth)) &&
           PEM_write_bio_X509_AUX(bio, cert.get());
  });
}

TEST(PemChainTest, Failures) {
  // The development library's chain followed by private-key blocks.
  setenv("KELM_AUTH_DEV_MODEL_CHAIN", "with_key", 1);
  std::string chain_with_keys;
  ASSERT_TRUE(kelm_auth::GetModelCertChain(&chain_with_keys));
  unsetenv("KELM_AUTH_DEV_MODEL_CHAIN");

  struct Case {
    std::string pem;
    const char* record;
    size_t ders_left;
  } cases[] = {
      {"", "Failed to parse client auth cert chain.", 0},
      {"no pem here", "Failed to parse client auth cert chain.", 0},
      // A PKCS#8 key alone: the reader skips it and has no entry at all.
      {Pkcs8KeyBlock(), "Failed to parse client auth cert chain.", 0},
      // The first key block shares the last certificate's entry; both
      // certificates stood before it.
      {chain_with_keys, "Found non-X509 object in client auth cert chain.", 2},
  };
  for (const Case& c : cases) {
    std::vector<std::string> ders;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(PemCertChainToDerList(c.pem, &ders));
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_THAT(log, HasSubstr(std::string("] ") + c.record + "\n"));
    EXPECT_THAT(log, ::testing::StartsWith("E"));
    EXPECT_THAT(ders, SizeIs(c.ders_left));
  }
}

// A private key under any label, and a CRL, refuse the chain where the
// block stands, keeping the certificates that came before it: whether the
// PEM reader skips the block, or puts it into the entry of a neighbouring
// certificate.
TEST(PemChainTest, KeyOrCrlBlockIsRefusedWhereItStands) {
  const std::string key = KeyBlock();
  ASSERT_THAT(key, HasSubstr("-----BEGIN EC PRIVATE KEY-----"));
  const std::string encrypted_key = EncryptedKeyBlock();
  ASSERT_THAT(encrypted_key, HasSubstr("Proc-Type: 4,ENCRYPTED"));
  const std::string pkcs8 = Pkcs8KeyBlock();
  ASSERT_THAT(pkcs8, HasSubstr("-----BEGIN PRIVATE KEY-----"));
  const std::string encrypted_pkcs8 = EncryptedPkcs8KeyBlock();
  ASSERT_THAT(encrypted_pkcs8,
              HasSubstr("-----BEGIN ENCRYPTED PRIVATE KEY-----"));
  const std::string rsa = RsaKeyBlock();
  ASSERT_THAT(rsa, HasSubstr("-----BEGIN RSA PRIVATE KEY-----"));
  const std::string crl = CrlBlock();
  ASSERT_THAT(crl, HasSubstr("-----BEGIN X509 CRL-----"));
  const std::string first = DevPki("model_template.pem");
  const std::string second = DevPki("model_intermediate_ca.pem");
  struct Case {
    const char* name;
    std::string pem;
    size_t ders_left;
  } cases[] = {
      // The reader puts these into the entry of the first certificate.
      {"between two certificates", first + key + second, 1},
      {"at the end", first + second + key, 2},
      {"two in a row", first + key + key + second, 1},
      {"before the first", key + first + second, 0},
      {"alone", key, 0},
      {"encrypted, between two certificates", first + encrypted_key + second,
       1},
      {"RSA between two certificates", first + rsa + second, 1},
      {"CRL between two certificates", first + crl + second, 1},
      {"CRL at the end", first + second + crl, 2},
      {"CRL alone", crl, 0},
      // Skipped by the reader.
      {"PKCS#8 between two certificates", first + pkcs8 + second, 1},
      {"PKCS#8 at the end", first + second + pkcs8, 2},
      {"PKCS#8 first", pkcs8 + first + second, 0},
      {"encrypted PKCS#8 between two certificates",
       first + encrypted_pkcs8 + second, 1},
      // The reader splits a line after 253 bytes, so that the BEGIN line
      // after them starts a block.
      {"PKCS#8 after 253 bytes on its line",
       first + std::string(253, 'x') + pkcs8, 1},
      {"EC after 253 bytes on its line",
       first + std::string(253, 'x') + key + second, 1},
  };
  for (const Case& c : cases) {
    std::vector<std::string> ders;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(PemCertChainToDerList(c.pem, &ders)) << c.name;
    EXPECT_THAT(
        testing::internal::GetCapturedStderr(),
        HasSubstr("] Found non-X509 object in client auth cert chain.\n"))
        << c.name;
    EXPECT_THAT(ders, SizeIs(c.ders_left)) << c.name;
    // The end of the text leaves nothing in the library's error queue.
    EXPECT_EQ(ERR_peek_error(), 0u) << c.name;
  }
}

// Every block that the PEM reader takes as a certificate is one of the
// chain, whatever its text looks like; what the reader skips, or does not
// see as a block at all, is passed over.
TEST(PemChainTest, CertificatesAsTheReaderSeesThem) {
  const std::string first = DevPki("model_template.pem");
  const std::string second = DevPki("model_intermediate_ca.pem");
  const std::vector<std::string> both = {PemToDer(first), PemToDer(second)};
  ASSERT_THAT(both[0], Not(IsEmpty()));
  ASSERT_THAT(both[1], Not(IsEmpty()));
  const std::string trusted = TrustedCertificateBlock(second);
  ASSERT_THAT(trusted, HasSubstr("-----BEGIN TRUSTED CERTIFICATE-----"));
  const std::string public_key = PublicKeyBlock();
  ASSERT_THAT(public_key, HasSubstr("-----BEGIN PUBLIC KEY-----"));
  const std::string pkcs8 = Pkcs8KeyBlock();
  ASSERT_THAT(pkcs8, HasSubstr("-----BEGIN PRIVATE KEY-----"));
  struct Case {
    const char* name;
    std::string pem;
  } cases[] = {
      {"X509 CERTIFICATE", first + Relabelled(second, "X509 CERTIFICATE")},
      {"TRUSTED CERTIFICATE", first + trusted},
      {"blanks after the BEGIN line",
       first + std::regex_replace(second, std::regex("CERTIFICATE-----\n"),
                                  "CERTIFICATE----- \t\n")},
      {"stray BEGIN line between", first + "-----BEGIN PRIVATE KEY\n" + second},
      {"stray BEGIN line at the end", first + second + "-----BEGIN FOO\n"},
      {"public key between", first + public_key + second},
      // Not a BEGIN line to the reader: its line is split elsewhere.
      {"PKCS#8 after 252 bytes on its line",
       first + std::string(252, 'x') + pkcs8 + second},
      {"PKCS#8 after 254 bytes on its line",
       first + std::string(254, 'x') + pkcs8 + second},
  };
  for (const Case& c : cases) {
    std::vector<std::string> ders;
    EXPECT_TRUE(PemCertChainToDerList(c.pem, &ders)) << c.name;
    EXPECT_EQ(ders, both) << c.name;
    EXPECT_EQ(ERR_peek_error(), 0u) << c.name;
  }
}

TEST(PemChainTest, BadDerIsRefused) {
  std::string pem;
  testing::internal::CaptureStderr();
  EXPECT_FALSE(DerCertListToPemChain({"not a certificate"}, &pem));
  EXPECT_THAT(testing::internal::GetCapturedStderr(),
              HasSubstr("] Failed to parse X.509 cert from DER\n"));
}

TEST_F(ClientAuthGeneratorTest, PathsFromSwitchesThenEnvironmentThenDefault) {
  const char* argv[] = {"tarvik", "--kelm_client_cert=/s/cert",
                        "--kelm_client_privkey="};
  ASSERT_TRUE(kelmbase::CommandLine::Init(3, argv));
  setenv("KELM_CLIENT_CERT", "/e/cert", 1);
  std::string cert;
  std::string key;
  testing::internal::CaptureStderr();
  EXPECT_TRUE(ClientAuthGenerator::GetCertAndKeyPaths(&cert, &key));
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(cert, "/s/cert");
  EXPECT_EQ(key, KeyPath());
  EXPECT_THAT(log, Not(HasSubstr("Client certificate file")));
  EXPECT_THAT(log, HasSubstr("] Client private key file is not specified, "
                             "using default.\n"));

  // An empty switch value falls through to the variable, here given in
  // lower case only.
  kelmbase::CommandLine::Current()->SetFromArgv(
      {"tarvik", "--kelm_client_cert="});
  setenv("kelm_client_privkey", "/e/key", 1);
  testing::internal::CaptureStderr();
  EXPECT_TRUE(ClientAuthGenerator::GetCertAndKeyPaths(&cert, &key));
  log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(cert, "/e/cert");
  EXPECT_EQ(key, "/e/key");
  EXPECT_THAT(log, IsEmpty());
}

TEST_F(ClientAuthGeneratorTest, DefaultPathsWithoutCommandLine) {
  std::string cert;
  std::string key;
  testing::internal::CaptureStderr();
  EXPECT_TRUE(ClientAuthGenerator::GetCertAndKeyPaths(&cert, &key));
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(cert, CertPath());
  EXPECT_EQ(key, KeyPath());
  // The certificate's record comes first, both at INFO.
  EXPECT_THAT(log, ::testing::MatchesRegex(
                       "I[^\n]*\\] Client certificate file is not specified, "
                       "using default\\.\nI[^\n]*\\] Client private key file "
                       "is not specified, using default\\.\n"));
}

TEST(ClientAuthGeneratorDeathTest, NullPathPointersAreFatal) {
  std::string path;
  EXPECT_DEATH(ClientAuthGenerator::GetCertAndKeyPaths(nullptr, &path),
               "Check failed: cert_file");
  EXPECT_DEATH(ClientAuthGenerator::GetCertAndKeyPaths(&path, nullptr),
               "Check failed: key_file");
}

TEST_F(ClientAuthGeneratorTest, WriteStringToFileMakesFoldersAndModes) {
  const std::string path = home_ + "/a/b/file.bin";
  const std::string data("bytes\0with nul", 14);
  ASSERT_TRUE(ClientAuthGenerator::WriteStringToFile(path, data));
  EXPECT_EQ(ReadFile(path), data);
  EXPECT_EQ(Mode(path), 0644);
  EXPECT_EQ(Mode(home_ + "/a"), 0700);
  EXPECT_EQ(Mode(home_ + "/a/b"), 0700);

  // Replacing keeps no temporary file behind and ends with mode 0644 even
  // when the old file had another mode.
  ASSERT_EQ(chmod(path.c_str(), 0600), 0);
  ASSERT_TRUE(ClientAuthGenerator::WriteStringToFile(path, "new"));
  EXPECT_EQ(ReadFile(path), "new");
  EXPECT_EQ(Mode(path), 0644);
  std::vector<std::string> names;
  kelmbase::FileEnumerator files(kelmbase::FilePath(home_ + "/a/b"), false,
                                 kelmbase::FileEnumerator::kFiles);
  for (kelmbase::FilePath name = files.Next(); !name.empty();
       name = files.Next()) {
    names.push_back(name.BaseName().value());
  }
  EXPECT_THAT(names, ElementsAre("file.bin"));
}

TEST_F(ClientAuthGeneratorTest, WriteStringToFileFailureKeepsTheOldFile) {
  // The parent is a regular file, so nothing can be written beneath it.
  const std::string blocker = home_ + "/blocker";
  ASSERT_TRUE(ClientAuthGenerator::WriteStringToFile(blocker, "old"));
  testing::internal::CaptureStderr();
  EXPECT_FALSE(
      ClientAuthGenerator::WriteStringToFile(blocker + "/file", "data"));
  EXPECT_THAT(testing::internal::GetCapturedStderr(),
              HasSubstr("] WriteStringToFile: WriteFile failed.\n"));
  EXPECT_EQ(ReadFile(blocker), "old");

  // A target that is a folder: the rename fails and the folder stays.
  const std::string folder = home_ + "/folder";
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  ASSERT_TRUE(ClientAuthGenerator::WriteStringToFile(folder + "/x", "x"));
  testing::internal::CaptureStderr();
  EXPECT_FALSE(ClientAuthGenerator::WriteStringToFile(folder, "data"));
  EXPECT_THAT(testing::internal::GetCapturedStderr(),
              HasSubstr("] WriteStringToFile: WriteFile failed.\n"));
  EXPECT_EQ(ReadFile(folder + "/x"), "x");
  std::vector<std::string> names;
  kelmbase::FileEnumerator files(kelmbase::FilePath(home_), false,
                                 kelmbase::FileEnumerator::kFiles);
  for (kelmbase::FilePath name = files.Next(); !name.empty();
       name = files.Next()) {
    names.push_back(name.BaseName().value());
  }
  EXPECT_THAT(names, ElementsAre("blocker"));
}

TEST_F(ClientAuthGeneratorTest, DeleteWithNothingPresentSucceeds) {
  ClientAuthGenerator generator(nullptr);
  EXPECT_TRUE(generator.Delete());
}

TEST_F(ClientAuthGeneratorTest, DeleteRemovesBothAndStopsAtFirstFailure) {
  ClientAuthGenerator generator(nullptr);
  ASSERT_TRUE(ClientAuthGenerator::WriteStringToFile(CertPath(), "c"));
  ASSERT_TRUE(ClientAuthGenerator::WriteStringToFile(KeyPath(), "k"));
  EXPECT_TRUE(generator.Delete());
  EXPECT_FALSE(kelmbase::PathExists(kelmbase::FilePath(CertPath())));
  EXPECT_FALSE(kelmbase::PathExists(kelmbase::FilePath(KeyPath())));

  // A certificate path that is a non-empty folder cannot be removed: the
  // key stays.
  ASSERT_TRUE(ClientAuthGenerator::WriteStringToFile(CertPath() + "/x", "x"));
  ASSERT_TRUE(ClientAuthGenerator::WriteStringToFile(KeyPath(), "k"));
  EXPECT_FALSE(generator.Delete());
  EXPECT_EQ(ReadFile(KeyPath()), "k");
}

TEST_F(ClientAuthGeneratorTest, CreateWritesChainAndWrappedKey) {
  ClientAuthGenerator generator(nullptr);
  ASSERT_TRUE(ClientAuthGenerator::WriteStringToFile(KeyPath(), "old key"));
  testing::internal::CaptureStderr();
  ASSERT_TRUE(generator.Create());
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_THAT(log, HasSubstr("] GetSSID: value=DA:4E:71:"));

  std::vector<std::string> chain;
  ASSERT_TRUE(PemCertChainToDerList(ReadFile(CertPath()), &chain));
  std::vector<std::string> model;
  ASSERT_TRUE(PemCertChainToDerList(DevPki("model_intermediate_ca.pem"),
                                    &model));
  ASSERT_THAT(chain, SizeIs(2));
  EXPECT_EQ(chain[1], model[0]);
  // The device certificate carries the SSID where the template has the
  // placeholder.
  size_t offset = 0;
  size_t length = 0;
  ASSERT_TRUE(FindTemplatePlaceholder(&offset, &length));
  const std::string ssid = log.substr(log.find("GetSSID: value=") + 15, 17);
  EXPECT_EQ(chain[0].substr(offset, length), ssid);

  const std::string key = ReadFile(KeyPath());
  EXPECT_NE(key, "old key");
  EXPECT_THAT(key, Not(IsEmpty()));
  EXPECT_EQ(Mode(CertPath()), 0644);
  EXPECT_EQ(Mode(KeyPath()), 0644);
  EXPECT_EQ(Mode(home_ + "/.config/kelm_shell/certs"), 0700);
}

TEST_F(ClientAuthGeneratorTest, CreateWithTemplateOnlyWritesDeviceCertOnly) {
  setenv("KELM_AUTH_DEV_MODEL_CHAIN", "template_only", 1);
  ClientAuthGenerator generator(nullptr);
  ASSERT_TRUE(generator.Create());
  std::vector<std::string> chain;
  ASSERT_TRUE(PemCertChainToDerList(ReadFile(CertPath()), &chain));
  EXPECT_THAT(chain, SizeIs(1));
}

// A failure anywhere before the new pair replaces the old one leaves the old
// pair byte for byte, and no temporary file beside it.
TEST_F(ClientAuthGeneratorTest, CreateFailuresKeepTheOldPair) {
  struct Case {
    const char* variable;
    const char* value;
    const char* record;
  } cases[] = {
      {"KELM_AUTH_DEV_MODEL_CHAIN", "fail",
       "Create: no model cert chain available."},
      {"KELM_AUTH_DEV_MODEL_CHAIN", "empty",
       "Create: no model cert chain available."},
      {"KELM_AUTH_DEV_MODEL_CHAIN", "garbage",
       "Create: failed to parse cert chain from PEM to DER"},
      {"KELM_AUTH_DEV_MODEL_CHAIN", "with_key",
       "Create: failed to parse cert chain from PEM to DER"},
      {"KELM_AUTH_DEV_GENERATE", "fail", "Create: Failed to create key and cert"},
      {"KELM_AUTH_DEV_GENERATE", "empty",
       "Create: Failed to create key and cert"},
      {"KELM_AUTH_DEV_GENERATE", "key_only",
       "Create: Failed to create key and cert"},
      {"KELM_AUTH_DEV_GENERATE", "garbage_cert",
       "Failed to format cert chain from DER to PEM"},
  };
  ClientAuthGenerator generator(nullptr);
  ASSERT_TRUE(generator.Create());
  const std::string cert = ReadFile(CertPath());
  const std::string key = ReadFile(KeyPath());
  const std::string folder = home_ + "/.config/kelm_shell/certs";
  const std::vector<std::string> names = EntryNames(folder);
  EXPECT_THAT(names, ElementsAre(".tarvik.lock", "client.crt",
                                 "client.key.bin"));
  for (const Case& c : cases) {
    setenv(c.variable, c.value, 1);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(generator.Create()) << c.value;
    const std::string log = testing::internal::GetCapturedStderr();
    unsetenv(c.variable);
    EXPECT_THAT(log, ::testing::ContainsRegex(std::string("\nE[^\n]*\\] ") +
                                              c.record + "\n"))
        << c.variable << "=" << c.value;
    EXPECT_EQ(ReadFile(CertPath()), cert) << c.variable << "=" << c.value;
    EXPECT_EQ(ReadFile(KeyPath()), key) << c.variable << "=" << c.value;
    EXPECT_EQ(EntryNames(folder), names) << c.variable << "=" << c.value;
  }
}

// A write that fails (here: the process may not write files that large)
// leaves the old pair too, with a record that names the file and the reason.
TEST_F(ClientAuthGeneratorTest, CreateWriteFailureKeepsTheOldPair) {
  ClientAuthGenerator generator(nullptr);
  ASSERT_TRUE(generator.Create());
  const std::string cert = ReadFile(CertPath());
  const std::string key = ReadFile(KeyPath());
  const std::string folder = home_ + "/.config/kelm_shell/certs";

  struct rlimit old_limit;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  struct rlimit limit = old_limit;
  // Less than the new chain; the records below still fit.
  limit.rlim_cur = 1500;
  auto old_handler = signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
  testing::internal::CaptureStderr();
  const bool created = generator.Create();
  const std::string log = testing::internal::GetCapturedStderr();
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &old_limit), 0);
  signal(SIGXFSZ, old_handler);

  EXPECT_FALSE(created);
  const std::vector<std::string> texts = vantorel::test::RecordTexts(log);
  ASSERT_GE(texts.size(), 2u) << log;
  EXPECT_THAT(texts[texts.size() - 2],
              ::testing::MatchesRegex("StagedFile: cannot write " + folder +
                                      "/\\.client\\.crt\\.tarvik-......: "
                                      "File too large"));
  EXPECT_EQ(texts.back(), "WriteStringToFile: WriteFile failed.");
  EXPECT_EQ(ReadFile(CertPath()), cert);
  EXPECT_EQ(ReadFile(KeyPath()), key);
  EXPECT_THAT(EntryNames(folder),
              ElementsAre(".tarvik.lock", "client.crt", "client.key.bin"));
}

// One file for both paths, under any two names, is refused before anything
// is touched.
TEST_F(ClientAuthGeneratorTest, OneFileForCertificateAndKeyIsRefused) {
  const std::string dir = home_ + "/d";
  ASSERT_TRUE(ClientAuthGenerator::WriteStringToFile(dir + "/pair", "both"));
  ASSERT_EQ(symlink((dir + "/pair").c_str(), (dir + "/link").c_str()), 0);
  struct Case {
    std::string cert;
    std::string key;
  } cases[] = {
      {dir + "/pair", dir + "/pair"},
      {dir + "/pair", dir + "/../d/pair"},
      {dir + "/link", dir + "/pair"},
      {dir + "/new", dir + "/./new"},
  };
  ClientAuthGenerator generator(nullptr);
  for (const Case& c : cases) {
    setenv("KELM_CLIENT_CERT", c.cert.c_str(), 1);
    setenv("KELM_CLIENT_PRIVKEY", c.key.c_str(), 1);
    for (const char* action : {"Create", "Delete", "Ensure"}) {
      testing::internal::CaptureStderr();
      const bool result = RunWritingAction(&generator, action);
      const std::string log = testing::internal::GetCapturedStderr();
      EXPECT_FALSE(result) << action << " " << c.cert << " " << c.key;
      EXPECT_EQ(vantorel::test::SeverityOf(
                    log, std::string(action) + ": the certificate file " +
                             c.cert + " and the key file " + c.key +
                             " are one file; nothing was changed."),
                'E')
          << action << " " << log;
      EXPECT_EQ(ReadFile(dir + "/pair"), "both");
      EXPECT_THAT(EntryNames(dir), ElementsAre("link", "pair")) << action;
    }
  }
}

// A path with a ".." component, which the reader refuses, and a credential
// path that names the lock file are refused by every writing action before
// anything is touched, the lock file included.
// A ".." component (as the file-path library counts them: "...", ".. "
// too) is refused by every action, and the lock file by the writers, before
// anything is locked, read or asked of the platform library.
TEST_F(ClientAuthGeneratorTest, ParentReferencesAndTheLockFileAreRefused) {
  const std::string dir = home_ + "/d";
  ASSERT_TRUE(ClientAuthGenerator::WriteStringToFile(dir + "/c", "cert"));
  ASSERT_TRUE(ClientAuthGenerator::WriteStringToFile(dir + "/k", "key"));
  ASSERT_EQ(mkdir((dir + "/x").c_str(), 0700), 0);
  ASSERT_EQ(mkdir((dir + "/y").c_str(), 0700), 0);
  const std::string call_log = home_ + "/calls";
  setenv("KELM_AUTH_DEV_CALL_LOG", call_log.c_str(), 1);
  const auto dots = [&dir](const char* file, const std::string& shown) {
    return std::string(": the ") + file + " file " + dir + shown +
           " has a \"..\" component, which is never read; nothing was "
           "changed.";
  };
  struct Case {
    std::string cert;
    std::string key;
    std::string chain;
    std::string record;
    bool verify_refuses;
  } cases[] = {
      {dir + "/../d/c", dir + "/k", "", dots("certificate", "/../d/c"), true},
      {dir + "/c", dir + "/new/../k", "", dots("key", "/new/../k"), true},
      {dir + "/c", dir + "/x/../y/k", "", dots("key", "/x/../y/k"), true},
      {dir + "/c", dir + "/k", dir + "/../chain", dots("chain", "/../chain"),
       true},
      {dir + "/.../c", dir + "/k", "", dots("certificate", "/.../c"), true},
      {dir + "/c", dir + "/.. /k", "", dots("key", "/.. /k"), true},
      {dir + "/.tarvik.lock", dir + "/k", "",
       ": the certificate file " + dir + "/.tarvik.lock is the lock file " +
           dir + "/.tarvik.lock; nothing was changed.",
       false},
      {dir + "/c", dir + "/.tarvik.lock", "",
       ": the key file " + dir + "/.tarvik.lock is the lock file " + dir +
           "/.tarvik.lock; nothing was changed.",
       false},
      // In a folder that is not there yet.
      {dir + "/N/.tarvik.lock", dir + "/N/./k", "",
       ": the certificate file " + dir + "/N/.tarvik.lock is the lock file " +
           dir + "/N/./.tarvik.lock; nothing was changed.",
       false},
  };
  vantorel::ClientAuthManager manager;
  ClientAuthGenerator generator(&manager);
  for (const Case& c : cases) {
    vantorel::test::SetCredentialPathVariables(c.cert, c.key, c.chain);
    for (const std::string action : {"Create", "Delete", "Ensure", "Verify"}) {
      if (action == "Verify" && !c.verify_refuses) continue;
      testing::internal::CaptureStderr();
      const bool result = action == "Verify"
                              ? generator.Verify()
                              : RunWritingAction(&generator, action);
      const std::string log = testing::internal::GetCapturedStderr();
      EXPECT_FALSE(result) << action << " " << c.record;
      EXPECT_EQ(vantorel::test::SeverityOf(log, action + c.record), 'E')
          << action << " " << log;
      // Nothing read: the refusal is the only record.
      EXPECT_EQ(vantorel::test::RecordTexts(log).size(), 1u)
          << action << " " << log;
      EXPECT_EQ(ReadFile(dir + "/c"), "cert") << action << " " << c.record;
      EXPECT_EQ(ReadFile(dir + "/k"), "key") << action << " " << c.record;
      EXPECT_THAT(EntryNames(dir), ElementsAre("c", "k", "x", "y"))
          << action << " " << c.record;
      EXPECT_THAT(EntryNames(dir + "/y"), IsEmpty()) << action;
      EXPECT_FALSE(kelmbase::PathExists(kelmbase::FilePath(call_log)))
          << action << " called the platform library: " << ReadFile(call_log);
    }
  }
}

// A default path under a home folder whose ".." leads nowhere ends every
// action with an ERROR record naming the variable, before anything is
// touched; paths named by the environment need no home folder.
TEST_F(ClientAuthGeneratorTest, HomeThatCannotBeResolvedFailsEveryAction) {
  vantorel::ClientAuthManager manager;
  ClientAuthGenerator generator(&manager);
  struct Case {
    const char* variable;
    std::string value;
    std::string shown;  // Escaped, so that it cannot split the record.
  } cases[] = {
      {"HOME", home_ + "/no/../home", home_ + "/no/../home"},
      {"HOME", home_ + "/no/.../home", home_ + "/no/.../home"},
      {"TMPDIR", home_ + "/no/../tmp", home_ + "/no/../tmp"},
      {"HOME", home_ + "/n\\o\nE0000 00:00:1.000000 1 x.cc:1] forged/../home",
       home_ + "/n\\\\o\\nE0000 00:00:1.000000 1 x.cc:1] forged/../home"},
  };
  for (const Case& c : cases) {
    unsetenv("HOME");
    setenv(c.variable, c.value.c_str(), 1);
    for (const std::string action : {"Create", "Delete", "Ensure", "Verify"}) {
      testing::internal::CaptureStderr();
      const bool result = action == "Verify"
                              ? generator.Verify()
                              : RunWritingAction(&generator, action);
      const std::string log = testing::internal::GetCapturedStderr();
      EXPECT_FALSE(result) << action << " " << c.value;
      EXPECT_THAT(vantorel::test::RecordTexts(log),
                  ElementsAre(action + ": the home folder " + c.variable +
                              "=" + c.shown +
                              " has a \"..\" component that leads to no "
                              "folder, so the default credential files "
                              "cannot be found; nothing was changed."))
          << log;
      EXPECT_EQ(vantorel::test::SeverityOf(log, RecordTexts(log).front()),
                'E');
      EXPECT_THAT(EntryNames(home_), IsEmpty()) << action;
    }
    unsetenv(c.variable);
  }
  // Named files need no home folder.
  setenv("HOME", cases[0].value.c_str(), 1);
  EXPECT_THAT(EntryNames(home_), IsEmpty());
  vantorel::test::SetCredentialPathVariables(home_ + "/c", home_ + "/k", "");
  EXPECT_TRUE(generator.Ensure());
  EXPECT_TRUE(generator.Verify());
  EXPECT_TRUE(generator.Delete());
}

// A home folder whose ".." leads to a folder works before anything under
// it exists: the default pair is made under the folder it leads to, and
// verify then passes. A ".." after a name that is not there yet counts as
// leading nowhere only when what it would climb out of is missing.
TEST_F(ClientAuthGeneratorTest, HomeWhoseParentReferenceLeadsToAFolderWorks) {
  ASSERT_TRUE(kelmbase::CreateDirectory(kelmbase::FilePath(home_ + "/sub")));
  vantorel::ClientAuthManager manager;
  ClientAuthGenerator generator(&manager);
  struct Case {
    std::string home;
    std::string resolved;
  } cases[] = {
      {home_ + "/sub/..", home_},
      {home_ + "/sub/../fresh", home_ + "/fresh"},
      {home_ + "/sub/../sub/../again/", home_ + "/again"},
  };
  for (const Case& c : cases) {
    setenv("HOME", c.home.c_str(), 1);
    kelmbase::PathService::ResetForTesting();
    vantorel::RegisterPathProvider();
    kelmbase::PathService::AddProvider(
        kelm_core::PathProvider, kelm_core::PATH_START, kelm_core::PATH_END);
    const std::string certs = c.resolved + "/.config/kelm_shell/certs";
    testing::internal::CaptureStderr();
    EXPECT_FALSE(generator.Verify()) << c.home;
    EXPECT_TRUE(generator.Ensure()) << c.home;
    EXPECT_TRUE(generator.Verify()) << c.home;
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_THAT(log, Not(HasSubstr("leads to no folder"))) << c.home << log;
    EXPECT_THAT(log, HasSubstr("Couldn't load client certificate from file: " +
                               certs + "/client.crt\n"))
        << c.home << log;
    EXPECT_FALSE(ReadFile(certs + "/client.crt").empty()) << c.home;
    EXPECT_FALSE(ReadFile(certs + "/client.key.bin").empty()) << c.home;
    EXPECT_TRUE(generator.Delete()) << c.home;
  }
}

// A switch that tarvik does not read (a misspelt path switch would send
// the certificate to the default place) stops every writing action before
// anything is touched; verify ignores it.
TEST_F(ClientAuthGeneratorTest, UnknownSwitchesAreRefusedByTheWriters) {
  const std::string p = home_ + "/p";
  const std::string args[] = {
      "tarvik",
      "--action=create",
      "--kelm_client_crt=" + p + "/c.crt",
      "--kelm_client_privkey=" + p + "/k.bin",
      "-KELM_CLIENT_CERT=" + p + "/x.crt",
      "--odd\nname",
      "--logtofile",
      "--",
      "--after-the-end",
  };
  std::vector<const char*> argv;
  for (const std::string& arg : args) argv.push_back(arg.c_str());
  ASSERT_TRUE(kelmbase::CommandLine::Init(static_cast<int>(argv.size()),
                                          argv.data()));
  vantorel::ClientAuthManager manager;
  ClientAuthGenerator generator(&manager);
  for (const std::string action : {"Create", "Delete", "Ensure"}) {
    testing::internal::CaptureStderr();
    EXPECT_FALSE(RunWritingAction(&generator, action));
    const std::string log = testing::internal::GetCapturedStderr();
    const std::string end = " is not one that tarvik reads; nothing was changed.";
    const std::string argument_end =
        " is not a switch (a switch takes its value after \"=\"); nothing "
        "was changed.";
    EXPECT_THAT(RecordTexts(log),
                ElementsAre(action + ": the switch --KELM_CLIENT_CERT" + end,
                            action + ": the switch --kelm_client_crt" + end,
                            action + ": the switch --odd\\nname" + end,
                            action + ": the argument --" + argument_end,
                            action + ": the argument --after-the-end" +
                                argument_end))
        << log;
    EXPECT_THAT(EntryNames(home_), IsEmpty()) << action;
  }
  testing::internal::CaptureStderr();
  EXPECT_FALSE(generator.Verify());
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_THAT(log, Not(HasSubstr("is not one that tarvik reads"))) << log;
  EXPECT_THAT(log, HasSubstr("Couldn't load client certificate from file: " +
                             CertPath()));
}

// A command line that a writer would misread, and so replace the pair at
// the default place: a path switch without a path (an unset shell variable
// included) and a value after a blank instead of "=". Every writer refuses
// it before anything is touched; verify reads what it reads.
TEST_F(ClientAuthGeneratorTest, MisreadCommandLinesAreRefusedByTheWriters) {
  vantorel::ClientAuthManager manager;
  ClientAuthGenerator generator(&manager);
  ASSERT_TRUE(generator.Create());
  const std::string cert = ReadFile(CertPath());
  const std::string key = ReadFile(KeyPath());
  const std::string p = home_ + "/p";
  const std::string argument_end =
      " is not a switch (a switch takes its value after \"=\"); nothing was "
      "changed.";
  const auto no_path = [](const std::string& action, const char* name) {
    return action + ": the switch --" + name + " has no path (it is written --" +
           name + "=<path>); nothing was changed.";
  };
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> records;  // After the action's name.
  } cases[] = {
      {{"--kelm_client_cert", p + "/c.crt", "--kelm_client_privkey",
        p + "/k.bin"},
       {"#kelm_client_cert", "#kelm_client_privkey", "@" + p + "/c.crt",
        "@" + p + "/k.bin"}},
      {{"--kelm_client_cert=", "--kelm_client_privkey=" + p + "/k.bin"},
       {"#kelm_client_cert"}},
      {{"--kelm_client_cert=" + p + "/c.crt", "-kelm_client_privkey"},
       {"#kelm_client_privkey"}},
      {{"--kelm_client_cert_chain= "}, {"#kelm_client_cert_chain"}},
      {{"stray"}, {"@stray"}},
      {{"--kelm_client_cert=" + p + "/c.crt", "--", "x"}, {"@--", "@x"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"tarvik"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    kelmbase::CommandLine::ResetForTesting();
    std::vector<const char*> argv;
    for (const std::string& arg : args) argv.push_back(arg.c_str());
    ASSERT_TRUE(kelmbase::CommandLine::Init(static_cast<int>(argv.size()),
                                            argv.data()));
    for (const std::string action : {"Create", "Delete", "Ensure"}) {
      std::vector<std::string> expected;
      for (const std::string& record : c.records) {
        expected.push_back(record[0] == '#'
                               ? no_path(action, record.c_str() + 1)
                               : action + ": the argument " + record.substr(1) +
                                     argument_end);
      }
      testing::internal::CaptureStderr();
      EXPECT_FALSE(RunWritingAction(&generator, action));
      const std::string log = testing::internal::GetCapturedStderr();
      EXPECT_EQ(RecordTexts(log), expected) << action << " " << log;
      EXPECT_EQ(ReadFile(CertPath()), cert) << action;
      EXPECT_EQ(ReadFile(KeyPath()), key) << action;
      EXPECT_FALSE(kelmbase::PathExists(kelmbase::FilePath(p))) << action;
    }
  }
  // Verify reads what it reads: an empty path switch leads to the default.
  kelmbase::CommandLine::ResetForTesting();
  const char* verify_argv[] = {"tarvik", "--kelm_client_cert=", "stray"};
  ASSERT_TRUE(kelmbase::CommandLine::Init(3, verify_argv));
  testing::internal::CaptureStderr();
  EXPECT_TRUE(generator.Verify());
  testing::internal::GetCapturedStderr();
}

// Targets that one writer's replacement would cut off, and names that do
// not name a file, are refused before anything is touched; the files there
// stay byte for byte.
TEST_F(ClientAuthGeneratorTest, TargetsThatAWriterWouldLoseAreRefused) {
  const std::string d = home_ + "/d";
  ASSERT_EQ(mkdir(d.c_str(), 0700), 0);
  ASSERT_EQ(mkdir((d + "/D").c_str(), 0700), 0);
  ASSERT_TRUE(ClientAuthGenerator::WriteStringToFile(d + "/D/k", "old key"));
  ASSERT_TRUE(ClientAuthGenerator::WriteStringToFile(d + "/c", "old cert"));
  ASSERT_TRUE(ClientAuthGenerator::WriteStringToFile(d + "/chain", "chain"));
  ASSERT_EQ(symlink("D", (d + "/L").c_str()), 0);
  ASSERT_EQ(symlink(".", (d + "/D/self").c_str()), 0);
  ASSERT_EQ(symlink("nothing", (d + "/dangling").c_str()), 0);
  const std::string long_name(vantorel::CredentialTarget::kMaxNameLength + 1,
                              'n');
  const auto cut_off = [](const std::string& reached_file,
                          const std::string& reached,
                          const std::string& replaced_file,
                          const std::string& replaced) {
    return ": the " + reached_file + " file " + reached + " is reached through the " +
           replaced_file + " file " + replaced +
           ", which this run replaces; nothing was changed.";
  };
  struct Case {
    std::string cert;
    std::string key;
    std::string chain;
    std::string record;
    bool delete_refuses;
  } cases[] = {
      {d + "/c", d + "/keys/", "",
       ": the key file " + d + "/keys/ does not end in a file name; nothing "
       "was changed.",
       true},
      {d + "/c/.", d + "/D/k", "",
       ": the certificate file " + d + "/c/. does not end in a file name; "
       "nothing was changed.",
       true},
      {d + "/L", d + "/L/k", "", cut_off("key", d + "/L/k", "certificate", d + "/L"),
       true},
      {d + "/D/self/k", d + "/D/self", "",
       cut_off("certificate", d + "/D/self/k", "key", d + "/D/self"), true},
      {d + "/D/self/self", d + "/k", "",
       ": the certificate file " + d + "/D/self/self is reached through its "
       "own folder entry, which this run replaces; nothing was changed.",
       true},
      {d + "/N", d + "/N/k", "", cut_off("key", d + "/N/k", "certificate", d + "/N"),
       true},
      {d + "/c", d + "/L", d + "/L/chain.pem",
       cut_off("certificate chain", d + "/L/chain.pem", "key", d + "/L"), true},
      {d + "/chain", d + "/k", d + "/./chain",
       ": the certificate file " + d + "/chain is the certificate chain file " +
           d + "/./chain, which tarvik only reads; nothing was changed.",
       true},
      {d + "/c", d + "/dangling/k", "",
       ": the key file " + d + "/dangling/k leads through a symbolic link to "
       "nothing; nothing was changed.",
       false},
      {d + "/c/k", d + "/k", "",
       ": the certificate file " + d + "/c/k has a file on its way where a "
       "folder should be; nothing was changed.",
       false},
      {d + "/c", d + "/" + long_name, "",
       ": the key file " + d + "/" + long_name + " has a name longer than " +
           std::to_string(vantorel::CredentialTarget::kMaxNameLength) +
           " bytes, too long for a temporary file beside it; nothing was "
           "changed.",
       true},
  };
  const auto snapshot = [&d] {
    return std::vector<std::string>{ReadFile(d + "/c"), ReadFile(d + "/D/k"),
                                    ReadFile(d + "/chain")};
  };
  // A delete that may run makes the lock file.
  const auto names_but_lock = [&d] {
    std::vector<std::string> names = EntryNames(d);
    std::erase(names, ".tarvik.lock");
    return names;
  };
  const std::vector<std::string> before = snapshot();
  const std::vector<std::string> names = names_but_lock();
  vantorel::ClientAuthManager manager;
  ClientAuthGenerator generator(&manager);
  for (const Case& c : cases) {
    vantorel::test::SetCredentialPathVariables(c.cert, c.key, c.chain);
    for (const std::string action : {"Create", "Ensure", "Delete"}) {
      testing::internal::CaptureStderr();
      const bool result = RunWritingAction(&generator, action);
      const std::string log = testing::internal::GetCapturedStderr();
      if (action == "Delete" && !c.delete_refuses) {
        // Nothing can stand there: nothing to remove.
        EXPECT_THAT(log, Not(HasSubstr(c.record))) << log;
        continue;
      }
      EXPECT_FALSE(result) << action << " " << c.record;
      EXPECT_EQ(vantorel::test::SeverityOf(log, action + c.record), 'E')
          << action << " " << log;
      EXPECT_EQ(snapshot(), before) << action << " " << c.record;
      EXPECT_EQ(names_but_lock(), names) << action << " " << c.record;
    }
    // Delete of what may be removed did remove it: put it back.
    if (!kelmbase::PathExists(kelmbase::FilePath(d + "/c"))) {
      ASSERT_TRUE(ClientAuthGenerator::WriteStringToFile(d + "/c", "old cert"));
    }
  }
}

// A chain file that was named must be readable for any pair to verify:
// create refuses to replace a pair that it could not make work, and keeps
// the old one.
TEST_F(ClientAuthGeneratorTest, CreateNeedsANamedChainFileItCanRead) {
  vantorel::ClientAuthManager manager;
  ClientAuthGenerator generator(&manager);
  ASSERT_TRUE(generator.Create());
  const std::string cert = ReadFile(CertPath());
  const std::string chain = home_ + "/missing_chain.pem";
  setenv("KELM_CLIENT_CERT_CHAIN", chain.c_str(), 1);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(generator.Create());
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(vantorel::test::SeverityOf(
                log, "Create: the certificate chain file " + chain +
                         " could not be read, so a new pair would not verify; "
                         "nothing was changed."),
            'E')
      << log;
  EXPECT_EQ(ReadFile(CertPath()), cert);
  // Once it is there, the new pair verifies beside it.
  ASSERT_TRUE(ClientAuthGenerator::WriteStringToFile(chain, ""));
  testing::internal::CaptureStderr();
  EXPECT_TRUE(generator.Create());
  EXPECT_TRUE(generator.Verify());
  testing::internal::GetCapturedStderr();
}

// Anything at a credential path that is not a file, a link or an empty
// folder stays, and delete and create fail saying why, before either file
// is touched.
TEST_F(ClientAuthGeneratorTest, NonRegularCredentialPathsAreRefused) {
  ClientAuthGenerator generator(nullptr);
  ASSERT_TRUE(generator.Create());
  const std::string cert = ReadFile(CertPath());
  const std::string key = ReadFile(KeyPath());
  const std::string other = home_ + "/other";
  struct Case {
    const char* name;
    std::function<bool(const std::string&)> make;
    const char* record;
  } cases[] = {
      {"fifo",
       [](const std::string& path) { return mkfifo(path.c_str(), 0600) == 0; },
       " is not a regular file; it is left as it is."},
      {"device",
       [](const std::string& path) {
         return mknod(path.c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0;
       },
       " is not a regular file; it is left as it is."},
      {"full folder",
       [](const std::string& path) {
         return ClientAuthGenerator::WriteStringToFile(path + "/x", "x");
       },
       " is a folder that is not empty; it is left as it is."},
  };
  for (const Case& c : cases) {
    // The odd entry stands at the key path; the certificate is a good file.
    // Only a privileged user may make a device; the other rows still run.
    const bool made = c.make(other);
    if (!made && errno == EPERM && std::string(c.name) == "device") {
      std::cerr << "Skipped the device row: making a device needs privilege\n";
      continue;
    }
    ASSERT_TRUE(made) << c.name << ": " << strerror(errno);
    setenv("KELM_CLIENT_PRIVKEY", other.c_str(), 1);
    for (bool create : {true, false}) {
      testing::internal::CaptureStderr();
      EXPECT_FALSE(create ? generator.Create() : generator.Delete()) << c.name;
      const std::string log = testing::internal::GetCapturedStderr();
      EXPECT_EQ(vantorel::test::SeverityOf(
                    log, "IsReplaceablePath: " + other + c.record),
                'E')
          << c.name << log;
      EXPECT_EQ(ReadFile(CertPath()), cert) << c.name;
      struct stat info;
      EXPECT_EQ(lstat(other.c_str(), &info), 0) << c.name;
    }
    unsetenv("KELM_CLIENT_PRIVKEY");
    ASSERT_TRUE(kelmbase::DoDeleteFile(kelmbase::FilePath(other), true));
  }
  EXPECT_EQ(ReadFile(KeyPath()), key);
}

// Temporary files that a killed run left, the wrapped key among them, go at
// the start of every writing action; nothing else does.
TEST_F(ClientAuthGeneratorTest, WritersRemoveLeftoverTemporaryFiles) {
  const std::string folder = home_ + "/.config/kelm_shell/certs";
  vantorel::ClientAuthManager manager;
  ClientAuthGenerator generator(&manager);
  for (bool (ClientAuthGenerator::*action)() :
       {&ClientAuthGenerator::Create, &ClientAuthGenerator::Delete,
        &ClientAuthGenerator::Ensure}) {
    ASSERT_TRUE(ClientAuthGenerator::WriteStringToFile(
        folder + "/.client.crt.tarvik-a1B2c3", "stale chain"));
    ASSERT_TRUE(ClientAuthGenerator::WriteStringToFile(
        folder + "/.client.key.bin.tarvik-Zz9900", "stale key"));
    ASSERT_TRUE(
        ClientAuthGenerator::WriteStringToFile(folder + "/notes", "mine"));
    testing::internal::CaptureStderr();
    (generator.*action)();
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(vantorel::test::SeverityOf(
                  log, "RemoveLeftoverTemporaryFiles: removed " + folder +
                           "/.client.key.bin.tarvik-Zz9900, left by an "
                           "interrupted run."),
              'W');
    for (const std::string& name : EntryNames(folder)) {
      EXPECT_THAT(name, Not(HasSubstr(".tarvik-"))) << log;
    }
    EXPECT_EQ(ReadFile(folder + "/notes"), "mine");
  }
}

// A path switch is used as given, whatever its bytes: the defaults are never
// used in its place.
TEST_F(ClientAuthGeneratorTest, NonAsciiPathSwitchesAreUsed) {
  const std::string cert = home_ + "/s\xc3\xa9/c.pem";
  const std::string key = home_ + "/s\xc3\xa9/k\xff.bin";
  const std::string cert_switch = "--kelm_client_cert=" + cert;
  const std::string key_switch = "--kelm_client_privkey=" + key;
  const char* argv[] = {"tarvik", cert_switch.c_str(), key_switch.c_str()};
  ASSERT_TRUE(kelmbase::CommandLine::Init(3, argv));
  std::string cert_file;
  std::string key_file;
  testing::internal::CaptureStderr();
  ClientAuthGenerator::GetCertAndKeyPaths(&cert_file, &key_file);
  EXPECT_THAT(testing::internal::GetCapturedStderr(), IsEmpty());
  EXPECT_EQ(cert_file, cert);
  EXPECT_EQ(key_file, key);

  ASSERT_TRUE(ClientAuthGenerator::WriteStringToFile(CertPath(), "default"));
  ClientAuthGenerator generator(nullptr);
  ASSERT_TRUE(generator.Create());
  EXPECT_THAT(ReadFile(cert), HasSubstr("-----BEGIN CERTIFICATE-----"));
  EXPECT_THAT(ReadFile(key), Not(IsEmpty()));
  ASSERT_TRUE(generator.Delete());
  EXPECT_FALSE(kelmbase::PathExists(kelmbase::FilePath(cert)));
  EXPECT_EQ(ReadFile(CertPath()), "default");
}

}  // namespace

namespace verify_tests {

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::SizeIs;
using vantorel::test::EntryNames;
using vantorel::test::RecordTexts;

class VerifyTest : public ClientAuthGeneratorTest {
 protected:
  // Writes credentials with a generator that needs no manager.
  void CreateCredentials() {
    ClientAuthGenerator creator(nullptr);
    ASSERT_TRUE(creator.Create());
  }
};

TEST_F(VerifyTest, VerifyAfterCreateAndEnsureOnFreshHome) {
  vantorel::ClientAuthManager manager;
  ClientAuthGenerator generator(&manager);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(generator.Verify());
  EXPECT_TRUE(generator.Ensure());
  EXPECT_TRUE(generator.Verify());
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_THAT(log, HasSubstr("GetSSID: value="));
  EXPECT_THAT(log, Not(HasSubstr("Verify: Failed")));
}

// A signing thread that is gone refuses the request: the reply is dropped
// unrun. Verify must still stop waiting and fail.
TEST_F(VerifyTest, DroppedSigningRequestEndsTheWait) {
  CreateCredentials();
  kelmbase::Thread gone("Gone Signing Thread");
  ASSERT_TRUE(gone.Start());
  scoped_refptr<kelmbase::SingleThreadTaskRunner> runner =
      gone.GetTaskRunner();
  gone.Stop();
  vantorel::ClientAuthManager manager(nullptr, runner);
  ClientAuthGenerator generator(&manager);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(generator.Verify());
  EXPECT_THAT(testing::internal::GetCapturedStderr(),
              HasSubstr("] Verify: Failed to create signature.\n"));
}

TEST_F(VerifyTest, MissingFilesAndTemplateOnlyChainFailOnTheSsidByte) {
  setenv("KELM_AUTH_DEV_MODEL_CHAIN", "template_only", 1);
  setenv("KELM_CLIENT_CERT", (home_ + "/none.crt").c_str(), 1);
  setenv("KELM_CLIENT_PRIVKEY", (home_ + "/none.key").c_str(), 1);
  vantorel::ClientAuthManager manager;
  ClientAuthGenerator generator(&manager);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(generator.Verify());
  EXPECT_THAT(testing::internal::GetCapturedStderr(),
              HasSubstr("] Verify: Found wrong value in BSSID field.\n"));
}

// Verify needs the model chain; each way of not having a usable one is its
// own ERROR record and a failure.
TEST_F(VerifyTest, UnusableModelChainFails) {
  CreateCredentials();
  struct Case {
    const char* value;
    const char* record;
  } cases[] = {
      {"fail", "Verify: no model cert chain available."},
      {"empty", "Verify: no model cert chain available."},
      {"garbage", "Verify: failed to parse model cert chain"},
      {"with_key", "Verify: failed to parse model cert chain"},
  };
  vantorel::ClientAuthManager manager;
  ClientAuthGenerator generator(&manager);
  for (const Case& c : cases) {
    setenv("KELM_AUTH_DEV_MODEL_CHAIN", c.value, 1);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(generator.Verify()) << c.value;
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(vantorel::test::SeverityOf(log, c.record), 'E') << c.value;
    EXPECT_THAT(log, Not(HasSubstr("Verify: Failed"))) << c.value;
  }
  // The same credentials verify with the real chain.
  unsetenv("KELM_AUTH_DEV_MODEL_CHAIN");
  EXPECT_TRUE(generator.Verify());
}

// A device certificate whose key is not RSA: the test signature is made (the
// wrapped key is RSA) but no RSA verifier can be set up from the
// certificate. Such a certificate file cannot give a key size, so the
// credentials fall back to the chain file's text, which holds the same
// certificate and the model intermediate.
TEST_F(VerifyTest, DeviceCertificateWithEcKeyCannotVerify) {
  CreateCredentials();
  std::vector<std::string> chain;
  ASSERT_TRUE(PemCertChainToDerList(ReadFile(CertPath()), &chain));
  ASSERT_THAT(chain, SizeIs(2));
  const std::string ec_cert = vantorel::test::WithEcKey(chain[0]);
  // The SSID stays where the model template has the placeholder.
  size_t offset = 0;
  size_t length = 0;
  ASSERT_TRUE(FindTemplatePlaceholder(&offset, &length));
  ASSERT_EQ(ec_cert.substr(offset, length), chain[0].substr(offset, length));

  const std::string ec_pem = vantorel::test::DerToPem(ec_cert);
  ASSERT_TRUE(ClientAuthGenerator::WriteStringToFile(CertPath(), ec_pem));
  const std::string chain_file = home_ + "/chain.pem";
  ASSERT_TRUE(ClientAuthGenerator::WriteStringToFile(
      chain_file, ec_pem + vantorel::test::DerToPem(chain[1])));
  setenv("KELM_CLIENT_CERT_CHAIN", chain_file.c_str(), 1);

  vantorel::ClientAuthManager manager;
  ClientAuthGenerator generator(&manager);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(generator.Verify());
  const std::string log = testing::internal::GetCapturedStderr();
  const std::vector<std::string> texts = vantorel::test::RecordTexts(log);
  // The step that failed, then what made it fail: a certificate whose key
  // is no RSA key.
  const std::string fault = "Verify: the client certificate file " +
                            CertPath() +
                            " holds no certificate that can be used.";
  ASSERT_GE(texts.size(), 3u) << log;
  EXPECT_EQ(texts[texts.size() - 3],
            "VerifyInit failed. signature size=256 SPKI size=91");
  EXPECT_EQ(texts[texts.size() - 2],
            "Verify: Failed to create SignatureVerifier");
  EXPECT_EQ(texts.back(), fault);
  EXPECT_EQ(vantorel::test::SeverityOf(
                log, "Verify: Failed to create SignatureVerifier"),
            'E');
  EXPECT_EQ(vantorel::test::SeverityOf(log, fault), 'E');
  EXPECT_EQ(vantorel::test::SeverityOf(
                log, "Couldn't obtain client certificate signature length."),
            'E');
}

// A chain that is not the model's, and a model template without the
// placeholder, each end verify with an ERROR record saying so.
TEST_F(VerifyTest, ChainAndTemplateMismatchesSayWhy) {
  CreateCredentials();
  const std::string cert = ReadFile(CertPath());
  std::vector<std::string> chain;
  ASSERT_TRUE(PemCertChainToDerList(cert, &chain));
  ASSERT_THAT(chain, SizeIs(2));
  const std::string chain_differs =
      "Verify: the client certificate chain does not match the model chain.";
  struct Case {
    const char* name;
    std::string cert_file;
    const char* model_chain;
    std::string record;
  } cases[] = {
      {"intermediate twice", cert + vantorel::test::DerToPem(chain[1]), "",
       chain_differs},
      // No chain file either: the signer has no intermediates.
      {"device certificate alone", vantorel::test::DerToPem(chain[0]), "",
       chain_differs},
      {"template without placeholder", cert, "no_placeholder",
       "Verify: the model template holds no BSSID placeholder."},
  };
  vantorel::ClientAuthManager manager;
  ClientAuthGenerator generator(&manager);
  for (const Case& c : cases) {
    ASSERT_TRUE(
        ClientAuthGenerator::WriteStringToFile(CertPath(), c.cert_file));
    setenv("KELM_AUTH_DEV_MODEL_CHAIN", c.model_chain, 1);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(generator.Verify()) << c.name;
    const std::string log = testing::internal::GetCapturedStderr();
    const std::vector<std::string> texts = vantorel::test::RecordTexts(log);
    ASSERT_THAT(texts, Not(IsEmpty())) << c.name;
    EXPECT_EQ(texts.back(), c.record) << c.name << log;
    EXPECT_EQ(vantorel::test::SeverityOf(log, c.record), 'E') << c.name;
  }
  unsetenv("KELM_AUTH_DEV_MODEL_CHAIN");
  ASSERT_TRUE(ClientAuthGenerator::WriteStringToFile(CertPath(), cert));
  EXPECT_TRUE(generator.Verify());
}

// A fault of the platform library is no fault of the pair: ensure makes
// nothing, takes no exclusive lock and verifies once, whether the pair
// works or is missing.
TEST_F(VerifyTest, EnsureMakesNothingForThePlatformsFault) {
  const std::string no_chain =
      "Ensure: the platform library gave no model chain that could be "
      "parsed; no new credentials are made.";
  struct Case {
    const char* model_chain;
    const char* verify_record;
    std::string ensure_record;
  } cases[] = {
      {"fail", "Verify: no model cert chain available.", no_chain},
      {"empty", "Verify: no model cert chain available.", no_chain},
      {"garbage", "Verify: failed to parse model cert chain", no_chain},
      {"with_key", "Verify: failed to parse model cert chain", no_chain},
      {"no_placeholder",
       "Verify: the model template holds no BSSID placeholder.",
       "Ensure: the platform library's model template holds no BSSID "
       "placeholder; no new credentials are made."},
  };
  vantorel::ClientAuthManager manager;
  ClientAuthGenerator generator(&manager);
  for (const bool pair_present : {true, false}) {
    for (const Case& c : cases) {
      if (pair_present) {
        CreateCredentials();
      } else {
        ASSERT_TRUE(generator.Delete());
      }
      const std::string cert = ReadFile(CertPath());
      const std::string key = ReadFile(KeyPath());
      const std::vector<std::string> names = EntryNames(home_);
      setenv("KELM_AUTH_DEV_MODEL_CHAIN", c.model_chain, 1);
      testing::internal::CaptureStderr();
      EXPECT_FALSE(generator.Ensure()) << c.model_chain;
      const std::string log = testing::internal::GetCapturedStderr();
      unsetenv("KELM_AUTH_DEV_MODEL_CHAIN");
      const std::vector<std::string> texts = RecordTexts(log);
      // Without a pair, verify stops at the missing chain before it looks
      // for the placeholder; ensure still learns of the template.
      const std::string verify_record =
          !pair_present && std::string(c.model_chain) == "no_placeholder"
              ? "Verify: no client certificate was read from " + CertPath() +
                    "."
              : c.verify_record;
      EXPECT_EQ(std::count(texts.begin(), texts.end(), verify_record), 1)
          << c.model_chain << log;
      ASSERT_THAT(texts, Not(IsEmpty()));
      EXPECT_EQ(texts.back(), c.ensure_record) << c.model_chain;
      EXPECT_EQ(vantorel::test::SeverityOf(log, c.ensure_record), 'E');
      EXPECT_THAT(log, Not(HasSubstr("GetSSID"))) << c.model_chain;
      EXPECT_EQ(ReadFile(CertPath()), cert) << c.model_chain;
      EXPECT_EQ(ReadFile(KeyPath()), key) << c.model_chain;
      EXPECT_EQ(EntryNames(home_), names) << c.model_chain;
    }
  }
}

// With no certificate read there is no chain to compare, and the record
// says so instead of blaming the chain.
TEST_F(VerifyTest, NoCertificateReadIsSaidSo) {
  vantorel::ClientAuthManager manager;
  ClientAuthGenerator generator(&manager);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(generator.Verify());
  const std::string log = testing::internal::GetCapturedStderr();
  const std::vector<std::string> texts = RecordTexts(log);
  ASSERT_THAT(texts, Not(IsEmpty()));
  EXPECT_EQ(texts.back(),
            "Verify: no client certificate was read from " + CertPath() + ".");
  EXPECT_THAT(log, Not(HasSubstr("does not match")));
}

// The text of the last ERROR record in `log`, or empty.
std::string LastErrorText(const std::string& log) {
  std::string last;
  size_t start = 0;
  while (start < log.size()) {
    size_t end = log.find('\n', start);
    if (end == std::string::npos) end = log.size();
    const std::string line = log.substr(start, end - start);
    const size_t text = line.find("] ");
    if (line[0] == 'E' && text != std::string::npos) {
      last = line.substr(text + 2);
    }
    start = end + 1;
  }
  return last;
}

// Whatever stops verify, its last ERROR record names that fault: a file of
// the pair that was not read stops it before the step that it fails, so
// that fault comes last, not the step's own record.
TEST_F(VerifyTest, EveryFailedVerifyEndsWithItsFault) {
  size_t offset = 0;
  size_t length = 0;
  ASSERT_TRUE(FindTemplatePlaceholder(&offset, &length));
  CreateCredentials();
  const std::string other_key = ReadFile(KeyPath());
  const std::string fifo = home_ + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string odd_folder = home_ + "/folder";
  ASSERT_EQ(mkdir(odd_folder.c_str(), 0700), 0);
  const std::string chain_file = home_ + "/chain.pem";
  ASSERT_TRUE(ClientAuthGenerator::WriteStringToFile(
      chain_file, DevPki("model_intermediate_ca.pem")));
  const std::string lock_file =
      home_ + "/.config/kelm_shell/certs/.tarvik.lock";
  const std::string cert_path = CertPath();
  const std::string key_path = KeyPath();
  const auto write = [](const std::string& path, const std::string& data) {
    return ClientAuthGenerator::WriteStringToFile(path, data);
  };
  const auto remove = [](const std::string& path) {
    return unlink(path.c_str()) == 0;
  };
  const auto nothing = [] { return true; };
  const std::string no_cert =
      "Verify: no client certificate was read from " + cert_path + ".";
  const std::string unusable_cert = "Verify: the client certificate file " +
                                    cert_path +
                                    " holds no certificate that can be used.";
  const std::string no_key =
      "Verify: no private key was read from " + key_path + ".";
  const std::string chain_differs =
      "Verify: the client certificate chain does not match the model chain.";
  struct Case {
    const char* name;
    std::function<bool()> break_pair;
    std::vector<std::pair<const char*, std::string>> variables;
    std::string last_error;
  } cases[] = {
      {"certificate missing", [&] { return remove(cert_path); }, {}, no_cert},
      {"certificate a folder",
       nothing,
       {{"KELM_CLIENT_CERT", odd_folder}},
       "Verify: no client certificate was read from " + odd_folder + "."},
      {"certificate unparsable",
       [&] { return write(cert_path, "not a chain"); },
       {},
       unusable_cert},
      {"certificate unparsable beside a chain file",
       [&] { return write(cert_path, "not a chain"); },
       {{"KELM_CLIENT_CERT_CHAIN", chain_file}},
       unusable_cert},
      {"key missing", [&] { return remove(key_path); }, {}, no_key},
      {"key a FIFO",
       nothing,
       {{"KELM_CLIENT_PRIVKEY", fifo}},
       "Verify: no private key was read from " + fifo + "."},
      {"named chain file missing",
       nothing,
       {{"KELM_CLIENT_CERT_CHAIN", home_ + "/none.pem"}},
       "Verify: the certificate chain file " + home_ +
           "/none.pem could not be read."},
      {"named chain file a folder",
       nothing,
       {{"KELM_CLIENT_CERT_CHAIN", odd_folder}},
       "Verify: the certificate chain file " + odd_folder +
           " could not be read."},
      {"certificate and key missing",
       [&] { return remove(cert_path) && remove(key_path); },
       {},
       no_cert},
      {"named chain file and key missing",
       [&] { return remove(key_path); },
       {{"KELM_CLIENT_CERT_CHAIN", home_ + "/none.pem"}},
       "Verify: the certificate chain file " + home_ +
           "/none.pem could not be read."},
      {"chain not the model's",
       [&] {
         return write(cert_path, ReadFile(cert_path) +
                                     DevPki("model_intermediate_ca.pem"));
       },
       {},
       chain_differs},
      {"chain not the model's and key missing",
       [&] {
         return remove(key_path) &&
                write(cert_path, ReadFile(cert_path) +
                                     DevPki("model_intermediate_ca.pem"));
       },
       {},
       chain_differs},
      {"wrong SSID byte",
       [&] {
         std::vector<std::string> ders;
         if (!PemCertChainToDerList(ReadFile(cert_path), &ders) ||
             ders.size() != 2 || ders[0].size() < offset + 2) {
           return false;
         }
         ders[0][offset + 1] = 'B';
         return write(cert_path, vantorel::test::DerToPem(ders[0]) +
                                     vantorel::test::DerToPem(ders[1]));
       },
       {},
       "Verify: Found wrong value in BSSID field."},
      {"model template alone and no pair",
       [&] { return remove(cert_path) && remove(key_path); },
       {{"KELM_AUTH_DEV_MODEL_CHAIN", "template_only"}},
       no_cert},
      {"signing fails", nothing, {{"KELM_AUTH_DEV_SIGN", "fail"}},
       "Verify: Failed to create signature."},
      {"key of another pair",
       [&] { return write(key_path, other_key); },
       {},
       "Verify: Failed to verify signature"},
      {"no model chain", nothing, {{"KELM_AUTH_DEV_MODEL_CHAIN", "fail"}},
       "Verify: no model cert chain available."},
      {"model chain unparsable",
       nothing,
       {{"KELM_AUTH_DEV_MODEL_CHAIN", "garbage"}},
       "Verify: failed to parse model cert chain"},
      {"model template without placeholder",
       nothing,
       {{"KELM_AUTH_DEV_MODEL_CHAIN", "no_placeholder"}},
       "Verify: the model template holds no BSSID placeholder."},
      {"lock file a folder",
       [&] { return remove(lock_file) && mkdir(lock_file.c_str(), 0700) == 0; },
       {},
       "CredentialLock: " + lock_file + " is not a regular file."},
  };
  vantorel::ClientAuthManager manager;
  ClientAuthGenerator generator(&manager);
  for (const Case& c : cases) {
    rmdir(lock_file.c_str());
    CreateCredentials();
    ASSERT_TRUE(c.break_pair()) << c.name;
    for (const auto& [name, value] : c.variables) {
      setenv(name, value.c_str(), 1);
    }
    testing::internal::CaptureStderr();
    EXPECT_FALSE(generator.Verify()) << c.name;
    const std::string log = testing::internal::GetCapturedStderr();
    for (const auto& variable : c.variables) unsetenv(variable.first);
    EXPECT_EQ(LastErrorText(log), c.last_error) << c.name << "\n" << log;
  }
  rmdir(lock_file.c_str());
  CreateCredentials();
  EXPECT_TRUE(generator.Verify());
}

// Something stands at a credential path but cannot be read, or the chain
// file, which no action writes, cannot be read at all: a new pair would not
// mend that, so ensure fails saying why and leaves every file as it was.
TEST_F(VerifyTest, EnsureMakesNothingWhenItCouldNotRead) {
  CreateCredentials();
  const std::string folder = home_ + "/.config/kelm_shell/certs";
  const std::string cert = ReadFile(CertPath());
  const std::string key = ReadFile(KeyPath());
  const std::vector<std::string> names = EntryNames(folder);
  const std::string fifo = home_ + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string odd_folder = home_ + "/folder";
  ASSERT_EQ(mkdir(odd_folder.c_str(), 0700), 0);
  const std::string oversized = home_ + "/oversized";
  ASSERT_TRUE(ClientAuthGenerator::WriteStringToFile(
      oversized, cert + std::string(vantorel::kMaxCertificateFileSize, '\n')));
  const std::string chain_file = home_ + "/chain.pem";
  ASSERT_TRUE(ClientAuthGenerator::WriteStringToFile(
      chain_file, DevPki("model_intermediate_ca.pem")));
  const std::string unreadable =
      "Ensure: a credential file could not be read; no new credentials are "
      "made.";
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, std::string>> variables;
    std::string record;
  } cases[] = {
      {"FIFO at the chain path",
       {{"KELM_CLIENT_CERT_CHAIN", fifo}},
       unreadable},
      {"folder at the chain path",
       {{"KELM_CLIENT_CERT_CHAIN", odd_folder}},
       unreadable},
      {"named chain file missing",
       {{"KELM_CLIENT_CERT_CHAIN", home_ + "/none.pem"}},
       unreadable},
      // Refused before anything is read, as in every writing action.
      {"chain path through ..",
       {{"KELM_CLIENT_CERT_CHAIN", odd_folder + "/../chain.pem"}},
       "Ensure: the chain file " + odd_folder +
           "/../chain.pem has a \"..\" component, which is never read; "
           "nothing was changed."},
      {"key over its bound", {{"KELM_CLIENT_PRIVKEY", oversized}}, unreadable},
      {"certificate over its bound",
       {{"KELM_CLIENT_CERT", oversized}},
       unreadable},
      // The missing certificate would be made, but the pair would still not
      // verify with this chain file.
      {"certificate and named chain file missing",
       {{"KELM_CLIENT_CERT", home_ + "/none.crt"},
        {"KELM_CLIENT_CERT_CHAIN", home_ + "/none.pem"}},
       "Ensure: the certificate chain file could not be read; no new "
       "credentials are made."},
  };
  vantorel::ClientAuthManager manager;
  ClientAuthGenerator generator(&manager);
  for (const Case& c : cases) {
    for (const auto& [name, value] : c.variables) {
      setenv(name, value.c_str(), 1);
    }
    testing::internal::CaptureStderr();
    EXPECT_FALSE(generator.Ensure()) << c.name;
    const std::string log = testing::internal::GetCapturedStderr();
    for (const auto& variable : c.variables) unsetenv(variable.first);
    EXPECT_EQ(vantorel::test::SeverityOf(log, c.record), 'E') << c.name << log;
    EXPECT_THAT(log, Not(HasSubstr("GetSSID"))) << c.name;
    EXPECT_EQ(ReadFile(CertPath()), cert) << c.name;
    EXPECT_EQ(ReadFile(KeyPath()), key) << c.name;
    EXPECT_EQ(EntryNames(folder), names) << c.name;
    EXPECT_FALSE(kelmbase::PathExists(kelmbase::FilePath(home_ + "/none.crt")))
        << c.name;
  }
  struct stat info;
  EXPECT_EQ(lstat(fifo.c_str(), &info), 0);
  EXPECT_TRUE(S_ISFIFO(info.st_mode));
  EXPECT_EQ(ReadFile(oversized).size(),
            cert.size() + vantorel::kMaxCertificateFileSize);
  EXPECT_TRUE(generator.Verify());
}

// What a new pair replaces (a missing file, one that does not parse, a
// chain that is not the model's, a key that does not sign) ensure replaces,
// and the new pair verifies.
TEST_F(VerifyTest, EnsureReplacesMissingOrBrokenCredentials) {
  struct Case {
    const char* name;
    std::function<bool(const std::string& cert, const std::string& key)>
        break_pair;
  } cases[] = {
      {"missing key",
       [](const std::string&, const std::string& key) {
         return unlink(key.c_str()) == 0;
       }},
      {"missing certificate",
       [](const std::string& cert, const std::string&) {
         return unlink(cert.c_str()) == 0;
       }},
      {"unparsable certificate",
       [](const std::string& cert, const std::string&) {
         return ClientAuthGenerator::WriteStringToFile(cert, "not a chain");
       }},
      {"chain not the model's",
       [](const std::string& cert, const std::string&) {
         return ClientAuthGenerator::WriteStringToFile(
             cert, ReadFile(cert) + DevPki("model_intermediate_ca.pem"));
       }},
      {"empty key",
       [](const std::string&, const std::string& key) {
         return ClientAuthGenerator::WriteStringToFile(key, "");
       }},
  };
  vantorel::ClientAuthManager manager;
  ClientAuthGenerator generator(&manager);
  for (const Case& c : cases) {
    CreateCredentials();
    ASSERT_TRUE(c.break_pair(CertPath(), KeyPath())) << c.name;
    const std::string broken_cert = ReadFile(CertPath());
    testing::internal::CaptureStderr();
    EXPECT_TRUE(generator.Ensure()) << c.name;
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_THAT(log, HasSubstr("] GetSSID: value=")) << c.name;
    EXPECT_THAT(log, Not(HasSubstr("] Ensure: "))) << c.name;
    EXPECT_NE(ReadFile(CertPath()), broken_cert) << c.name;
    EXPECT_TRUE(generator.Verify()) << c.name;
  }
}

// Ensure proves a working pair as verify does, under the shared lock, so a
// reader that holds the lock does not keep it waiting.
TEST_F(VerifyTest, EnsureOfAWorkingPairSharesTheLock) {
  CreateCredentials();
  const std::string cert = ReadFile(CertPath());
  vantorel::CredentialLock reader;
  ASSERT_TRUE(
      reader.Acquire(KeyPath(), vantorel::CredentialLock::Mode::kShared));
  vantorel::ClientAuthManager manager;
  ClientAuthGenerator generator(&manager);
  testing::internal::CaptureStderr();
  EXPECT_TRUE(generator.Ensure());
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_THAT(log, Not(HasSubstr("CredentialLock")));
  EXPECT_THAT(log, Not(HasSubstr("GetSSID")));
  EXPECT_EQ(ReadFile(CertPath()), cert);
}

TEST(StoreSignatureAndSignalTest, CopiesThenSignals) {
  kelmbase::WaitableEvent event;
  std::string out;
  StoreSignatureAndSignal(&out, &event, "sig");
  EXPECT_EQ(out, "sig");
  EXPECT_TRUE(event.IsSignaled());
}

}  // namespace verify_tests
