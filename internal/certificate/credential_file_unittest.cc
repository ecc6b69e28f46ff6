#include "internal/certificate/credential_file.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <string>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "internal/certificate/test/client_auth_test_util.h"

namespace vantorel {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;

TEST(ReadCredentialFileTest, ReadsRegularFilesAndLinksToThem) {
  test::ScopedTempDir dir;
  const std::string data("bytes\0and more", 14);
  const std::string file = dir.Write("file", data);
  const std::string link = dir.path() + "/link";
  ASSERT_EQ(symlink(file.c_str(), link.c_str()), 0);
  const std::string exact = dir.Write("exact", std::string(100, 'x'));

  for (const std::string& path : {file, link}) {
    std::string contents = "old";
    testing::internal::CaptureStderr();
    EXPECT_EQ(ReadCredentialFile(path, 1024, &contents), ReadOutcome::kRead)
        << path;
    EXPECT_THAT(testing::internal::GetCapturedStderr(), IsEmpty());
    EXPECT_EQ(contents, data) << path;
  }
  // The bound itself is allowed.
  std::string contents;
  EXPECT_EQ(ReadCredentialFile(exact, 100, &contents), ReadOutcome::kRead);
  EXPECT_EQ(contents.size(), 100u);
}

// Everything that is not a readable regular file within the bound is refused
// at once as unreadable, and a missing file is told apart as missing; each
// logs one record naming the path and the system's reason, unless the
// caller asked for silence about a missing file. Nothing here may block: a
// FIFO without a writer would block a plain open for ever.
TEST(ReadCredentialFileTest, RefusesWhatIsNotASmallRegularFile) {
  test::ScopedTempDir dir;
  const std::string fifo = dir.path() + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string folder = dir.path() + "/folder";
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  const std::string big = dir.Write("big", std::string(101, 'x'));
  const std::string socket_path = dir.path() + "/socket";
  const int socket_fd = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(socket_fd, 0);
  sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  ASSERT_LT(socket_path.size(), sizeof(address.sun_path));
  socket_path.copy(address.sun_path, socket_path.size());
  ASSERT_EQ(bind(socket_fd, reinterpret_cast<const sockaddr*>(&address),
                 sizeof(address)),
            0);
  const std::string dangling = dir.path() + "/dangling";
  ASSERT_EQ(symlink((dir.path() + "/nowhere").c_str(), dangling.c_str()), 0);
  dir.Write("x", "x");

  struct Case {
    std::string path;
    ReadOutcome outcome;
    std::string record;
  } cases[] = {
      {dir.path() + "/missing", ReadOutcome::kMissing,
       "cannot open " + dir.path() + "/missing: No such file or directory"},
      {dangling, ReadOutcome::kMissing,
       "cannot open " + dangling + ": No such file or directory"},
      {fifo, ReadOutcome::kUnreadable, " is not a regular file."},
      {socket_path, ReadOutcome::kUnreadable,
       "cannot open " + socket_path + ": "},
      {"/dev/null", ReadOutcome::kUnreadable, " is not a regular file."},
      {folder, ReadOutcome::kUnreadable, " is not a regular file."},
      {big, ReadOutcome::kUnreadable,
       " holds 101 bytes, more than the 100 allowed."},
      {folder + "/../x", ReadOutcome::kUnreadable,
       "a path with a \"..\" component is not read."},
      {dir.path() + "/x/y", ReadOutcome::kUnreadable,
       "cannot open " + dir.path() + "/x/y: Not a directory"},
  };
  for (const MissingFileRecord missing :
       {MissingFileRecord::kLogged, MissingFileRecord::kSilent}) {
    for (const Case& c : cases) {
      std::string contents = "old";
      testing::internal::CaptureStderr();
      EXPECT_EQ(ReadCredentialFile(c.path, 100, &contents, missing), c.outcome)
          << c.path;
      const std::string log = testing::internal::GetCapturedStderr();
      EXPECT_THAT(contents, IsEmpty()) << c.path;
      if (c.outcome == ReadOutcome::kMissing &&
          missing == MissingFileRecord::kSilent) {
        EXPECT_THAT(log, IsEmpty()) << c.path;
        continue;
      }
      const std::vector<std::string> texts = test::RecordTexts(log);
      ASSERT_EQ(texts.size(), 1u) << log;
      EXPECT_EQ(log[0], 'E') << log;
      EXPECT_THAT(texts[0], HasSubstr(c.path)) << log;
      EXPECT_THAT(texts[0], HasSubstr(c.record)) << log;
    }
  }
  close(socket_fd);
}

TEST(DescribeCredentialTextTest, LengthAndFirstLabelOnly) {
  const std::string key_pem =
      "-----BEGIN PRIVATE KEY-----\nMIIEvQIBADANBgkqhkiG9w0BAQEFAASC\n"
      "-----END PRIVATE KEY-----\n";
  struct Case {
    std::string text;
    std::string summary;
  } cases[] = {
      {"", "[0 bytes, no PEM label]"},
      {key_pem, "[" + std::to_string(key_pem.size()) +
                    " bytes, first PEM label PRIVATE KEY]"},
      {"-----BEGIN CERTIFICATE-----\r\nAAAA\r\n",
       "[35 bytes, first PEM label CERTIFICATE]"},
      {"junk\n-----BEGIN CERTIFICATE-----\n", "[33 bytes, no PEM label]"},
      {"-----BEGIN -----\n", "[17 bytes, no PEM label]"},
      {"-----BEGIN CERT\x01-----\n", "[22 bytes, no PEM label]"},
      {"-----BEGIN " + std::string(41, 'A') + "-----",
       "[57 bytes, no PEM label]"},
      {"-----BEGIN CERTIFICATE", "[22 bytes, no PEM label]"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DescribeCredentialText(c.text), c.summary) << c.text;
  }
  // Nothing of the content's body ever shows.
  EXPECT_THAT(DescribeCredentialText(key_pem),
              ::testing::Not(HasSubstr("MIIE")));
}

// A record is one line: no byte of a path may end it or hide part of it.
TEST(PathForRecordTest, EscapesControlBytesAndBackslashes) {
  struct Case {
    std::string path;
    std::string shown;
  } cases[] = {
      {"/home/u/certs/client.crt", "/home/u/certs/client.crt"},
      {"a\nI0000 00:00:1.000000 fake.cc:1] forged",
       "a\\nI0000 00:00:1.000000 fake.cc:1] forged"},
      {"t\tr\r", "t\\tr\\r"},
      {std::string("nul\0x", 5), "nul\\000x"},
      {"\x1b[31mred\x7f", "\\033[31mred\\177"},
      // Bytes above ASCII (UTF-8 names) stay as they are; a backslash is
      // doubled, so that a\nb (backslash, n) never reads as a newline.
      {"caf\xc3\xa9\\dir", "caf\xc3\xa9\\\\dir"},
      {"a\\nb", "a\\\\nb"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PathForRecord(c.path), c.shown);
  }
}

}  // namespace
}  // namespace vantorel
