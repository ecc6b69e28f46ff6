#ifndef INTERNAL_CERTIFICATE_TARVIK_CREDENTIAL_LOCK_H_
#define INTERNAL_CERTIFICATE_TARVIK_CREDENTIAL_LOCK_H_

// The advisory lock that keeps tarvik processes from interleaving their work
// on one credential pair.
//
// The lock is an flock(2) on the file ".tarvik.lock" in the key file's
// folder, made on first use and never removed. Create and delete hold it
// exclusively for their whole run, and ensure from the moment it decides to
// create; verify, and ensure's first verify, hold it shared while they read
// the two files, so that they never see half of a replacement.
// Locks are per open file: two CredentialLocks in one process exclude each
// other like two processes do, so an action that already holds the lock
// must not take it again.

#include <string>

#include "agent/base/files/scoped_file.h"
#include "agent/base/time/time.h"

namespace vantorel {

class CredentialTarget;

class CredentialLock {
 public:
  enum class Mode { kShared, kExclusive };

  // The lock file's name, beside the key file.
  static constexpr char kFileName[] = ".tarvik.lock";

  // How long a run waits for another run's lock before giving up.
  static constexpr kelmbase::Duration kMaxWait =
      kelmbase::Duration::FromSeconds(30);

  CredentialLock() = default;
  CredentialLock(const CredentialLock&) = delete;
  CredentialLock& operator=(const CredentialLock&) = delete;
  // Releases the lock if held.
  ~CredentialLock() = default;

  // Takes the lock of the pair whose key file is `key_path`, waiting at most
  // `max_wait` for a run that holds it. False, with an ERROR record naming
  // the lock file and the reason, when the lock cannot be had; then nothing
  // was changed. The key file's folder must exist.
  bool Acquire(const std::string& key_path, Mode mode,
               kelmbase::Duration max_wait = kMaxWait);

  // For readers: like Acquire, but where the lock file is not there and
  // cannot be made, for whatever reason (its folder is missing, read-only
  // or not writable by this user; no inode or space is left, or a quota is
  // used up), true without holding the lock, after an INFO record naming
  // the lock file and the reason it could not be made. A lock that is held
  // is held on the lock file, so no writer holds one that is not there.
  // A writer that starts while the files are read makes the lock file then
  // and replaces the pair under it: the read may see one file of each
  // pair, and verify fails (a signature by one key never verifies against
  // another key's certificate); it never passes a pair that does not work,
  // and ensure verifies again under the exclusive lock before it creates.
  // A lock file that is there but cannot be opened (permissions, a symbolic
  // link, a folder) is a failure as for Acquire: a writer that can open it
  // may hold it, and reading beside it could see half of a replacement.
  bool AcquireIfWritable(const std::string& key_path, Mode mode,
                         kelmbase::Duration max_wait = kMaxWait);

  // For writers, which decide on what a lookup resolved: the lock file in
  // the folder that `key`'s lookup found (CredentialTarget), whatever its
  // path's text resolves to by now. As Acquire when the folder exists.
  // When `unlocked_if_unwritable` (a writer that only removes), true without
  // the lock (INFO record) where nothing can be removed either: the key has
  // no folder, or the lock file is not there and cannot be made because the
  // folder is read-only or not writable by this user. A full file system
  // or a quota still lets files be removed, so there the lock file must be
  // had and its failure is one.
  bool AcquireBeside(const CredentialTarget& key, Mode mode,
                     bool unlocked_if_unwritable,
                     kelmbase::Duration max_wait = kMaxWait);

  bool held() const { return fd_.is_valid(); }

  // The lock file of the pair whose key file is `key_path`.
  static std::string LockFilePath(const std::string& key_path);

 private:
  // When a lock file that cannot be made may be gone without.
  enum class WithoutLock {
    kNever,
    // For readers: whenever it is not there.
    kWhereNotThere,
    // For a writer that only removes: when it is not there and the folder
    // cannot be written.
    kWhereFolderUnwritable,
  };

  // Opens, making it if missing, the lock file `name` in the folder
  // `folder` (a descriptor, or AT_FDCWD for a path), shown in records as
  // `lock_path`, and takes the lock; see WithoutLock.
  bool OpenAndLock(int folder, const char* name, const std::string& lock_path,
                   Mode mode, kelmbase::Duration max_wait,
                   WithoutLock without_lock);
  bool Lock(const std::string& lock_path, Mode mode,
            kelmbase::Duration max_wait);

  kelmbase::ScopedFD fd_;
};

}  // namespace vantorel

#endif  // INTERNAL_CERTIFICATE_TARVIK_CREDENTIAL_LOCK_H_
