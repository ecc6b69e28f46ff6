#include "internal/certificate/tarvik/credential_file_writer.h"

#include <fcntl.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "agent/base/files/file_path.h"
#include "agent/base/files/file_util.h"
#include "agent/base/files/scoped_file.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "internal/certificate/tarvik/credential_lock.h"
#include "internal/certificate/tarvik/testing/file_test_util.h"
#include "internal/certificate/test/client_auth_test_util.h"

namespace vantorel {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;
using ::testing::UnorderedElementsAreArray;
using test::CheckedUser;
using test::CheckedUserReaches;
using test::ScopedCheckedUser;
using test::ScopedWorkingFolder;
using test::ScopedTempDir;

// RemoveLeftoverTemporaryFiles beside `target` with the files at `keep`
// looked up as a reader opens them, as the writers look their chain up.
void RemoveLeftovers(const std::string& target,
                     const std::vector<std::string>& keep) {
  std::vector<CredentialTarget> kept;
  for (const std::string& path : keep) {
    kept.push_back(CredentialTarget::ResolveForReading(path));
  }
  std::vector<const CredentialTarget*> pointers;
  for (const CredentialTarget& k : kept) pointers.push_back(&k);
  RemoveLeftoverTemporaryFiles(CredentialTarget::Resolve(target), pointers);
}

// Things at a credential path: which may be replaced or removed, and the
// record that refuses the others. Refused entries are never removed.
TEST(CredentialFileWriterTest, OnlyFilesLinksAndEmptyFoldersAreReplaceable) {
  ScopedTempDir dir;
  const std::string& d = dir.path();
  dir.Write("file", "f");
  dir.Write("other", "o");
  ASSERT_EQ(symlink("/dev/null", (d + "/link").c_str()), 0);
  ASSERT_EQ(mkdir((d + "/empty").c_str(), 0700), 0);
  ASSERT_EQ(mkdir((d + "/full").c_str(), 0700), 0);
  dir.Write("full/x", "x");
  ASSERT_EQ(mkfifo((d + "/fifo").c_str(), 0600), 0);
  // Only root may make a device.
  const bool device =
      mknod((d + "/device").c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0;
  ASSERT_TRUE(device || errno == EPERM) << std::strerror(errno);
  struct Case {
    std::string name;
    bool replaceable;
    std::string record;
  } cases[] = {
      {"missing", true, ""},
      {"file", true, ""},
      {"link", true, ""},
      {"empty", true, ""},
      {"full", false, " is a folder that is not empty; it is left as it is."},
      {"fifo", false, " is not a regular file; it is left as it is."},
      {"device", false, " is not a regular file; it is left as it is."},
      // Nothing can stand below a file.
      {"other/below", true, ""},
  };
  for (const Case& c : cases) {
    if (c.name == "device" && !device) continue;
    const std::string path = d + "/" + c.name;
    testing::internal::CaptureStderr();
    EXPECT_EQ(IsReplaceablePath(path), c.replaceable) << c.name;
    const std::string log = testing::internal::GetCapturedStderr();
    if (c.record.empty()) {
      EXPECT_THAT(log, IsEmpty()) << c.name;
    } else {
      EXPECT_THAT(log, HasSubstr(path + c.record + "\n")) << c.name;
    }

    testing::internal::CaptureStderr();
    EXPECT_EQ(RemoveCredentialPath(path), c.replaceable) << c.name;
    EXPECT_EQ(test::RecordTexts(testing::internal::GetCapturedStderr()),
              test::RecordTexts(log))
        << c.name;
    struct stat info;
    EXPECT_EQ(lstat(path.c_str(), &info) == 0, !c.replaceable) << c.name;
  }
  // The link went, not what it points to.
  struct stat info;
  EXPECT_EQ(stat("/dev/null", &info), 0);
  EXPECT_EQ(test::ReadFileOrEmpty(d + "/other"), "o");
}

// Only files of exactly the temporary pattern of the target's name go.
TEST(CredentialFileWriterTest, RemovesOnlyLeftoversOfThisTarget) {
  ScopedTempDir dir;
  const std::string& d = dir.path();
  dir.Write("client.crt", "kept");
  dir.Write(".client.crt.tarvik-Ab12Z9", "stale");
  dir.Write(".client.crt.tarvik-000000", "stale");
  dir.Write(".client.crt.tarvik-short", "other");
  dir.Write(".client.crt.tarvik-toolong7", "other");
  dir.Write(".client.crt.tarvik-ab.c12", "other");
  dir.Write("client.crt.tarvik-Ab12Z9", "other");
  dir.Write(".client.key.tarvik-Ab12Z9", "other");
  dir.Write(".client.crt.XXXXXX", "other");
  ASSERT_EQ(mkfifo((d + "/.client.crt.tarvik-FIFO00").c_str(), 0600), 0);
  ASSERT_EQ(mkdir((d + "/.client.crt.tarvik-DIR000").c_str(), 0700), 0);
  // An old link that a kill left aside: the link goes, not its target.
  ASSERT_EQ(symlink(".client.key.tarvik-Ab12Z9",
                    (d + "/.client.crt.tarvik-Lnk000").c_str()),
            0);
  testing::internal::CaptureStderr();
  RemoveLeftovers(d + "/client.crt", {d + "/client.crt"});
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_THAT(test::EntryNames(d),
              UnorderedElementsAre(
                  "client.crt", ".client.crt.tarvik-short",
                  ".client.crt.tarvik-toolong7", ".client.crt.tarvik-ab.c12",
                  "client.crt.tarvik-Ab12Z9", ".client.key.tarvik-Ab12Z9",
                  ".client.crt.XXXXXX", ".client.crt.tarvik-FIFO00",
                  ".client.crt.tarvik-DIR000"));
  EXPECT_EQ(test::SeverityOf(log, "RemoveLeftoverTemporaryFiles: removed " + d +
                                      "/.client.crt.tarvik-Ab12Z9, left "
                                      "by an interrupted run."),
            'W');
  EXPECT_EQ(test::SeverityOf(log, "RemoveLeftoverTemporaryFiles: removed " + d +
                                      "/.client.crt.tarvik-Lnk000, left "
                                      "by an interrupted run."),
            'W');
  EXPECT_EQ(test::ReadFileOrEmpty(d + "/client.crt"), "kept");
  // A folder that is not there holds no leftovers, and is no failure.
  testing::internal::CaptureStderr();
  RemoveLeftovers(d + "/none/client.crt", {});
  EXPECT_THAT(testing::internal::GetCapturedStderr(), IsEmpty());
}

// A credential file of the run may bear a leftover's name: it stays under
// whatever spelling the run names it, and so does what may be one.
TEST(CredentialFileWriterTest, LeftoversThatAreCredentialFilesStay) {
  ScopedTempDir dir;
  const std::string& d = dir.path();
  const std::string certs = d + "/certs";
  ASSERT_EQ(mkdir(certs.c_str(), 0700), 0);
  ASSERT_EQ(symlink("certs", (d + "/alias").c_str()), 0);
  ASSERT_EQ(symlink("loop", (d + "/loop").c_str()), 0);
  const std::string key_name = ".client.crt.tarvik-abc123";
  const std::string chain_name = ".client.crt.tarvik-chn456";
  const std::string hard_name = ".client.crt.tarvik-hrd789";
  const std::string stale_name = ".client.crt.tarvik-Ab12Z9";
  struct Case {
    std::string name;
    std::vector<std::string> keep;
    std::vector<std::string> removed;
  } cases[] = {
      {"the same spellings",
       {certs + "/client.crt", certs + "/" + key_name, certs + "/" + chain_name,
        d + "/other.key"},
       {stale_name}},
      {"through a folder link, relative, by a hard link",
       {d + "/alias/client.crt", "alias/./" + key_name,
        "certs//" + chain_name, "other.key"},
       {stale_name}},
      {"nothing to keep", {}, {key_name, chain_name, hard_name, stale_name}},
      {"a path that cannot be followed",
       {d + "/loop/client.crt", certs + "/" + key_name},
       {}},
  };
  ScopedWorkingFolder working_folder(d);
  for (const Case& c : cases) {
    dir.Write("certs/client.crt", "cert");
    dir.Write("certs/" + key_name, "key");
    dir.Write("certs/" + chain_name, "chain");
    dir.Write("certs/" + stale_name, "stale");
    dir.Write("other.key", "other key");
    unlink((certs + "/" + hard_name).c_str());
    ASSERT_EQ(link((d + "/other.key").c_str(), (certs + "/" + hard_name).c_str()),
              0);
    testing::internal::CaptureStderr();
    RemoveLeftovers(certs + "/client.crt", c.keep);
    const std::string log = testing::internal::GetCapturedStderr();
    std::vector<std::string> expected = {"client.crt"};
    for (const std::string& name :
         {key_name, chain_name, hard_name, stale_name}) {
      const bool removed = std::find(c.removed.begin(), c.removed.end(),
                                     name) != c.removed.end();
      if (!removed) expected.push_back(name);
      EXPECT_EQ(test::SeverityOf(log, "RemoveLeftoverTemporaryFiles: removed " +
                                          certs + "/" + name +
                                          ", left by an interrupted run."),
                removed ? 'W' : '-')
          << c.name << " " << name;
    }
    EXPECT_THAT(test::EntryNames(certs),
                UnorderedElementsAreArray(expected))
        << c.name;
    EXPECT_EQ(test::ReadFileOrEmpty(certs + "/client.crt"), "cert") << c.name;
    EXPECT_EQ(test::ReadFileOrEmpty(d + "/other.key"), "other key") << c.name;
  }
}

// The chain is read through the links at its end: a leftover-named link
// that they pass stays, or the run that made a pair would cut its chain off.
TEST(CredentialFileWriterTest, LeftoversOnTheChainsWayStay) {
  ScopedTempDir dir;
  const std::string& d = dir.path();
  const std::string certs = d + "/certs";
  ASSERT_EQ(mkdir(certs.c_str(), 0700), 0);
  ASSERT_EQ(mkdir((d + "/real").c_str(), 0700), 0);
  dir.Write("real/chain.pem", "chain");
  dir.Write("certs/client.crt", "cert");
  dir.Write("certs/.client.crt.tarvik-Ab12Z9", "stale");
  const std::string through_link = ".client.crt.tarvik-lnk000";
  ASSERT_EQ(symlink("../real", (certs + "/" + through_link).c_str()), 0);
  ASSERT_EQ(symlink(("certs/" + through_link + "/chain.pem").c_str(),
                    (d + "/chain.pem").c_str()),
            0);
  // Two links deep, the last one relative to the first one's folder.
  ASSERT_EQ(symlink("chain.pem", (d + "/chain_link").c_str()), 0);
  for (const std::string& chain : {d + "/chain.pem", d + "/chain_link"}) {
    dir.Write("certs/.client.crt.tarvik-Ab12Z9", "stale");
    RemoveLeftovers(certs + "/client.crt", {certs + "/client.crt", chain});
    EXPECT_THAT(test::EntryNames(certs),
                UnorderedElementsAre("client.crt", through_link))
        << chain;
    EXPECT_EQ(test::ReadFileOrEmpty(chain), "chain") << chain;
  }
}

TEST(CredentialFileWriterTest, StagedFileReplacesOnlyWhenCommitted) {
  ScopedTempDir dir;
  ASSERT_EQ(mkdir((dir.path() + "/certs").c_str(), 0700), 0);
  const std::string target = dir.Write("certs/client.crt", "old");
  {
    CredentialTarget staged_target = CredentialTarget::Resolve(target);
    StagedFile staged(&staged_target);
    ASSERT_EQ(staged.Write("new"), StagedFile::Result::kOk);
    EXPECT_EQ(test::ReadFileOrEmpty(target), "old");
    EXPECT_EQ(test::EntryNames(dir.path() + "/certs").size(), 2u);
  }
  // Dropped uncommitted: the temporary file is gone, the target unchanged.
  EXPECT_THAT(test::EntryNames(dir.path() + "/certs"),
              ElementsAre("client.crt"));
  EXPECT_EQ(test::ReadFileOrEmpty(target), "old");

  // A link at the target is replaced, not written through; an empty folder
  // there makes way.
  const std::string elsewhere = dir.Write("elsewhere", "theirs");
  const std::string link = dir.path() + "/certs/link";
  ASSERT_EQ(symlink(elsewhere.c_str(), link.c_str()), 0);
  const std::string folder = dir.path() + "/certs/folder";
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  for (const std::string& path : {target, link, folder}) {
    CredentialTarget staged_target = CredentialTarget::Resolve(path);
    StagedFile staged(&staged_target);
    ASSERT_EQ(staged.Write("new"), StagedFile::Result::kOk) << path;
    ASSERT_TRUE(staged.Commit()) << path;
    EXPECT_EQ(test::ReadFileOrEmpty(path), "new") << path;
    struct stat info;
    ASSERT_EQ(lstat(path.c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode)) << path;
    EXPECT_EQ(info.st_mode & 07777, 0644u) << path;
  }
  EXPECT_EQ(test::ReadFileOrEmpty(elsewhere), "theirs");
  EXPECT_THAT(test::EntryNames(dir.path() + "/certs"),
              UnorderedElementsAre("client.crt", "link", "folder"));
}

// The names in `dir` that are temporary names of `target_name`.
std::vector<std::string> TempNamesOf(const std::string& dir,
                                     const std::string& target_name) {
  std::vector<std::string> names;
  for (const std::string& name : test::EntryNames(dir)) {
    if (name.rfind("." + target_name + ".tarvik-", 0) == 0) {
      names.push_back(name);
    }
  }
  return names;
}

// What stands at a target moves aside under a temporary name and comes back
// unchanged; dropped, the moved file is gone.
TEST(CredentialFileWriterTest, AsideFileKeepsTheOldFileUntilDropped) {
  ScopedTempDir dir;
  const std::string& d = dir.path();
  const std::string file = dir.Write("key", "old key");
  const std::string link = d + "/link";
  ASSERT_EQ(symlink(file.c_str(), link.c_str()), 0);
  for (const std::string& target : {link, file}) {
    const std::string name = target.substr(d.size() + 1);
    struct stat before;
    ASSERT_EQ(lstat(target.c_str(), &before), 0);
    {
      CredentialTarget aside_target = CredentialTarget::Resolve(target);
      AsideFile aside(&aside_target);
      ASSERT_TRUE(aside.MoveAside()) << target;
      struct stat info;
      EXPECT_NE(lstat(target.c_str(), &info), 0) << target;
      const std::vector<std::string> moved = TempNamesOf(d, name);
      ASSERT_EQ(moved.size(), 1u) << target;
      EXPECT_EQ(moved[0].size(), name.size() + 15) << moved[0];
      ASSERT_TRUE(aside.Restore()) << target;
      ASSERT_EQ(lstat(target.c_str(), &info), 0) << target;
      EXPECT_EQ(info.st_ino, before.st_ino) << target;
      EXPECT_THAT(TempNamesOf(d, name), IsEmpty()) << target;
    }
    // Restored, it stays when dropped.
    EXPECT_EQ(test::ReadFileOrEmpty(target), "old key") << target;
    {
      CredentialTarget aside_target = CredentialTarget::Resolve(target);
      AsideFile aside(&aside_target);
      ASSERT_TRUE(aside.MoveAside()) << target;
    }
    EXPECT_THAT(TempNamesOf(d, name), IsEmpty()) << target;
    struct stat info;
    EXPECT_NE(lstat(target.c_str(), &info), 0) << target;
    // A link moved aside and dropped leaves what it points to.
    if (target == link) {
      EXPECT_EQ(lstat(file.c_str(), &info), 0);
    }
  }
  EXPECT_THAT(test::EntryNames(d), IsEmpty());

  // Nothing there is nothing to move.
  {
    CredentialTarget aside_target = CredentialTarget::Resolve(d + "/missing");
    AsideFile aside(&aside_target);
    EXPECT_TRUE(aside.MoveAside());
    EXPECT_TRUE(aside.Restore());
  }
  EXPECT_THAT(test::EntryNames(d), IsEmpty());

  // An empty folder moves aside too, and comes back, also over a file that
  // took its place meanwhile; dropped, it is gone.
  const std::string folder = d + "/folder";
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  struct stat folder_before;
  ASSERT_EQ(lstat(folder.c_str(), &folder_before), 0);
  for (const bool replaced : {false, true}) {
    CredentialTarget aside_target = CredentialTarget::Resolve(folder);
    AsideFile aside(&aside_target);
    ASSERT_TRUE(aside.MoveAside()) << replaced;
    const std::vector<std::string> moved = TempNamesOf(d, "folder");
    ASSERT_EQ(moved.size(), 1u) << replaced;
    EXPECT_THAT(test::EntryNames(d), ElementsAre(moved[0])) << replaced;
    if (replaced) dir.Write("folder", "new");
    ASSERT_TRUE(aside.Restore()) << replaced;
    struct stat info;
    ASSERT_EQ(lstat(folder.c_str(), &info), 0) << replaced;
    EXPECT_TRUE(S_ISDIR(info.st_mode)) << replaced;
    EXPECT_EQ(info.st_ino, folder_before.st_ino) << replaced;
    EXPECT_THAT(test::EntryNames(d), ElementsAre("folder")) << replaced;
  }
  {
    CredentialTarget aside_target = CredentialTarget::Resolve(folder);
    AsideFile aside(&aside_target);
    ASSERT_TRUE(aside.MoveAside());
  }
  EXPECT_THAT(test::EntryNames(d), IsEmpty());
}

// A kill while the old file stands aside leaves a name that the next
// writing run's cleanup removes.
TEST(CredentialFileWriterTest, AsideFileLeftByAKillIsALeftover) {
  ScopedTempDir dir;
  const std::string target = dir.Write("key", "old key");
  CredentialTarget aside_target = CredentialTarget::Resolve(target);
  AsideFile aside(&aside_target);
  ASSERT_TRUE(aside.MoveAside());
  ASSERT_EQ(TempNamesOf(dir.path(), "key").size(), 1u);
  testing::internal::CaptureStderr();
  RemoveLeftovers(target, {target});
  EXPECT_THAT(testing::internal::GetCapturedStderr(),
              HasSubstr("] RemoveLeftoverTemporaryFiles: removed " +
                        dir.path() + "/.key.tarvik-"));
  EXPECT_THAT(test::EntryNames(dir.path()), IsEmpty());
}

// The move back goes where the move aside went, even when the folder moved
// meanwhile; a failed move back says where the old file is, and leaves it
// there.
TEST(CredentialFileWriterTest, AsideFileRestoresWhereItMovedFrom) {
  ScopedTempDir dir;
  const std::string& d = dir.path();
  ASSERT_EQ(mkdir((d + "/a").c_str(), 0700), 0);
  const std::string target = dir.Write("a/key", "old key");
  {
    CredentialTarget aside_target = CredentialTarget::Resolve(target);
    AsideFile aside(&aside_target);
    ASSERT_TRUE(aside.MoveAside());
    ASSERT_EQ(TempNamesOf(d + "/a", "key").size(), 1u);
    ASSERT_EQ(rename((d + "/a").c_str(), (d + "/b").c_str()), 0);
    EXPECT_TRUE(aside.Restore());
  }
  EXPECT_THAT(test::EntryNames(d + "/b"), ElementsAre("key"));
  EXPECT_EQ(test::ReadFileOrEmpty(d + "/b/key"), "old key");

  const std::string moved_target = d + "/b/key";
  {
    CredentialTarget aside_target = CredentialTarget::Resolve(moved_target);
    AsideFile aside(&aside_target);
    ASSERT_TRUE(aside.MoveAside());
    const std::vector<std::string> moved = TempNamesOf(d + "/b", "key");
    ASSERT_EQ(moved.size(), 1u);
    // A folder with content takes the target's place meanwhile.
    ASSERT_EQ(mkdir(moved_target.c_str(), 0700), 0);
    dir.Write("b/key/theirs", "theirs");
    testing::internal::CaptureStderr();
    EXPECT_FALSE(aside.Restore());
    const std::string aside_path = d + "/b/" + moved[0];
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(test::SeverityOf(log, "AsideFile: cannot rename " + aside_path +
                                        " back to " + moved_target + ": " +
                                        std::strerror(EISDIR) +
                                        "; the old file is at " + aside_path +
                                        ", where the next writing run "
                                        "removes it."),
              'E')
        << log;
    EXPECT_EQ(test::ReadFileOrEmpty(aside_path), "old key");
  }
  EXPECT_EQ(test::ReadFileOrEmpty(moved_target + "/theirs"), "theirs");
}

// The files of `dir` and their content, a folder's as "[folder]".
std::vector<std::pair<std::string, std::string>> FolderContent(
    const std::string& dir) {
  std::vector<std::pair<std::string, std::string>> content;
  for (const std::string& name : test::EntryNames(dir)) {
    struct stat info;
    const std::string path = dir + "/" + name;
    const bool folder = lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
    content.emplace_back(name,
                         folder ? "[folder]" : test::ReadFileOrEmpty(path));
  }
  return content;
}

// The new pair replaces the old one, and nothing else is left.
TEST(CredentialFileWriterTest, CommitPairReplacesThePair) {
  ScopedTempDir dir;
  const std::string cert = dir.Write("client.crt", "old cert");
  const std::string key = dir.Write("client.key", "old key");
  CredentialTarget new_cert_target = CredentialTarget::Resolve(cert);
  StagedFile new_cert(&new_cert_target);
  CredentialTarget new_key_target = CredentialTarget::Resolve(key);
  StagedFile new_key(&new_key_target);
  ASSERT_EQ(new_cert.Write("new cert"), StagedFile::Result::kOk);
  ASSERT_EQ(new_key.Write("new key"), StagedFile::Result::kOk);
  testing::internal::CaptureStderr();
  EXPECT_TRUE(CommitPair(&new_cert, &new_key));
  EXPECT_THAT(testing::internal::GetCapturedStderr(), IsEmpty());
  EXPECT_THAT(FolderContent(dir.path()),
              ElementsAre(std::pair("client.crt", "new cert"),
                          std::pair("client.key", "new key")));
}

// Up to the certificate's rename, a failure leaves the old pair: a key that
// cannot move aside stops everything, and a certificate that cannot be
// replaced brings the old key back, the same file byte for byte.
TEST(CredentialFileWriterTest, CommitPairKeepsTheOldPairUntilTheCertificate) {
  struct Case {
    std::string blocked;  // Becomes a folder that is not empty.
    std::string record;
  } cases[] = {
      {"client.crt", "/client.crt is a folder that is not empty"},
      {"client.key", "/client.key is a folder that is not empty"},
  };
  for (const Case& c : cases) {
    ScopedTempDir dir;
    const std::string cert = dir.Write("client.crt", "old cert");
    const std::string key = dir.Write("client.key", "old key");
    const std::string blocked = dir.path() + "/" + c.blocked;
    std::vector<std::pair<std::string, std::string>> before;
    struct stat key_before;
    {
      CredentialTarget new_cert_target = CredentialTarget::Resolve(cert);
      StagedFile new_cert(&new_cert_target);
      CredentialTarget new_key_target = CredentialTarget::Resolve(key);
      StagedFile new_key(&new_key_target);
      ASSERT_EQ(new_cert.Write("new cert"), StagedFile::Result::kOk);
      ASSERT_EQ(new_key.Write("new key"), StagedFile::Result::kOk);
      ASSERT_EQ(unlink(blocked.c_str()), 0);
      ASSERT_EQ(mkdir(blocked.c_str(), 0700), 0);
      dir.Write(c.blocked + "/theirs", "theirs");
      ASSERT_EQ(lstat(key.c_str(), &key_before), 0);
      before = FolderContent(dir.path());
      testing::internal::CaptureStderr();
      EXPECT_FALSE(CommitPair(&new_cert, &new_key)) << c.blocked;
      EXPECT_THAT(testing::internal::GetCapturedStderr(),
                  HasSubstr(dir.path() + c.record))
          << c.blocked;
    }
    // Once the staged files are dropped, all is as it was.
    EXPECT_EQ(FolderContent(dir.path()).size(), 2u) << c.blocked;
    EXPECT_THAT(FolderContent(dir.path()),
                testing::IsSubsetOf(before)) << c.blocked;
    struct stat key_after;
    ASSERT_EQ(lstat(key.c_str(), &key_after), 0) << c.blocked;
    EXPECT_EQ(key_after.st_ino, key_before.st_ino) << c.blocked;
    EXPECT_EQ(test::ReadFileOrEmpty(blocked + "/theirs"), "theirs")
        << c.blocked;
  }
}

// Should the new key's rename fail once the new certificate is in, the old
// pair comes back byte for byte, where there was one, and no new file stays
// where there was none.
TEST(CredentialFileWriterTest, CommitPairBringsTheOldPairBackWhenTheKeyFails) {
  enum class Old { kPair, kNothing, kEmptyFolderForCertificate };
  for (const Old old : {Old::kPair, Old::kNothing,
                        Old::kEmptyFolderForCertificate}) {
    const bool old_pair = old == Old::kPair;
    ScopedTempDir dir;
    const std::string cert = dir.path() + "/client.crt";
    const std::string key = dir.path() + "/client.key";
    if (old_pair) {
      dir.Write("client.crt", "old cert");
      dir.Write("client.key", "old key");
    }
    if (old == Old::kEmptyFolderForCertificate) {
      ASSERT_EQ(mkdir(cert.c_str(), 0700), 0);
    }
    const std::vector<std::pair<std::string, std::string>> before =
        FolderContent(dir.path());
    struct stat cert_before = {};
    lstat(cert.c_str(), &cert_before);
    {
      CredentialTarget cert_target = CredentialTarget::Resolve(cert);
      CredentialTarget key_target = CredentialTarget::Resolve(key);
      StagedFile new_cert(&cert_target);
      StagedFile new_key(&key_target);
      ASSERT_EQ(new_cert.Write("new cert"), StagedFile::Result::kOk);
      ASSERT_EQ(new_key.Write("new key"), StagedFile::Result::kOk);
      // The staged key goes behind the writer's back.
      for (const std::string& name : TempNamesOf(dir.path(), "client.key")) {
        ASSERT_EQ(unlink((dir.path() + "/" + name).c_str()), 0);
      }
      testing::internal::CaptureStderr();
      EXPECT_FALSE(CommitPair(&new_cert, &new_key)) << static_cast<int>(old);
      EXPECT_THAT(testing::internal::GetCapturedStderr(),
                  HasSubstr("StagedFile: cannot rename the new content to " +
                            key + ": No such file or directory"))
          << static_cast<int>(old);
    }
    EXPECT_EQ(FolderContent(dir.path()), before) << static_cast<int>(old);
    if (old != Old::kNothing) {
      struct stat cert_after;
      ASSERT_EQ(lstat(cert.c_str(), &cert_after), 0);
      EXPECT_EQ(cert_after.st_ino, cert_before.st_ino);
    }
  }
}

// A folder that may be written and searched but not read cannot be
// flushed: a writer finds that out before it changes anything. Root may
// open it, so the writer runs as nobody.
TEST(CredentialFileWriterTest, AFolderThatCannotBeFlushedIsFoundOutFirst) {
  ScopedTempDir dir;
  const std::string& d = dir.path();
  const std::string certs = d + "/certs";
  ASSERT_EQ(chmod(d.c_str(), 0711), 0);
  ASSERT_EQ(mkdir(certs.c_str(), 0700), 0);
  const std::string cert = dir.Write("certs/client.crt", "old cert");
  bool reachable = false;
  ASSERT_NO_FATAL_FAILURE(CheckedUserReaches(d, &reachable));
  if (!reachable) {
    GTEST_SKIP() << "the user nobody cannot reach " << testing::TempDir();
  }
  ASSERT_EQ(chown(certs.c_str(), CheckedUser(), static_cast<gid_t>(-1)), 0);
  ASSERT_EQ(chmod(certs.c_str(), 0333), 0);
  testing::internal::CaptureStderr();
  StagedFile::Result result;
  {
    ScopedCheckedUser checked;
    CredentialTarget target = CredentialTarget::Resolve(cert);
    StagedFile staged(&target);
    result = staged.Write("new cert");
  }
  const std::string log = testing::internal::GetCapturedStderr();
  ASSERT_EQ(chmod(certs.c_str(), 0700), 0);
  EXPECT_EQ(result, StagedFile::Result::kWriteFailed);
  EXPECT_EQ(test::SeverityOf(log, "MakeFolder: cannot open the folder of " +
                                      cert + ": Permission denied"),
            'E')
      << log;
  EXPECT_THAT(FolderContent(certs),
              ElementsAre(std::pair("client.crt", "old cert")));
}

// Failures name the path and the system's reason.
TEST(CredentialFileWriterTest, FailuresSayWhy) {
  ScopedTempDir dir;
  const std::string blocker = dir.Write("blocker", "b");
  {
    CredentialTarget staged_target = CredentialTarget::Resolve(blocker + "/sub/file");
    StagedFile staged(&staged_target);
    testing::internal::CaptureStderr();
    EXPECT_EQ(staged.Write("data"), StagedFile::Result::kWriteFailed);
    EXPECT_THAT(testing::internal::GetCapturedStderr(),
                HasSubstr("] MakeFolder: the path " + blocker +
                          "/sub/file has a file on its way where a folder "
                          "should be.\n"));
  }
  // A path's control bytes are escaped, so that its record stays one line.
  const std::string broken = dir.path() + "/full\nE0000 folder";
  ASSERT_EQ(mkdir(broken.c_str(), 0700), 0);
  dir.Write("full\nE0000 folder/x", "x");
  testing::internal::CaptureStderr();
  EXPECT_FALSE(IsReplaceablePath(broken));
  EXPECT_THAT(testing::internal::GetCapturedStderr(),
              HasSubstr("] IsReplaceablePath: " + dir.path() +
                        "/full\\nE0000 folder is a folder that is not "
                        "empty; it is left as it is.\n"));
  const std::string long_name = dir.path() + "/" + std::string(256, 'n');
  testing::internal::CaptureStderr();
  EXPECT_FALSE(IsReplaceablePath(long_name));
  EXPECT_THAT(testing::internal::GetCapturedStderr(),
              HasSubstr(long_name + ": File name too long\n"));
  // A full folder at the target when the commit comes.
  const std::string target = dir.path() + "/target";
  CredentialTarget staged_target = CredentialTarget::Resolve(target);
  StagedFile staged(&staged_target);
  ASSERT_EQ(staged.Write("data"), StagedFile::Result::kOk);
  ASSERT_EQ(mkdir(target.c_str(), 0700), 0);
  dir.Write("target/x", "x");
  testing::internal::CaptureStderr();
  EXPECT_FALSE(staged.Commit());
  EXPECT_THAT(testing::internal::GetCapturedStderr(),
              HasSubstr(target + " is a folder that is not empty"));
  EXPECT_EQ(test::ReadFileOrEmpty(target + "/x"), "x");
}

}  // namespace
}  // namespace vantorel
