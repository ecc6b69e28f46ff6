#ifndef INTERNAL_CERTIFICATE_TARVIK_CREDENTIAL_FILE_WRITER_H_
#define INTERNAL_CERTIFICATE_TARVIK_CREDENTIAL_FILE_WRITER_H_

// Writing, replacing and removing the credential files so that no failure
// and no kill loses a working pair or leaves a torn file or a stray secret.
//
// Everything here acts on a CredentialTarget: through the descriptor of the
// folder that its lookup found, on its last name. New content is staged in
// a temporary file in that folder, named ".<target name>.tarvik-XXXXXX" (a
// name only this tool makes), flushed to disk with its final mode, and only
// then renamed over the target. A kill between staging and renaming leaves
// such a temporary file; the next writing run that succeeds removes exactly
// those (RemoveLeftoverTemporaryFiles).
//
// Only folder entries are replaced or removed: a symbolic link at a target
// is itself replaced or removed, never written through. Anything at a target
// that is not a regular file, a symbolic link or an empty folder (a FIFO, a
// socket, a device, a folder with content) is refused and left alone.
//
// Every failure logs one ERROR record naming the path (as PathForRecord
// shows it) and the system's error text. Threads: any; everything here
// blocks on the file system.

#include <string>
#include <vector>

#include "internal/certificate/tarvik/credential_target.h"

namespace vantorel {

// Whether what stands at the target may be replaced or removed: nothing, a
// regular file, a symbolic link or an empty folder. Otherwise false, logged;
// so is a target that cannot be looked up.
bool IsReplaceable(const CredentialTarget& target);

// IsReplaceable of `path`'s target.
bool IsReplaceablePath(const std::string& path);

// Removes whatever stands at `path` if IsReplaceable allows it; true when
// it is gone or was never there (a path that nothing can stand at
// included).
bool RemoveCredentialPath(const std::string& path);

// Removes the temporary files that interrupted writes left beside the
// target: regular files and symbolic links named ".<its full name>.tarvik-"
// and six letters or digits, nothing else, logging a WARNING for each. A
// credential file of the run may bear such a name: what is the entry of one
// of `keep`, lies on its route (a chain looked up with ResolveForReading
// takes in the links at its end), or opens the same file, stays; so does
// everything when one of `keep` could not be looked up. Nothing is removed
// from a folder that is not there or cannot be read.
void RemoveLeftoverTemporaryFiles(
    const CredentialTarget& target,
    const std::vector<const CredentialTarget*>& keep);

// A target's new content, held in a temporary file beside it until it is
// renamed over the target. Destroying a StagedFile whose content was not
// renamed removes the temporary file.
class StagedFile {
 public:
  enum class Result { kOk, kWriteFailed, kPermissionsFailed };

  // `target` is not owned and must outlive this.
  explicit StagedFile(CredentialTarget* target);
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;
  ~StagedFile();

  // Makes the target's missing folders (CredentialTarget::MakeFolder), then
  // writes `data` to a new temporary file with mode 0644 and flushes it to
  // disk. Call once.
  Result Write(const std::string& data);

  // Renames the temporary file over the target (an empty folder there is
  // removed first). False (logged) leaves the target as it was. Call once,
  // after a successful Write().
  bool Rename();

  // Rename(), then flushes the folder. False (logged) when either failed;
  // renamed() tells whether the new content is in place.
  bool Commit();

  const CredentialTarget& target() const { return *target_; }

  // Whether the new content was renamed over the target.
  bool renamed() const { return renamed_; }

 private:
  CredentialTarget* const target_;
  std::string temp_name_;
  bool renamed_ = false;
};

// Flushes the target's folder entries, so that a rename there survives
// power loss. False (logged) when it cannot.
bool FlushFolder(const CredentialTarget& target);

// What stood at a target, moved aside under a temporary name (the pattern
// above, so that a kill leaves it to the next writing run's cleanup) while
// the target is being replaced or removed, so that it can come back.
// Destroying an AsideFile that still holds the moved file removes it.
class AsideFile {
 public:
  // `target` is not owned and must outlive this.
  explicit AsideFile(const CredentialTarget* target);
  AsideFile(const AsideFile&) = delete;
  AsideFile& operator=(const AsideFile&) = delete;
  ~AsideFile();

  // Renames a regular file, a symbolic link or an empty folder at the
  // target to a new temporary name beside it; nothing at the target is
  // success. False (logged) when it cannot be moved, e.g. another user's in
  // a sticky folder or a mount point; the target is then as it was. Call
  // once.
  bool MoveAside();

  // Renames the moved file back to the target, over whatever stands there
  // now. False (logged, saying where the file is) leaves it under its
  // temporary name. Call at most once, after a successful MoveAside();
  // nothing moved is success.
  bool Restore();

  // Whether a file stands aside.
  bool moved() const { return !aside_name_.empty(); }

 private:
  const CredentialTarget* const target_;
  std::string aside_name_;
  bool aside_is_folder_ = false;
};

// Puts a staged certificate and key in place of the old pair, so that at
// no moment, a kill included, does one new file stand beside an old one.
// The old key, then the old certificate move aside (a file that cannot be
// moved, such as another user's in a sticky folder, stops here with the old
// pair back in place); the new certificate, then the new key are renamed in.
// Should either rename fail, the old pair comes back, byte for byte. Once
// both are in, the folders are flushed; a flush that fails leaves the new
// pair complete and is reported. False when any step failed; each failure
// is logged with the path and the system's reason. Call once, after both
// files were written.
bool CommitPair(StagedFile* cert, StagedFile* key);

// Removes the certificate and the key, so that neither path reaches a file
// or nothing changes: both are checked (IsReplaceable), both move aside,
// and only then are they removed. False (logged) when either could not be
// moved; then both are back.
bool RemovePair(const CredentialTarget& cert, const CredentialTarget& key);

}  // namespace vantorel

#endif  // INTERNAL_CERTIFICATE_TARVIK_CREDENTIAL_FILE_WRITER_H_
