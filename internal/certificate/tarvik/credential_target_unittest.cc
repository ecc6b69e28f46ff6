#include "internal/certificate/tarvik/credential_target.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "agent/base/files/scoped_file.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "internal/certificate/tarvik/credential_lock.h"
#include "internal/certificate/tarvik/testing/file_test_util.h"
#include "internal/certificate/test/client_auth_test_util.h"

namespace vantorel {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using test::CheckedUserReaches;
using test::ScopedCheckedUser;
using test::ScopedWorkingFolder;
using test::ScopedTempDir;
using State = CredentialTarget::State;

// What a lookup comes to, for every kind of path a switch may hold.
TEST(CredentialTargetTest, StateOfEachKindOfPath) {
  ScopedTempDir dir;
  const std::string& d = dir.path();
  ASSERT_EQ(mkdir((d + "/a").c_str(), 0700), 0);
  dir.Write("a/x", "x");
  dir.Write("file", "f");
  ASSERT_EQ(symlink("a", (d + "/to_a").c_str()), 0);
  ASSERT_EQ(symlink("nothing", (d + "/dangling").c_str()), 0);
  ASSERT_EQ(symlink("loop", (d + "/loop").c_str()), 0);
  struct Case {
    std::string path;
    State state;
    int error;
  } cases[] = {
      {"a/x", State::kFolderExists, 0},
      {"a/new", State::kFolderExists, 0},
      {"to_a/x", State::kFolderExists, 0},
      {"x", State::kFolderExists, 0},
      {d + "//a/./x", State::kFolderExists, 0},
      // The link at the last name is the entry, not what it points to.
      {"dangling", State::kFolderExists, 0},
      {"loop", State::kFolderExists, 0},
      {"N/M/x", State::kFolderMissing, 0},
      {"a/N/x", State::kFolderMissing, 0},
      {"to_a/N/x", State::kFolderMissing, 0},
      // A trailing slash, "." or ".." at the end, nothing at all.
      {"a/", State::kNotAFileName, 0},
      {"a/x/", State::kNotAFileName, 0},
      {"a/.", State::kNotAFileName, 0},
      {"a/..", State::kNotAFileName, 0},
      {"", State::kNotAFileName, 0},
      {"/", State::kNotAFileName, 0},
      {"file/x", State::kUnreachable, ENOTDIR},
      {"dangling/x", State::kUnreachable, ENOENT},
      {"dangling/N/x", State::kUnreachable, ENOENT},
      {"loop/x", State::kCannotTell, ELOOP},
      {"N/../x", State::kCannotTell, 0},
  };
  ScopedWorkingFolder working_folder(d);
  for (const Case& c : cases) {
    const CredentialTarget target = CredentialTarget::Resolve(c.path);
    EXPECT_EQ(target.state(), c.state) << c.path;
    EXPECT_EQ(target.error(), c.error) << c.path;
    const bool writable =
        c.state == State::kFolderExists || c.state == State::kFolderMissing;
    EXPECT_EQ(target.folder() >= 0, writable) << c.path;
    EXPECT_EQ(target.Problem().empty(), writable) << c.path;
  }
}

// The route: every entry that a lookup passes through, so that a writer
// knows which targets another target's replacement would cut off.
TEST(CredentialTargetTest, RouteHoldsEveryEntryOnTheWay) {
  ScopedTempDir dir;
  const std::string& d = dir.path();
  ASSERT_EQ(mkdir((d + "/D").c_str(), 0700), 0);
  ASSERT_EQ(symlink("D", (d + "/L").c_str()), 0);
  ASSERT_EQ(symlink("L", (d + "/M").c_str()), 0);
  ASSERT_EQ(symlink(".", (d + "/D/self").c_str()), 0);
  ASSERT_EQ(symlink((d + "/M").c_str(), (d + "/abs").c_str()), 0);
  ScopedWorkingFolder working_folder(d);
  struct Case {
    std::string reached;
    std::string replaced;
    bool runs_through;
  } cases[] = {
      {"L/k", "L", true},
      {"M/k", "L", true},
      {"abs/k", "L", true},
      {"abs/k", "M", true},
      {d + "/L/k", "L", true},
      {"L/k", "D", true},
      {"D/k", "L", false},
      {"L/k", "M", false},
      {"D/self/k", "D/self", true},
      {"D/k", "D/self", false},
      // Folders that are not there yet.
      {"N/k", "N", true},
      {"N/O/k", "N/O", true},
      {"N/O/k", "./N", true},
      {"N/k", "O", false},
      {"L/N/k", "D/N", true},
  };
  for (const Case& c : cases) {
    const CredentialTarget reached = CredentialTarget::Resolve(c.reached);
    const CredentialTarget replaced = CredentialTarget::Resolve(c.replaced);
    EXPECT_EQ(reached.RouteRunsThrough(replaced.entry()), c.runs_through)
        << c.reached << " through " << c.replaced;
  }
  // Its own entry: the link that leads back to its own folder.
  const CredentialTarget own = CredentialTarget::Resolve("D/self/self");
  EXPECT_TRUE(own.RouteRunsThrough(own.entry()));
}

// A writer acts where the lookup looked: a folder swapped for a link after
// it was looked up does not move what is made.
TEST(CredentialTargetTest, MakeFolderActsOnWhatWasResolved) {
  ScopedTempDir dir;
  const std::string& d = dir.path();
  ASSERT_EQ(mkdir((d + "/N").c_str(), 0700), 0);
  ASSERT_EQ(mkdir((d + "/elsewhere").c_str(), 0700), 0);
  CredentialTarget target = CredentialTarget::Resolve(d + "/N/sub/deeper/k");
  ASSERT_EQ(target.state(), State::kFolderMissing);
  ASSERT_EQ(rename((d + "/N").c_str(), (d + "/N2").c_str()), 0);
  ASSERT_EQ(symlink("elsewhere", (d + "/N").c_str()), 0);
  testing::internal::CaptureStderr();
  ASSERT_TRUE(target.MakeFolder());
  EXPECT_THAT(testing::internal::GetCapturedStderr(), IsEmpty());
  EXPECT_EQ(target.state(), State::kFolderExists);
  EXPECT_TRUE(target.writable());
  struct stat info;
  ASSERT_EQ(stat((d + "/N2/sub/deeper").c_str(), &info), 0);
  EXPECT_TRUE(S_ISDIR(info.st_mode));
  const mode_t umask_now = umask(0);
  umask(umask_now);
  EXPECT_EQ(info.st_mode & 0777, 0700u & ~umask_now);
  EXPECT_THAT(test::EntryNames(d + "/elsewhere"), IsEmpty());
  ASSERT_EQ(mkdirat(target.folder(), "probe", 0700), 0);
  EXPECT_EQ(stat((d + "/N2/sub/deeper/probe").c_str(), &info), 0);

  // Nothing is made through a link that leads to nothing, or below a file.
  ASSERT_EQ(symlink("nothing", (d + "/dangling").c_str()), 0);
  dir.Write("file", "f");
  for (const std::string& path : {d + "/dangling/k", d + "/file/sub/k"}) {
    CredentialTarget unreachable = CredentialTarget::Resolve(path);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(unreachable.MakeFolder()) << path;
    EXPECT_THAT(testing::internal::GetCapturedStderr(),
                HasSubstr("] MakeFolder: the path " + path + " "))
        << path;
  }
  EXPECT_NE(lstat((d + "/nothing").c_str(), &info), 0);
}

// A process of its own that holds `folder` open until destroyed, so that
// a route may run through another process's descriptor.
class FolderHolder {
 public:
  explicit FolderHolder(const std::string& folder) {
    int ready[2];
    int done[2];
    EXPECT_EQ(pipe2(ready, O_CLOEXEC), 0);
    EXPECT_EQ(pipe2(done, O_CLOEXEC), 0);
    pid_ = fork();
    if (pid_ == 0) {
      // Only the parent's end may keep the pipe open, or no end comes.
      close(done[1]);
      const int fd = open(folder.c_str(), O_PATH | O_DIRECTORY);
      char byte = 0;
      if (write(ready[1], &fd, sizeof fd) == sizeof fd) {
        (void)!read(done[0], &byte, 1);
      }
      _exit(0);
    }
    close(ready[1]);
    close(done[0]);
    done_ = done[1];
    EXPECT_EQ(read(ready[0], &fd_, sizeof fd_),
              static_cast<ssize_t>(sizeof fd_));
    close(ready[0]);
    EXPECT_GE(fd_, 0);
  }
  FolderHolder(const FolderHolder&) = delete;
  FolderHolder& operator=(const FolderHolder&) = delete;
  ~FolderHolder() {
    close(done_);
    waitpid(pid_, nullptr, 0);
  }

  // The folder through the holder's descriptor.
  std::string Route() const {
    return "/proc/" + std::to_string(pid_) + "/fd/" + std::to_string(fd_);
  }

 private:
  pid_t pid_ = -1;
  int fd_ = -1;
  int done_ = -1;
};

// A route through /proc is the folder the kernel finds. The folder names
// are long: /proc gives its descriptor links a size of 64 whatever their
// texts, which must not cut a longer text short.
TEST(CredentialTargetTest, ProcRoutesAreTheFolderTheKernelFinds) {
  ScopedTempDir dir;
  const std::string& d = dir.path();
  const std::string a(100, 'a');
  const std::string b(100, 'b');
  ASSERT_EQ(mkdir((d + "/" + a).c_str(), 0700), 0);
  ScopedWorkingFolder working_folder(d);
  EXPECT_EQ(CompareCredentialPaths("/proc/self/cwd/" + a + "/x", a + "/x"),
            SameFile::kYes);
  FolderHolder holder(d + "/" + a);
  const std::string by_descriptor = holder.Route() + "/x";
  EXPECT_EQ(CompareCredentialPaths(by_descriptor, d + "/" + a + "/x"),
            SameFile::kYes);
  // The folder moves: its descriptor's link follows it.
  ASSERT_EQ(rename(a.c_str(), b.c_str()), 0);
  EXPECT_EQ(CompareCredentialPaths(by_descriptor, b + "/x"), SameFile::kYes);
  // Gone, it leads to nothing.
  ASSERT_EQ(rmdir(b.c_str()), 0);
  EXPECT_EQ(CredentialTarget::Resolve(by_descriptor).state(),
            State::kUnreachable);
}

// This process's own descriptors are what this run holds open, the folders
// of targets it looked up first among them: no other run reaches the same
// through them, so no lookup takes a route through them, whatever the
// spelling or the link that leads there.
TEST(CredentialTargetTest, OwnDescriptorsCannotTell) {
  ScopedTempDir dir;
  const std::string& d = dir.path();
  ASSERT_EQ(mkdir((d + "/a").c_str(), 0700), 0);
  const kelmbase::ScopedFD folder(
      open((d + "/a").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(folder.is_valid());
  const std::string fd = std::to_string(folder.get());
  const std::string task =
      "/proc/" + std::to_string(getpid()) + "/task/" + std::to_string(gettid());
  const std::vector<std::string> routes = {
      "/proc/self/fd/" + fd, "/dev/fd/" + fd, "/proc/thread-self/fd/" + fd,
      task + "/fd/" + fd, "/proc/" + std::to_string(getpid()) + "/fd/" + fd};
  ASSERT_EQ(
      symlink(("/proc/self/fd/" + fd + "/x").c_str(), (d + "/via").c_str()), 0);
  for (const std::string& route : routes) {
    for (const CredentialTarget& target :
         {CredentialTarget::Resolve(route + "/x"),
          CredentialTarget::ResolveForReading(route + "/x"),
          CredentialTarget::Resolve(route + "/N/x")}) {
      EXPECT_EQ(target.state(), State::kCannotTell) << target.path();
      EXPECT_THAT(target.Problem(), HasSubstr("descriptor of this run"))
          << target.path();
    }
  }
  // Read through a link at the end that leads there.
  EXPECT_EQ(CredentialTarget::ResolveForReading(d + "/via").state(),
            State::kCannotTell);
  EXPECT_EQ(CredentialTarget::Resolve(d + "/via").state(),
            State::kFolderExists);
}

// A file that is only read is looked up to the file itself: the links at
// its end are on its way, and what they lead to is its entry.
TEST(CredentialTargetTest, ReadingFollowsTheLinksAtTheEnd) {
  ScopedTempDir dir;
  const std::string& d = dir.path();
  ASSERT_EQ(mkdir((d + "/D").c_str(), 0700), 0);
  dir.Write("D/chain.pem", "chain");
  ASSERT_EQ(symlink("D", (d + "/L").c_str()), 0);
  ASSERT_EQ(symlink("L/chain.pem", (d + "/c").c_str()), 0);
  ASSERT_EQ(symlink("c", (d + "/cc").c_str()), 0);
  ASSERT_EQ(symlink((d + "/c").c_str(), (d + "/abs").c_str()), 0);
  ASSERT_EQ(symlink("../c", (d + "/D/up").c_str()), 0);
  ASSERT_EQ(symlink("nothing", (d + "/dangling").c_str()), 0);
  ASSERT_EQ(symlink("L/N/chain.pem", (d + "/deep").c_str()), 0);
  ASSERT_EQ(symlink("D/", (d + "/slash").c_str()), 0);
  ASSERT_EQ(symlink("loop", (d + "/loop").c_str()), 0);
  ScopedWorkingFolder working_folder(d);
  const FolderEntry chain_entry =
      CredentialTarget::Resolve("D/chain.pem").entry();
  struct Case {
    std::string path;
    State state;
    int error;
    // Entries on the way, and entries that are not.
    std::vector<std::string> through;
    std::vector<std::string> not_through;
  } cases[] = {
      {"D/chain.pem", State::kFolderExists, 0, {"D"}, {"c", "L"}},
      {"c", State::kFolderExists, 0, {"c", "L", "D"}, {"cc"}},
      {"cc", State::kFolderExists, 0, {"cc", "c", "L"}, {"abs"}},
      {"abs", State::kFolderExists, 0, {"abs", "c", "L"}, {"cc"}},
      {"D/up", State::kFolderExists, 0, {"D/up", "c", "L"}, {"abs"}},
      {"deep", State::kUnreachable, ENOENT, {}, {}},
      {"slash", State::kUnreachable, EISDIR, {}, {}},
      {"loop", State::kCannotTell, ELOOP, {}, {}},
  };
  for (const Case& c : cases) {
    const CredentialTarget target = CredentialTarget::ResolveForReading(c.path);
    EXPECT_EQ(target.state(), c.state) << c.path;
    EXPECT_EQ(target.error(), c.error) << c.path;
    if (c.state != State::kFolderExists) continue;
    EXPECT_EQ(target.entry(), chain_entry) << c.path;
    for (const std::string& entry : c.through) {
      EXPECT_TRUE(
          target.RouteRunsThrough(CredentialTarget::Resolve(entry).entry()))
          << c.path << " through " << entry;
    }
    for (const std::string& entry : c.not_through) {
      EXPECT_FALSE(
          target.RouteRunsThrough(CredentialTarget::Resolve(entry).entry()))
          << c.path << " through " << entry;
    }
  }
  // A file that is not there yet is its own entry, also at a link's end.
  EXPECT_EQ(CredentialTarget::ResolveForReading("L/new").entry(),
            CredentialTarget::Resolve("D/new").entry());
  const CredentialTarget dangling =
      CredentialTarget::ResolveForReading("dangling");
  EXPECT_EQ(dangling.state(), State::kFolderExists);
  EXPECT_EQ(dangling.entry(), CredentialTarget::Resolve("nothing").entry());
  EXPECT_TRUE(
      dangling.RouteRunsThrough(CredentialTarget::Resolve("dangling").entry()));
}

// Two paths are one file when a writer would replace the same folder entry
// through both, or when both open the same file.
TEST(CredentialTargetTest, ComparesTheFolderEntryThatAWriterReplaces) {
  ScopedTempDir dir;
  const std::string& d = dir.path();
  ASSERT_EQ(mkdir((d + "/a").c_str(), 0700), 0);
  dir.Write("a/x", "x");
  dir.Write("a/y", "y");
  ASSERT_EQ(symlink((d + "/a/x").c_str(), (d + "/a/to_x").c_str()), 0);
  ASSERT_EQ(link((d + "/a/x").c_str(), (d + "/a/hard_x").c_str()), 0);
  ASSERT_EQ(symlink((d + "/a").c_str(), (d + "/dir_link").c_str()), 0);
  ASSERT_EQ(symlink("a", (d + "/rel_dir_link").c_str()), 0);
  // Links to what is not there yet: a folder, a file.
  ASSERT_EQ(symlink("real", (d + "/lnk").c_str()), 0);
  ASSERT_EQ(symlink((d + "/real/deeper").c_str(), (d + "/abs_lnk").c_str()), 0);
  ASSERT_EQ(symlink("new_file", (d + "/a/to_new").c_str()), 0);
  // Links that lead nowhere: each other, and one through itself, which a
  // folder link reaches under another name.
  ASSERT_EQ(symlink("loop_b", (d + "/loop_a").c_str()), 0);
  ASSERT_EQ(symlink("loop_a", (d + "/loop_b").c_str()), 0);
  ASSERT_EQ(mkdir((d + "/certs").c_str(), 0700), 0);
  ASSERT_EQ(symlink("client.crt/x", (d + "/certs/client.crt").c_str()), 0);
  ASSERT_EQ(symlink("certs", (d + "/alias").c_str()), 0);
  // Chains of links to the folder a: the kernel follows 40, not 41.
  for (int i = 0; i <= 40; ++i) {
    const std::string next = i == 0 ? "a" : "chain" + std::to_string(i - 1);
    ASSERT_EQ(symlink(next.c_str(), (d + "/chain" + std::to_string(i)).c_str()),
              0);
  }
  struct stat info;
  ASSERT_EQ(stat((d + "/chain39/x").c_str(), &info), 0);
  ASSERT_NE(stat((d + "/chain40/x").c_str(), &info), 0);
  ASSERT_EQ(errno, ELOOP);
  const std::string lock_of_n = CredentialLock::LockFilePath(d + "/N/key");
  constexpr SameFile kYes = SameFile::kYes;
  constexpr SameFile kNo = SameFile::kNo;
  constexpr SameFile kCannotTell = SameFile::kCannotTell;
  // Relative paths are relative to `d`.
  struct Case {
    std::string first;
    std::string second;
    SameFile same;
  } cases[] = {
      // One folder under other spellings.
      {d + "/a/x", d + "/a/x", kYes},
      {d + "/a/x", d + "/a/../a/x", kYes},
      {d + "/a/x", d + "/a/./x", kYes},
      {d + "/a/x", d + "//a///x", kYes},
      {d + "/a/new", d + "/a/../a/new", kYes},
      // Through a link to the folder, by its absolute and relative text; a
      // link's ".." is the parent of what it points to.
      {d + "/a/x", d + "/dir_link/x", kYes},
      {d + "/a/new", d + "/dir_link/new", kYes},
      {d + "/a/new", d + "/rel_dir_link/new", kYes},
      {d + "/a/x", d + "/dir_link/../a/x", kYes},
      {d + "/a/x", d + "/chain39/x", kYes},
      // Relative and absolute.
      {"a/x", d + "/a/x", kYes},
      {"a/new", d + "/dir_link/new", kYes},
      {"N/x", d + "/N/./x", kYes},
      {"lnk/x", d + "/real/x", kNo},
      {"a/x", d + "/a/y", kNo},
      {"a/x", "x", kNo},
      // A link at the last name is itself replaced, not what it points to;
      // but two existing paths that open the same file are one file.
      {d + "/a/new_file", d + "/a/to_new", kNo},
      {d + "/a/x", d + "/a/to_x", kYes},
      {d + "/a/hard_x", d + "/a/x", kYes},
      // In a folder that is not there yet.
      {d + "/N/x", d + "/N/./x", kYes},
      {d + "/N/x", d + "/N//x", kYes},
      // A name that is a folder's, and ".." below a folder that is not
      // there: what they would replace is not known.
      {d + "/N/x", d + "/N/M/../x", kCannotTell},
      {d + "/N/x/", d + "/N/x", kCannotTell},
      {d + "/N/x", d + "/M/x", kNo},
      {d + "/a/x", d + "/none/x", kNo},
      // Through a link that leads to nothing, by its relative and its
      // absolute text: nothing can stand there, and no writer makes the
      // folder through the link.
      {d + "/lnk/x", d + "/real/x", kNo},
      {d + "/lnk/./x", d + "/real//x", kNo},
      {d + "/abs_lnk/x", d + "/real/deeper/x", kNo},
      {d + "/lnk/x", d + "/lnk/y", kNo},
      {d + "/lnk/x", d + "/x", kNo},
      // The lock file beside a key in a folder that is not there yet.
      {d + "/N/.tarvik.lock", lock_of_n, kYes},
      {d + "/N/./.tarvik.lock", lock_of_n, kYes},
      {d + "/N/key", lock_of_n, kNo},
      {d + "/a/x", d + "/a/y", kNo},
      {d + "/a/new", d + "/a/other", kNo},
      // A link that loops through itself is a name like any other at the
      // last component.
      {d + "/certs/client.crt", d + "/alias/client.crt", kYes},
      {d + "/certs/client.crt", d + "/certs/client.key", kNo},
      // Links that cannot be followed: anything may be behind them.
      {d + "/loop_a/x", d + "/loop_a/x", kYes},
      {d + "/loop_a/x", d + "/loop_b/x", kCannotTell},
      {d + "/loop_a/x", d + "/loop_a/./x", kCannotTell},
      {d + "/loop_a/x", d + "/a/x", kCannotTell},
      {d + "/certs/client.crt/x", d + "/a/x", kCannotTell},
      {d + "/chain40/x", d + "/a/x", kCannotTell},
      {d + "/a/x/..", d + "/a", kCannotTell},
  };
  ScopedWorkingFolder working_folder(d);
  for (const Case& c : cases) {
    for (const auto& [first, second] :
         {std::pair(c.first, c.second), std::pair(c.second, c.first)}) {
      testing::internal::CaptureStderr();
      EXPECT_EQ(CompareCredentialPaths(first, second), c.same)
          << first << " " << second;
      EXPECT_THAT(testing::internal::GetCapturedStderr(), IsEmpty());
      EXPECT_EQ(NameTheSameFile(first, second), c.same != kNo)
          << first << " " << second;
    }
  }
}

// A folder that cannot be searched hides what is in it: links that may lead
// to the other path's folder, folders below it.
TEST(CredentialTargetTest, AnUnsearchableFolderCannotTell) {
  ScopedTempDir dir;
  const std::string& d = dir.path();
  ASSERT_EQ(chmod(d.c_str(), 0755), 0);
  ASSERT_EQ(mkdir((d + "/locked").c_str(), 0700), 0);
  ASSERT_EQ(symlink("..", (d + "/locked/up").c_str()), 0);
  bool reachable = false;
  ASSERT_NO_FATAL_FAILURE(CheckedUserReaches(d, &reachable));
  if (!reachable) {
    GTEST_SKIP() << "the user nobody cannot reach " << testing::TempDir();
  }
  ASSERT_EQ(chmod((d + "/locked").c_str(), 0600), 0);
  {
    ScopedCheckedUser checked;
    EXPECT_EQ(CompareCredentialPaths(d + "/locked/up/x", d + "/x"),
              SameFile::kCannotTell);
    EXPECT_EQ(CompareCredentialPaths(d + "/locked/sub/x", d + "/y"),
              SameFile::kCannotTell);
    // A name right in it needs no search: the folder is known.
    EXPECT_EQ(CompareCredentialPaths(d + "/locked/x", d + "/./locked/x"),
              SameFile::kYes);
    EXPECT_EQ(CompareCredentialPaths(d + "/locked/x", d + "/x"),
              SameFile::kNo);
  }
  ASSERT_EQ(chmod((d + "/locked").c_str(), 0700), 0);
}

}  // namespace
}  // namespace vantorel
