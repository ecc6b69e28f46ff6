#include "internal/certificate/cert_util.h"

#include <openssl/rsa.h>

#include <string>
#include <vector>

#include "agent/base/command_line.h"
#include "agent/base/files/file_path.h"
#include "agent/base/files/file_util.h"
#include "agent/base/path_service.h"
#include "agent/base/test/scoped_environment_restorer.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "internal/certificate/test/client_auth_test_util.h"
#include "paths/kelm_core_paths.h"
#include "paths/kelm_paths.h"

namespace vantorel {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

constexpr char kEnd[] = "\n-----END CERTIFICATE-----\n";

struct SplitCase {
  const char* name;
  std::string text;
  std::vector<std::string> pieces;
  bool logs_error;
};

TEST(SplitCertificateChainTest, Table) {
  const std::string a = "-----BEGIN CERTIFICATE-----\nAAAA";
  const std::string b = "-----BEGIN CERTIFICATE-----\nBBBB";
  const SplitCase cases[] = {
      {"empty", "", {}, false},
      {"one", a + kEnd, {a + kEnd}, false},
      {"two with blank lines", "\n" + a + kEnd + "\n\n" + b + kEnd + " \n",
       {a + kEnd, b + kEnd}, false},
      {"no final newline", a + "\n-----END CERTIFICATE-----", {}, true},
      {"text after last", a + kEnd + "junk", {}, true},
      {"no marker", "hello", {}, true},
  };
  for (const SplitCase& c : cases) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(SplitCertificateChain(c.text), c.pieces) << c.name;
    const std::string log = testing::internal::GetCapturedStderr();
    if (c.logs_error) {
      EXPECT_THAT(log, HasSubstr("Error parsing certificate chain.")) << c.name;
    } else {
      EXPECT_THAT(log, IsEmpty()) << c.name;
    }
  }
}

TEST(GetSignatureLenTest, RsaModulusBytesAndFailures) {
  const test::DeviceCredentials creds = test::MakeDeviceCredentials();
  int32_t len = 0;
  EXPECT_TRUE(GetSignatureLen(creds.device_cert_pem, &len));
  EXPECT_EQ(len, 256);
  EXPECT_FALSE(GetSignatureLen(creds.device_cert_pem, nullptr));
  // The record summarises the text instead of copying it: a certificate
  // file may hold a private key.
  const std::string key_pem =
      "-----BEGIN PRIVATE KEY-----\nMIIEvQIBADANBgkqhkiG9w0BAQEFAASC\n"
      "-----END PRIVATE KEY-----\n";
  testing::internal::CaptureStderr();
  EXPECT_FALSE(GetSignatureLen("not pem", &len));
  EXPECT_FALSE(GetSignatureLen(key_pem, &len));
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_THAT(test::RecordTexts(log),
              ElementsAre("Error reading certificate in GetSignatureLen. "
                          "cert_pem=[7 bytes, no PEM label]",
                          "Error reading certificate in GetSignatureLen. "
                          "cert_pem=[" + std::to_string(key_pem.size()) +
                              " bytes, first PEM label PRIVATE KEY]"));
  EXPECT_THAT(log, Not(HasSubstr("MIIE")));
  RSA* rsa = reinterpret_cast<RSA*>(1);
  EXPECT_FALSE(GetRsaKeyFromCertPem("", &rsa));
  EXPECT_EQ(rsa, nullptr);
}

// The loaders read the switch-less environment: each case sets the
// variables it needs in a private folder, and starts without a command line
// and with a fresh path table.
class CertLoaderTest : public testing::Test {
 protected:
  void SetUp() override {
    kelmbase::CommandLine::ResetForTesting();
    kelmbase::PathService::ResetForTesting();
  }
  void TearDown() override {
    kelmbase::CommandLine::ResetForTesting();
    kelmbase::PathService::ResetForTesting();
  }

  kelmbase::test::ScopedEnvironmentRestorer saved_{
      "HOME", "KELM_CLIENT_CERT", "KELM_CLIENT_PRIVKEY",
      "KELM_CLIENT_CERT_CHAIN"};
  test::ScopedTempDir dir_;
};

TEST_F(CertLoaderTest, NamedFilesAreReadWhole) {
  setenv("KELM_CLIENT_CERT", dir_.Write("c", "cert bytes").c_str(), 1);
  setenv("KELM_CLIENT_PRIVKEY", dir_.Write("k", std::string("k\0y", 3)).c_str(),
         1);
  setenv("KELM_CLIENT_CERT_CHAIN", dir_.Write("ch", "chain").c_str(), 1);
  std::string cert, chain, key;
  testing::internal::CaptureStderr();
  EXPECT_TRUE(LoadClientCertificateAndChain(&cert, &chain));
  EXPECT_TRUE(LoadClientPrivateKey(&key));
  EXPECT_THAT(testing::internal::GetCapturedStderr(), IsEmpty());
  EXPECT_EQ(cert, "cert bytes");
  EXPECT_EQ(chain, "chain");
  EXPECT_EQ(key, std::string("k\0y", 3));
}

// A named file that is missing fails its loader with the path and the
// system's reason, followed by the loader's own record, whether a switch or
// a variable names it.
TEST_F(CertLoaderTest, MissingNamedFilesGivePathAndReason) {
  struct Loader {
    const char* switch_name;
    const char* variable;
    bool (*load)(std::string*);
    std::string record;  // The loader's own, the last.
  };
  const std::string missing = dir_.path() + "/p/none";
  const Loader loaders[] = {
      {"kelm_client_cert", "KELM_CLIENT_CERT", &LoadClientCertificate,
       "Couldn't load client certificate from file: " + missing},
      {"kelm_client_privkey", "KELM_CLIENT_PRIVKEY", &LoadClientPrivateKey,
       "Couldn't load client certificate private key."},
      {"kelm_client_cert_chain", "KELM_CLIENT_CERT_CHAIN",
       &LoadClientCertificateChain, "Couldn't load client certificate chain."},
  };
  const char* program[] = {"test"};
  ASSERT_TRUE(kelmbase::CommandLine::Init(1, program));
  for (const Loader& l : loaders) {
    for (const bool by_switch : {true, false}) {
      const std::string name = std::string(l.switch_name) +
                               (by_switch ? " by switch" : " by variable");
      if (by_switch) {
        kelmbase::CommandLine::Current()->SetFromArgv(
            {"test", std::string("--") + l.switch_name + "=" + missing});
      } else {
        kelmbase::CommandLine::Current()->SetFromArgv({"test"});
        setenv(l.variable, missing.c_str(), 1);
      }
      std::string contents = "old";
      testing::internal::CaptureStderr();
      EXPECT_FALSE(l.load(&contents)) << name;
      const std::string log = testing::internal::GetCapturedStderr();
      unsetenv(l.variable);
      EXPECT_THAT(contents, IsEmpty()) << name;
      EXPECT_THAT(test::RecordTexts(log),
                  ElementsAre("ReadCredentialFile: cannot open " + missing +
                                  ": No such file or directory",
                              l.record))
          << name;
      EXPECT_EQ(test::SeverityOf(log, l.record), 'E') << name;
    }
  }
}

// The default chain file is only for devices whose certificate file does
// not hold the whole chain: without it the loader succeeds, saying nothing.
TEST_F(CertLoaderTest, MissingDefaultChainFileIsSilent) {
  if (kelmbase::PathExists(kelmbase::FilePath(kDefaultCertChainPath))) {
    GTEST_SKIP() << kDefaultCertChainPath << " exists on this machine";
  }
  unsetenv("KELM_CLIENT_CERT_CHAIN");
  std::string chain = "old";
  testing::internal::CaptureStderr();
  EXPECT_TRUE(LoadClientCertificateChain(&chain));
  EXPECT_THAT(testing::internal::GetCapturedStderr(), IsEmpty());
  EXPECT_THAT(chain, IsEmpty());
}

// Without switch or variable the default files are used, each announced by
// an ERROR record; whether they can be read decides the result.
TEST_F(CertLoaderTest, DefaultFilesAreAnnouncedAtErrorThenRead) {
  unsetenv("KELM_CLIENT_CERT");
  unsetenv("KELM_CLIENT_PRIVKEY");
  setenv("HOME", dir_.path().c_str(), 1);
  // The providers main registers, in its order (RegisterPathProviders
  // registers once per process only).
  vantorel::RegisterPathProvider();
  kelmbase::PathService::AddProvider(
      kelm_core::PathProvider, kelm_core::PATH_START, kelm_core::PATH_END);
  const std::string cert_path = kelm_core::GetClientCertPath();
  const std::string key_path = kelm_core::GetClientKeyPath();
  ASSERT_EQ(cert_path.rfind(dir_.path() + "/", 0), 0u) << cert_path;
  ASSERT_EQ(key_path.rfind(dir_.path() + "/", 0), 0u) << key_path;
  const std::string cert_announced =
      "Client certificate file is not specified, using default.";
  const std::string key_announced =
      "Private key file is not specified, using default.";

  // Missing: both fail, each with its own ERROR record.
  std::string cert, key;
  testing::internal::CaptureStderr();
  EXPECT_FALSE(LoadClientCertificate(&cert));
  EXPECT_FALSE(LoadClientPrivateKey(&key));
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(test::SeverityOf(log, cert_announced), 'E');
  EXPECT_EQ(test::SeverityOf(log, key_announced), 'E');
  EXPECT_EQ(test::SeverityOf(log, "Couldn't load client certificate from "
                                  "file: " + cert_path),
            'E');
  EXPECT_EQ(
      test::SeverityOf(log, "Couldn't load client certificate private key."),
      'E');

  // Present: read whole, and still announced.
  ASSERT_TRUE(kelmbase::CreateDirectory(
      kelmbase::FilePath(cert_path).DirName()));
  ASSERT_EQ(
      kelmbase::WriteFile(kelmbase::FilePath(cert_path), "default cert", 12),
      12);
  ASSERT_EQ(kelmbase::WriteFile(kelmbase::FilePath(key_path), "key\0", 4), 4);
  testing::internal::CaptureStderr();
  EXPECT_TRUE(LoadClientCertificate(&cert));
  EXPECT_TRUE(LoadClientPrivateKey(&key));
  log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(cert, "default cert");
  EXPECT_EQ(key, std::string("key\0", 4));
  EXPECT_EQ(test::SeverityOf(log, cert_announced), 'E');
  EXPECT_EQ(test::SeverityOf(log, key_announced), 'E');
  EXPECT_THAT(log, Not(HasSubstr("Couldn't load")));
}

// The switch is asked first; a switch given with an empty value counts as
// not given, and the variable is used.
TEST_F(CertLoaderTest, SwitchTakesPrecedenceOverVariable) {
  struct Loader {
    const char* switch_name;
    const char* variable;
    bool (*load)(std::string*);
  };
  const Loader loaders[] = {
      {"kelm_client_cert", "KELM_CLIENT_CERT", &LoadClientCertificate},
      {"kelm_client_privkey", "KELM_CLIENT_PRIVKEY", &LoadClientPrivateKey},
      {"kelm_client_cert_chain", "KELM_CLIENT_CERT_CHAIN",
       &LoadClientCertificateChain},
  };
  const std::string from_switch = dir_.Write("s", "from switch");
  const std::string from_variable = dir_.Write("v", "from variable");
  const char* program[] = {"test"};
  ASSERT_TRUE(kelmbase::CommandLine::Init(1, program));
  for (const Loader& l : loaders) {
    setenv(l.variable, from_variable.c_str(), 1);
    struct {
      std::string switch_text;
      const char* read;
    } cases[] = {
        {std::string("--") + l.switch_name + "=" + from_switch, "from switch"},
        {std::string("--") + l.switch_name + "=", "from variable"},
        {std::string("--") + l.switch_name, "from variable"},
    };
    for (const auto& c : cases) {
      kelmbase::CommandLine::Current()->SetFromArgv({"test", c.switch_text});
      std::string contents;
      testing::internal::CaptureStderr();
      EXPECT_TRUE(l.load(&contents)) << c.switch_text;
      EXPECT_THAT(testing::internal::GetCapturedStderr(), IsEmpty())
          << c.switch_text;
      EXPECT_EQ(contents, c.read) << c.switch_text;
    }
    unsetenv(l.variable);
  }
}

// One certificate object from a PEM sequence: the first certificate with
// the others as its intermediates.
scoped_refptr<net::X509Certificate> ChainOf(const std::string& pem) {
  auto certs = net::X509Certificate::CreateListFromBytes(
      pem.data(), pem.size(), net::X509Certificate::CERT_FORMAT_PEM_SEQUENCE);
  if (certs.empty()) return nullptr;
  std::vector<bssl::UniquePtr<CRYPTO_BUFFER>> intermediates;
  for (size_t i = 1; i < certs.size(); ++i) {
    CRYPTO_BUFFER_up_ref(certs[i]->CertBuffer());
    intermediates.emplace_back(certs[i]->CertBuffer());
  }
  CRYPTO_BUFFER_up_ref(certs[0]->CertBuffer());
  return net::X509Certificate::CreateFromCertBuffer(
      bssl::UniquePtr<CRYPTO_BUFFER>(certs[0]->CertBuffer()),
      std::move(intermediates));
}

TEST(X509CertificateToDerListTest, LeafThenIntermediates) {
  const test::DeviceCredentials creds = test::MakeDeviceCredentials();
  auto chain = ChainOf(creds.device_cert_pem + creds.intermediates_pem);
  ASSERT_TRUE(chain);
  EXPECT_THAT(X509CertificateToDerList(chain),
              ElementsAre(creds.device_cert_der, creds.intermediate_ders[0]));
  testing::internal::CaptureStderr();
  EXPECT_THAT(X509CertificateToDerList(nullptr), IsEmpty());
  EXPECT_THAT(testing::internal::GetCapturedStderr(),
              HasSubstr("Certs missing,"));
  EXPECT_EQ(CertErrorText(kelm_certificate::ERR_CERTS_MISSING),
            "KelmCertError::ERR_CERTS_MISSING");
}

// The policy is written only when the validator found a valid path; on
// every earlier failure the caller's value stays.
TEST(VerifyClientCertTest, PolicyIsWrittenOnlyForAValidPath) {
  const test::DeviceCredentials creds = test::MakeDeviceCredentials();
  // The development chain ends at the first development root, which is
  // one of the validator's built-in roots.
  scoped_refptr<net::X509Certificate> chain =
      ChainOf(creds.device_cert_pem + creds.intermediates_pem);
  ASSERT_TRUE(chain);
  ASSERT_EQ(chain->IntermediateBuffers().size(), 1u);
  scoped_refptr<net::X509Certificate> leaf_only =
      ChainOf(creds.device_cert_pem);
  ASSERT_TRUE(leaf_only);
  constexpr int32_t kCallerValue = 42;
  struct Case {
    const char* name;
    scoped_refptr<net::X509Certificate> cert;
    kelm_certificate::CrlPolicy crl_policy;
    kelm_certificate::KelmCertError result;
    int32_t policy;
  };
  const Case cases[] = {
      {"valid path", chain, kelm_certificate::CRL_OPTIONAL,
       kelm_certificate::OK, kelm_certificate::NONE},
      {"no certificate", nullptr, kelm_certificate::CRL_OPTIONAL,
       kelm_certificate::ERR_CERTS_MISSING, kCallerValue},
      {"no path to a root", leaf_only, kelm_certificate::CRL_OPTIONAL,
       kelm_certificate::ERR_CERTS_VERIFY_GENERIC, kCallerValue},
      {"revocation object required", chain, kelm_certificate::CRL_REQUIRED,
       kelm_certificate::ERR_CRL_INVALID, kCallerValue},
  };
  for (const Case& c : cases) {
    int32_t policy = kCallerValue;
    testing::internal::CaptureStderr();
    EXPECT_EQ(VerifyClientCert(c.cert, nullptr, c.crl_policy, &policy),
              c.result)
        << c.name;
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(policy, c.policy) << c.name;
  }
  EXPECT_EQ(VerifyClientCert(chain, nullptr, kelm_certificate::CRL_OPTIONAL,
                             nullptr),
            kelm_certificate::OK);
}

}  // namespace
}  // namespace vantorel
