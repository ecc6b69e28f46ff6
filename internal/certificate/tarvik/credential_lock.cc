/*
 * Takes an flock on a lock file that lies in the same folder as a credential key file, so that
 * runs either share access or exclude each other, with a bounded wait. The three public entry
 * points differ in how they find the file (a path resolved from the current directory, or a name
 * inside a folder descriptor from CredentialTarget). They also differ in when a missing lock file
 * that cannot be made may be gone without. All of them go through OpenAndLock, which opens or
 * creates the file and hands the descriptor to Lock. The open descriptor in fd_ is the held lock,
 * and each failure path in OpenAndLock and Lock leaves it invalid.
 */
#include "internal/certificate/tarvik/credential_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "agent/base/files/file_path.h"
#include "agent/base/location.h"
#include "agent/base/threading/platform_thread.h"
#include "agent/base/threading/scoped_blocking_call.h"
#include "internal/certificate/credential_file.h"
#include "internal/certificate/tarvik/credential_target.h"
#include "logging/log.h"

namespace vantorel {

namespace {

// Between two tries of a lock that another run holds.
constexpr kelmbase::Duration kRetryInterval =
    kelmbase::Duration::FromMilliseconds(20);

// Never through a symbolic link: the lock file is ours alone.
int OpenLockFile(int folder, const char* name, int flags) {
  // O_NOFOLLOW makes a symbolic link at the last component fail to open. O_NONBLOCK keeps a FIFO
  // at that name from stalling the open; Lock then refuses it as not a regular file. The mode
  // 0644, less the umask, applies only when O_CREAT makes the file.
  return openat(folder, name, flags | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK,
                0644);
}

// Whether nothing stands at `name` in `folder`: a missing folder on the way
// counts, a lookup that fails otherwise does not.
bool IsNotThere(int folder, const char* name) {
  struct stat info;
  // AT_SYMLINK_NOFOLLOW makes a dangling link count as there, so a run never goes on without a
  // lock beside it.
  if (fstatat(folder, name, &info, AT_SYMLINK_NOFOLLOW) == 0) return false;
  // ENOTDIR covers a file standing where a folder on the path should be, as in
  // "file/client.key.bin".
  return errno == ENOENT || errno == ENOTDIR;
}

void LogGoingOnWithoutLock(const std::string& lock_path,
                           const std::string& reason) {
  LOG(INFO) << "CredentialLock: cannot make " << PathForRecord(lock_path)
            << ": " << reason
            << "; no run can hold a lock file that is not there, so this "
               "one goes on without it.";
}

}  // namespace

std::string CredentialLock::LockFilePath(const std::string& key_path) {
  // For example, "/a/b/client.key.bin" gives "/a/b/.tarvik.lock", and "key.bin" gives
  // ".tarvik.lock".
  return kelmbase::FilePath(key_path).DirName().Append(kFileName).value();
}

bool CredentialLock::Acquire(const std::string& key_path, Mode mode,
                             kelmbase::Duration max_wait) {
  const std::string lock_path = LockFilePath(key_path);
  return OpenAndLock(AT_FDCWD, lock_path.c_str(), lock_path, mode, max_wait,
                     WithoutLock::kNever);
}

bool CredentialLock::AcquireIfWritable(const std::string& key_path, Mode mode,
                                       kelmbase::Duration max_wait) {
  const std::string lock_path = LockFilePath(key_path);
  return OpenAndLock(AT_FDCWD, lock_path.c_str(), lock_path, mode, max_wait,
                     WithoutLock::kWhereNotThere);
}

bool CredentialLock::AcquireBeside(const CredentialTarget& key, Mode mode,
                                   bool unlocked_if_unwritable,
                                   kelmbase::Duration max_wait) {
  const std::string lock_path = key.SiblingPath(kFileName);
  // Without an existing folder there is no descriptor to open the name in, so the reason is taken
  // from the lookup's Problem(), or from a fixed phrase when that is empty.
  if (key.state() != CredentialTarget::State::kFolderExists) {
    const std::string reason =
        "the key file " + PathForRecord(key.path()) + " " +
        (key.Problem().empty() ? "has no folder yet" : key.Problem());
    if (unlocked_if_unwritable) {
      LogGoingOnWithoutLock(lock_path, reason);
      return true;
    }
    LOG(ERROR) << "CredentialLock: cannot open " << PathForRecord(lock_path)
               << ": " << reason;
    return false;
  }
  // Opening relative to key.folder() reaches the folder the lookup found, even if the path's text
  // now resolves elsewhere.
  return OpenAndLock(key.folder(), kFileName, lock_path, mode, max_wait,
                     unlocked_if_unwritable
                         ? WithoutLock::kWhereFolderUnwritable
                         : WithoutLock::kNever);
}

bool CredentialLock::OpenAndLock(int folder, const char* name,
                                 const std::string& lock_path, Mode mode,
                                 kelmbase::Duration max_wait,
                                 WithoutLock without_lock) {
  fd_.reset(OpenLockFile(folder, name, O_RDONLY | O_CREAT));
  if (fd_.is_valid()) return Lock(lock_path, mode, max_wait);
  // Saved because IsNotThere and the second open overwrite errno.
  int open_errno = errno;
  if (without_lock != WithoutLock::kNever) {
    if (IsNotThere(folder, name)) {
      // Readers go on for any errno. A remover goes on only for EACCES or EROFS, so ENOSPC or a
      // quota error still fails.
      if (without_lock == WithoutLock::kWhereNotThere ||
          open_errno == EACCES || open_errno == EROFS) {
        LogGoingOnWithoutLock(lock_path, std::strerror(open_errno));
        return true;
      }
    } else {
      // There after all: made by another run since (whose lock this run
      // must then respect), or there but not to be opened, for a reason
      // that the plain open tells.
      fd_.reset(OpenLockFile(folder, name, O_RDONLY));
      // Without O_CREAT. A folder at the name opens read-only here and is refused by Lock's
      // regular-file check.
      if (fd_.is_valid()) return Lock(lock_path, mode, max_wait);
      // Now the plain open's error, such as ELOOP for a symbolic link.
      open_errno = errno;
    }
  }
  LOG(ERROR) << "CredentialLock: cannot open " << PathForRecord(lock_path)
             << ": " << std::strerror(open_errno);
  return false;
}

bool CredentialLock::Lock(const std::string& lock_path, Mode mode,
                          kelmbase::Duration max_wait) {
  struct stat info;
  // fstat on the descriptor checks the very file that was opened, not whatever the path names by
  // now.
  if (fstat(fd_.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
    LOG(ERROR) << "CredentialLock: " << PathForRecord(lock_path)
               << " is not a regular file.";
    fd_.reset();
    return false;
  }
  // LOCK_NB makes flock return EWOULDBLOCK instead of waiting, so the loop below can check the
  // deadline.
  const int operation = (mode == Mode::kShared ? LOCK_SH : LOCK_EX) | LOCK_NB;
  const kelmbase::MonotonicTime deadline =
      kelmbase::MonotonicTime::Now() + max_wait;
  kelmbase::ScopedBlockingCall scoped_blocking_call(
      FROM_HERE, kelmbase::BlockingType::kMayBlock);
  // Polled rather than blocking, so that the wait has a bound.
  while (flock(fd_.get(), operation) != 0) {
    // An interrupted call retries at once, without a deadline check or a sleep.
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) {
      LOG(ERROR) << "CredentialLock: cannot lock " << PathForRecord(lock_path)
                 << ": " << std::strerror(errno);
      fd_.reset();
      return false;
    }
    // With a 100 ms wait and the 20 ms interval, roughly six tries are made before giving up.
    if (kelmbase::MonotonicTime::Now() >= deadline) {
      LOG(ERROR) << "CredentialLock: another tarvik run holds "
                 << PathForRecord(lock_path) << "; gave up after "
                 << max_wait.InSecondsF() << " seconds.";
      fd_.reset();
      return false;
    }
    kelmbase::PlatformThread::Sleep(kRetryInterval);
  }
  // The lock stays with fd_ and is released when the descriptor closes.
  return true;
}

}  // namespace vantorel
