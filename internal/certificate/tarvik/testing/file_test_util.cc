/*
 * Scoped helpers that switch the working folder and the effective user for a test's scope and
 * restore both on destruction, so a test can check what a non-root user's permissions allow.
 */
#include "internal/certificate/tarvik/testing/file_test_util.h"

#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include "gtest/gtest.h"

namespace vantorel {
namespace test {

// Opening "." before chdir lets the destructor return by descriptor, even if the old folder's path
// has changed since.
ScopedWorkingFolder::ScopedWorkingFolder(const std::string& folder)
    : previous_(open(".", O_PATH | O_DIRECTORY | O_CLOEXEC)) {
  EXPECT_EQ(chdir(folder.c_str()), 0) << folder;
}

ScopedWorkingFolder::~ScopedWorkingFolder() {
  EXPECT_EQ(fchdir(previous_.get()), 0);
}

uid_t CheckedUser() {
  if (geteuid() != 0) return geteuid();
  const struct passwd* nobody = getpwnam("nobody");
  return nobody == nullptr ? static_cast<uid_t>(-1) : nobody->pw_uid;
}

// Only a successful seteuid sets dropped_, so the destructor restores root only when it was
// actually given up.
ScopedCheckedUser::ScopedCheckedUser()
    : dropped_(geteuid() == 0 && CheckedUser() != static_cast<uid_t>(-1) &&
               seteuid(CheckedUser()) == 0) {}

ScopedCheckedUser::~ScopedCheckedUser() {
  if (dropped_) {
    EXPECT_EQ(seteuid(0), 0);
  }
}

bool ScopedCheckedUser::active() const { return geteuid() != 0; }

void CheckedUserReaches(const std::string& folder, bool* reachable) {
  ScopedCheckedUser checked;
  // On failure ASSERT_TRUE returns at once, leaving *reachable unwritten.
  ASSERT_TRUE(checked.active()) << "no user to check permissions with";
  *reachable = access(folder.c_str(), X_OK) == 0;
}

}  // namespace test
}  // namespace vantorel
