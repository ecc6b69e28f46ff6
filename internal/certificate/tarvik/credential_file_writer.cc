/*
 * Stages new credential content in a randomly named temporary entry beside each target, flushes
 * it, and renames it over the target, always through the target's folder descriptor and last name.
 * StagedFile holds the new content and unlinks its temporary file unless Rename() has cleared the
 * name. AsideFile moves what stood at a target to the same temporary pattern so that it can be put
 * back, and removes it on destruction otherwise. CommitPair and RemovePair order these moves so
 * that a failure brings the old pair back. IsReplaceable decides what may be moved or removed, and
 * RemoveLeftoverTemporaryFiles deletes pattern names left by a kill, except those IsKept matches
 * to a target still in use.
 */
#include "internal/certificate/tarvik/credential_file_writer.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>

#include "agent/base/files/scoped_file.h"
#include "agent/base/location.h"
#include "agent/base/rand_util.h"
#include "agent/base/threading/scoped_blocking_call.h"
#include "internal/certificate/credential_file.h"
#include "logging/log.h"

namespace vantorel {

namespace {

// TempPrefix puts this after "." and the target's name, and TempName appends kTempRandomLength
// characters. For "key" that gives ".key.tarvik-" plus six characters: 1 + 3 + 8 + 6 = 16
// characters, the name length plus 15.
constexpr char kTempMarker[] = ".tarvik-";
// The random part of a temporary name.
constexpr size_t kTempRandomLength = 6;
// sizeof counts the terminating NUL, so TempName divides by sizeof - 1 = 62 and never picks the
// NUL.
constexpr char kTempAlphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
// Tries at a free temporary name before giving up.
constexpr int kTempNameTries = 100;

// ".<target name>.tarvik-"; the whole name, so that the leftovers of one
// target are never another's.
std::string TempPrefix(const CredentialTarget& target) {
  return "." + target.name() + kTempMarker;
}

// For the prefix ".client.crt.tarvik-", the name "...-Ab12Z9" matches. "...-short" (five
// characters), "...-toolong7" (eight) and "...-ab.c12" (a dot) do not.
bool IsLeftoverName(const std::string& name, const std::string& prefix) {
  if (name.size() != prefix.size() + kTempRandomLength) return false;
  if (name.compare(0, prefix.size(), prefix) != 0) return false;
  for (size_t i = prefix.size(); i < name.size(); ++i) {
    // The cast keeps bytes above 127 from reaching isalnum as negative values.
    if (!std::isalnum(static_cast<unsigned char>(name[i]))) return false;
  }
  return true;
}

// Each of the six random bytes picks one of the 62 letters and digits, so every name fits the
// pattern IsLeftoverName looks for.
std::string TempName(const CredentialTarget& target) {
  std::string name = TempPrefix(target);
  unsigned char random[kTempRandomLength];
  kelmbase::RandomBytes(random, sizeof(random));
  for (unsigned char byte : random) {
    name += kTempAlphabet[byte % (sizeof(kTempAlphabet) - 1)];
  }
  return name;
}

// A read descriptor of the target's folder, for listing and flushing it.
kelmbase::ScopedFD OpenFolderForReading(const CredentialTarget& target) {
  return kelmbase::ScopedFD(
      openat(target.folder(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

// O_NOFOLLOW makes the open fail on a symbolic link, so a link to a folder never counts as an
// empty folder; any open failure yields false.
bool IsEmptyFolder(int folder, const std::string& name) {
  const int fd = openat(folder, name.c_str(),
                        O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  DIR* dir = fdopendir(fd);
  // Once fdopendir succeeds the DIR owns fd and closedir closes it; only on failure must fd be
  // closed here.
  if (dir == nullptr) {
    close(fd);
    return false;
  }
  bool empty = true;
  while (const dirent* entry = readdir(dir)) {
    if (std::strcmp(entry->d_name, ".") != 0 &&
        std::strcmp(entry->d_name, "..") != 0) {
      empty = false;
      break;
    }
  }
  closedir(dir);
  return empty;
}

// write() until every byte is out, retrying interrupted calls.
bool WriteAll(int fd, const std::string& data) {
  size_t written = 0;
  while (written < data.size()) {
    const ssize_t n = write(fd, data.data() + written, data.size() - written);
    if (n < 0 && errno == EINTR) continue;
    // A write of zero bytes would loop forever, so it fails with errno set to EIO, which the
    // caller logs.
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    written += static_cast<size_t>(n);
  }
  return true;
}

bool SyncFd(int fd) {
  int result;
  // Only interrupted calls are retried; any other error returns false with errno left for the
  // caller's record.
  do {
    result = fsync(fd);
  } while (result != 0 && errno == EINTR);
  return result == 0;
}

// Writes the single ERROR record "function: cannot what path: reason" that each failure produces.
void LogFailure(const char* function, const char* what, const std::string& path,
                int error) {
  LOG(ERROR) << function << ": cannot " << what << " " << PathForRecord(path)
             << ": " << std::strerror(error);
}

// A new, empty entry of the temporary pattern beside the target: a file,
// mode 0600 until it is complete and open in `fd`, or without `fd` a
// folder. Its name, or empty (logged) on failure.
std::string MakeTempEntry(const char* function, const CredentialTarget& target,
                          kelmbase::ScopedFD* fd) {
  // O_EXCL for a file, or mkdirat for a folder, fails with EEXIST when the random name is taken.
  // That is the only error that leads to another try. After kTempNameTries collisions, or any
  // other error, the errno of the last call is logged.
  for (int i = 0; i < kTempNameTries; ++i) {
    std::string name = TempName(target);
    if (fd != nullptr) {
      // Mode 0600 keeps the content private until StagedFile::Write widens it with fchmod once the
      // data is flushed.
      fd->reset(openat(target.folder(), name.c_str(),
                       O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                       0600));
      if (fd->is_valid()) return name;
    } else if (mkdirat(target.folder(), name.c_str(), 0700) == 0) {
      return name;
    }
    if (errno != EEXIST) break;
  }
  LogFailure(function,
             fd != nullptr ? "create a temporary file beside"
                           : "create a temporary folder beside",
             target.path(), errno);
  return std::string();
}

// Removes an empty folder at the target, which rename() cannot replace
// with a file. True when nothing of the kind is there.
bool RemoveEmptyFolder(const char* function, const CredentialTarget& target) {
  // A lookup that fails, or anything that is not a folder, is left to renameat, which replaces
  // files and links itself and reports its own errors.
  struct stat info;
  if (fstatat(target.folder(), target.name().c_str(), &info,
              AT_SYMLINK_NOFOLLOW) != 0 ||
      !S_ISDIR(info.st_mode)) {
    return true;
  }
  // IsReplaceable refuses, and logs, a folder with content, so only an empty folder reaches
  // unlinkat.
  if (!IsReplaceable(target)) return false;
  if (unlinkat(target.folder(), target.name().c_str(), AT_REMOVEDIR) == 0) {
    return true;
  }
  LogFailure(function, "remove the empty folder", target.path(), errno);
  return false;
}

bool RemoveEntry(const CredentialTarget& target) {
  struct stat info;
  if (fstatat(target.folder(), target.name().c_str(), &info,
              AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return true;
    LogFailure("RemoveCredentialPath", "examine", target.path(), errno);
    return false;
  }
  // unlinkat needs AT_REMOVEDIR for a folder. ENOENT here counts as success, covering an entry
  // that vanished after the fstatat.
  const int flags = S_ISDIR(info.st_mode) ? AT_REMOVEDIR : 0;
  if (unlinkat(target.folder(), target.name().c_str(), flags) == 0 ||
      errno == ENOENT) {
    return true;
  }
  LogFailure("RemoveCredentialPath", "remove", target.path(), errno);
  return false;
}

// Whether the leftover `name` in the target's folder may be the file, or
// on the way to the file, of one of `keep`.
bool IsKept(const CredentialTarget& target, const std::string& name,
            const std::vector<const CredentialTarget*>& keep) {
  struct stat folder_info;
  // When the folder itself cannot be examined, the leftover is kept rather than risk removing a
  // file in use.
  if (fstat(target.folder(), &folder_info) != 0) return true;
  // Identifying the folder by device and inode lets the leftover match a target however its path
  // was spelled: through a folder link, relatively, or with doubled slashes.
  const FolderEntry entry = {folder_info.st_dev, folder_info.st_ino, {name}};
  struct stat leftover_info;
  const bool leftover_opens =
      fstatat(target.folder(), name.c_str(), &leftover_info, 0) == 0;
  for (const CredentialTarget* kept : keep) {
    const CredentialTarget& needed = *kept;
    using State = CredentialTarget::State;
    // A kept target that could not be looked up cannot be compared, so every leftover stays.
    if (needed.state() == State::kCannotTell ||
        needed.state() == State::kNotAFileName) {
      return true;
    }
    // An unreachable kept target has no file in this folder to protect, so it is skipped.
    if (needed.state() == State::kUnreachable) continue;
    if (needed.entry() == entry || needed.RouteRunsThrough(entry)) return true;
    dev_t device = 0;
    ino_t inode = 0;
    if (leftover_opens && needed.FileIdentity(&device, &inode) &&
        device == leftover_info.st_dev && inode == leftover_info.st_ino) {
      return true;
    }
  }
  return false;
}

}  // namespace

// Only kFolderExists needs the entry examined. With a missing or unreachable folder nothing can
// stand at the name; the tests' "other/below", under a file, counts as replaceable.
bool IsReplaceable(const CredentialTarget& target) {
  using State = CredentialTarget::State;
  switch (target.state()) {
    case State::kFolderExists:
      break;
    case State::kFolderMissing:
    case State::kUnreachable:
      return true;
    case State::kNotAFileName:
    case State::kCannotTell:
      LOG(ERROR) << "IsReplaceablePath: the path "
                 << PathForRecord(target.path()) << " " << target.Problem()
                 << ".";
      return false;
  }
  struct stat info;
  // AT_SYMLINK_NOFOLLOW examines a link itself, so a link is replaceable whatever it points to.
  if (fstatat(target.folder(), target.name().c_str(), &info,
              AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return true;
    LogFailure("IsReplaceablePath", "examine", target.path(), errno);
    return false;
  }
  if (S_ISREG(info.st_mode) || S_ISLNK(info.st_mode)) return true;
  if (S_ISDIR(info.st_mode)) {
    if (IsEmptyFolder(target.folder(), target.name())) return true;
    LOG(ERROR) << "IsReplaceablePath: " << PathForRecord(target.path())
               << " is a folder that is not empty; it is left as it is.";
    return false;
  }
  LOG(ERROR) << "IsReplaceablePath: " << PathForRecord(target.path())
             << " is not a regular file; it is left as it is.";
  return false;
}

bool IsReplaceablePath(const std::string& path) {
  return IsReplaceable(CredentialTarget::Resolve(path));
}

bool RemoveCredentialPath(const std::string& path) {
  const CredentialTarget target = CredentialTarget::Resolve(path);
  if (!IsReplaceable(target)) return false;
  // Without an existing folder nothing stands at the path, so there is nothing to remove.
  if (target.state() != CredentialTarget::State::kFolderExists) return true;
  return RemoveEntry(target);
}

void RemoveLeftoverTemporaryFiles(
    const CredentialTarget& target,
    const std::vector<const CredentialTarget*>& keep) {
  // Only an existing folder can hold leftovers; a missing one is no failure and logs nothing.
  if (target.state() != CredentialTarget::State::kFolderExists) return;
  kelmbase::ScopedFD folder = OpenFolderForReading(target);
  if (!folder.is_valid()) return;
  // fdopendir takes over the descriptor, so ScopedFD gives it up once this succeeds and closedir
  // closes it.
  DIR* dir = fdopendir(folder.get());
  if (dir == nullptr) return;
  (void)folder.release();
  const std::string prefix = TempPrefix(target);
  std::vector<std::string> leftovers;
  while (const dirent* entry = readdir(dir)) {
    if (IsLeftoverName(entry->d_name, prefix)) leftovers.push_back(entry->d_name);
  }
  closedir(dir);
  if (leftovers.empty()) return;
  for (const std::string& name : leftovers) {
    struct stat info;
    // A link is there when a kill came while an old link stood aside.
    if (fstatat(target.folder(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) !=
            0 ||
        !(S_ISREG(info.st_mode) || S_ISLNK(info.st_mode))) {
      // Only regular files and links are removed. Folders, FIFOs and devices with the pattern name
      // stay, as does a name that vanished since the listing.
      continue;
    }
    // A credential file may bear such a name; this run needs it.
    if (IsKept(target, name, keep)) continue;
    const std::string path = target.SiblingPath(name);
    // ENOENT means the entry went away after the check, which is no failure and is not logged.
    if (unlinkat(target.folder(), name.c_str(), 0) == 0) {
      LOG(WARNING) << "RemoveLeftoverTemporaryFiles: removed "
                   << PathForRecord(path) << ", left by an interrupted run.";
    } else if (errno != ENOENT) {
      LogFailure("RemoveLeftoverTemporaryFiles", "remove", path, errno);
    }
  }
}

StagedFile::StagedFile(CredentialTarget* target) : target_(target) {}

StagedFile::~StagedFile() {
  // temp_name_ is empty before Write() and after a successful Rename(). A Write() that failed
  // after creating the file still leaves its name here, so the file is unlinked.
  if (!temp_name_.empty()) {
    unlinkat(target_->folder(), temp_name_.c_str(), 0);
  }
}

StagedFile::Result StagedFile::Write(const std::string& data) {
  kelmbase::ScopedBlockingCall scoped_blocking_call(
      FROM_HERE, kelmbase::BlockingType::kMayBlock);
  // MakeFolder creates missing folders and opens the folder that the later openat, renameat and
  // FlushFolder calls use. In the tests, a folder that cannot be read fails here, before anything
  // is written.
  if (!target_->MakeFolder()) return Result::kWriteFailed;
  kelmbase::ScopedFD fd;
  temp_name_ = MakeTempEntry("StagedFile", *target_, &fd);
  if (temp_name_.empty()) return Result::kWriteFailed;
  const std::string temp_path = target_->SiblingPath(temp_name_);
  // The content is on disk before any rename, so a crash after the rename never shows a torn file.
  if (!WriteAll(fd.get(), data) || !SyncFd(fd.get())) {
    LogFailure("StagedFile", "write", temp_path, errno);
    return Result::kWriteFailed;
  }
  // The mode is widened only once the content is complete. On kPermissionsFailed the file stays
  // for the destructor to remove.
  if (fchmod(fd.get(), 0644) != 0) {
    LogFailure("StagedFile", "set the mode of", temp_path, errno);
    return Result::kPermissionsFailed;
  }
  return Result::kOk;
}

bool StagedFile::Rename() {
  kelmbase::ScopedBlockingCall scoped_blocking_call(
      FROM_HERE, kelmbase::BlockingType::kMayBlock);
  // renameat cannot put a file over a folder, so an empty folder at the target goes first; a
  // folder with content stops here.
  if (!RemoveEmptyFolder("StagedFile", *target_)) return false;
  if (renameat(target_->folder(), temp_name_.c_str(), target_->folder(),
               target_->name().c_str()) != 0) {
    LogFailure("StagedFile", "rename the new content to", target_->path(),
               errno);
    return false;
  }
  // Clearing the name keeps the destructor from unlinking what is now the target.
  temp_name_.clear();
  renamed_ = true;
  return true;
}

// The folder is flushed only after the rename succeeded; && skips the flush otherwise.
bool StagedFile::Commit() { return Rename() && FlushFolder(*target_); }

bool FlushFolder(const CredentialTarget& target) {
  kelmbase::ScopedBlockingCall scoped_blocking_call(
      FROM_HERE, kelmbase::BlockingType::kMayBlock);
  // A folder that MakeFolder() opened needs no second descriptor.
  kelmbase::ScopedFD folder;
  // When the target is writable, MakeFolder's descriptor is reused. Otherwise a read descriptor is
  // opened, and a failed open (-1) reaches the log with its errno.
  if (!target.writable()) folder = OpenFolderForReading(target);
  const int fd = target.writable() ? target.folder() : folder.get();
  if (fd >= 0 && SyncFd(fd)) return true;
  LogFailure("StagedFile", "flush the folder of", target.path(), errno);
  return false;
}

AsideFile::AsideFile(const CredentialTarget* target) : target_(target) {}

// AT_REMOVEDIR is used for a folder that stood aside. RemovePair relies on this destruction to
// finish removing the pair.
AsideFile::~AsideFile() {
  // Already gone is no failure.
  if (moved() &&
      unlinkat(target_->folder(), aside_name_.c_str(),
               aside_is_folder_ ? AT_REMOVEDIR : 0) != 0 &&
      errno != ENOENT) {
    LogFailure("AsideFile", "remove", target_->SiblingPath(aside_name_), errno);
  }
}

bool AsideFile::MoveAside() {
  // With no existing folder nothing stands at the name. IsReplaceable still decides, so a lookup
  // problem is refused and logged.
  if (target_->state() != CredentialTarget::State::kFolderExists) {
    return IsReplaceable(*target_);
  }
  kelmbase::ScopedBlockingCall scoped_blocking_call(
      FROM_HERE, kelmbase::BlockingType::kMayBlock);
  struct stat info;
  if (fstatat(target_->folder(), target_->name().c_str(), &info,
              AT_SYMLINK_NOFOLLOW) != 0) {
    // Nothing at the name leaves moved() false, which Restore() and the destructor treat as
    // nothing to do.
    if (errno == ENOENT) return true;
    LogFailure("AsideFile", "examine", target_->path(), errno);
    return false;
  }
  const bool folder = S_ISDIR(info.st_mode);
  // Files and links move without a check; a folder must be empty.
  if (folder && !IsReplaceable(*target_)) return false;
  // The rename replaces this empty file (or, for an empty folder, folder)
  // of ours: the name is then taken by nobody else, and a kill in between
  // leaves only a leftover. An empty folder moves aside too, rather than
  // going at once, so that a later step that fails can bring it back.
  kelmbase::ScopedFD fd;
  const std::string aside_name =
      MakeTempEntry("AsideFile", *target_, folder ? nullptr : &fd);
  if (aside_name.empty()) return false;
  // Only the placeholder's name matters now; its descriptor is closed before the rename replaces
  // it.
  fd.reset();
  const int remove_flags = folder ? AT_REMOVEDIR : 0;
  if (renameat(target_->folder(), target_->name().c_str(), target_->folder(),
               aside_name.c_str()) != 0) {
    // errno is saved because the cleanup unlinkat may change it. Removing the placeholder leaves
    // no entry of ours behind.
    const int error = errno;
    unlinkat(target_->folder(), aside_name.c_str(), remove_flags);
    LOG(ERROR) << "AsideFile: cannot rename " << PathForRecord(target_->path())
               << " to " << PathForRecord(target_->SiblingPath(aside_name))
               << ": " << std::strerror(error);
    return false;
  }
  aside_name_ = aside_name;
  aside_is_folder_ = folder;
  return true;
}

bool AsideFile::Restore() {
  if (!moved()) return true;
  kelmbase::ScopedBlockingCall scoped_blocking_call(
      FROM_HERE, kelmbase::BlockingType::kMayBlock);
  // The name is taken out first, so moved() is false from here on. The destructor then never
  // removes the old file, whether or not the rename back succeeds.
  const std::string aside_name = std::move(aside_name_);
  aside_name_.clear();
  // A folder goes back only over nothing or an empty folder: a file put in
  // its place meanwhile goes first.
  struct stat info;
  if (aside_is_folder_ &&
      fstatat(target_->folder(), target_->name().c_str(), &info,
              AT_SYMLINK_NOFOLLOW) == 0 &&
      !S_ISDIR(info.st_mode)) {
    unlinkat(target_->folder(), target_->name().c_str(), 0);
  }
  // In the tests, a folder with content standing at the target makes this fail with EISDIR, and
  // the old file stays under its temporary name.
  if (renameat(target_->folder(), aside_name.c_str(), target_->folder(),
               target_->name().c_str()) != 0) {
    const int error = errno;
    const std::string aside_path = target_->SiblingPath(aside_name);
    LOG(ERROR) << "AsideFile: cannot rename " << PathForRecord(aside_path)
               << " back to " << PathForRecord(target_->path()) << ": "
               << std::strerror(error) << "; the old file is at "
               << PathForRecord(aside_path)
               << ", where the next writing run removes it.";
    return false;
  }
  FlushFolder(*target_);
  return true;
}

// The key moves aside before the certificate and is restored after it on every failure path. On
// success, both AsideFiles still hold the old files and remove them when they go out of scope at
// return.
bool CommitPair(StagedFile* cert, StagedFile* key) {
  AsideFile old_key(&key->target());
  if (!old_key.MoveAside()) return false;
  AsideFile old_cert(&cert->target());
  if (!old_cert.MoveAside()) {
    old_key.Restore();
    return false;
  }
  if (!cert->Rename()) {
    old_cert.Restore();
    old_key.Restore();
    return false;
  }
  if (!key->Rename()) {
    // The old certificate goes back over the new one; where there was none,
    // the new one goes.
    if (!old_cert.moved()) RemoveEntry(cert->target());
    old_cert.Restore();
    old_key.Restore();
    return false;
  }
  // Both folders are flushed even when the first flush fails; the new pair is complete either way.
  const bool cert_flushed = FlushFolder(cert->target());
  const bool key_flushed = FlushFolder(key->target());
  return cert_flushed && key_flushed;
}

bool RemovePair(const CredentialTarget& cert, const CredentialTarget& key) {
  // Both targets are checked before either moves, so a refused key never leaves the certificate
  // moved aside.
  if (!IsReplaceable(cert) || !IsReplaceable(key)) return false;
  AsideFile old_cert(&cert);
  if (!old_cert.MoveAside()) return false;
  AsideFile old_key(&key);
  if (!old_key.MoveAside()) {
    old_cert.Restore();
    return false;
  }
  // Leaving the scope removes both.
  return true;
}

}  // namespace vantorel
