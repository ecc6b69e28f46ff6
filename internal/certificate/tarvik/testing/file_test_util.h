#ifndef INTERNAL_CERTIFICATE_TARVIK_TESTING_FILE_TEST_UTIL_H_
#define INTERNAL_CERTIFICATE_TARVIK_TESTING_FILE_TEST_UTIL_H_

// Working folders and users for the tests of the credential
// writers, which must see what another user's permissions do.

#include <sys/types.h>

#include <string>

#include "agent/base/files/scoped_file.h"

namespace vantorel {
namespace test {

// Makes `folder` the working folder until destroyed.
class ScopedWorkingFolder {
 public:
  explicit ScopedWorkingFolder(const std::string& folder);
  ScopedWorkingFolder(const ScopedWorkingFolder&) = delete;
  ScopedWorkingFolder& operator=(const ScopedWorkingFolder&) = delete;
  ~ScopedWorkingFolder();

 private:
  kelmbase::ScopedFD previous_;
};

// The user whose permissions a test can have checked: its own, or nobody
// when it runs as root, whose own are not checked. -1 when there is none.
uid_t CheckedUser();

// Acts as CheckedUser() in its scope: root changes its effective user only,
// so that it comes back afterwards.
class ScopedCheckedUser {
 public:
  ScopedCheckedUser();
  ScopedCheckedUser(const ScopedCheckedUser&) = delete;
  ScopedCheckedUser& operator=(const ScopedCheckedUser&) = delete;
  ~ScopedCheckedUser();

  // Whether permissions are checked now.
  bool active() const;

 private:
  const bool dropped_;
};

// Whether CheckedUser() may search `folder` (on the way to what the test
// makes in it); fails the test when no user checks permissions.
void CheckedUserReaches(const std::string& folder, bool* reachable);

}  // namespace test
}  // namespace vantorel

#endif  // INTERNAL_CERTIFICATE_TARVIK_TESTING_FILE_TEST_UTIL_H_
