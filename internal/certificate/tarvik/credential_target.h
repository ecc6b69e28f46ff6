#ifndef INTERNAL_CERTIFICATE_TARVIK_CREDENTIAL_TARGET_H_
#define INTERNAL_CERTIFICATE_TARVIK_CREDENTIAL_TARGET_H_

// A credential path as a writer acts on it: the folder that holds its last
// name, found once by following the path as the kernel does and held open,
// and the last name itself.
//
// A writer decides on what a lookup resolved and then acts through the
// folder's descriptor (the *at() calls), so that its second rename lands
// where its checks looked, whatever the path's text would resolve to by
// then: a certificate that replaced a link on the key's way, a link swapped
// meanwhile. The lookup also records every folder entry it passed through
// (the route), so that a writer can refuse a target that another target's
// replacement would cut off, and compares folders by device and inode, so
// that a bind mount or a link to a folder is no other folder.
//
// Threads: any; resolving blocks on the file system.

#include <sys/types.h>

#include <string>
#include <vector>

#include "agent/base/files/scoped_file.h"

namespace vantorel {

// One folder entry, as a name in a folder: the deepest existing folder on
// the way to it (device and inode), then the names below that folder, the
// missing folders first and the entry's own name last. Two spellings of one
// entry compare equal, even while its folders are still to be made.
struct FolderEntry {
  dev_t device = 0;
  ino_t inode = 0;
  std::vector<std::string> names;

  bool operator==(const FolderEntry& other) const = default;
};

class CredentialTarget {
 public:
  enum class State {
    // The folder exists and is open; the last name may or may not.
    kFolderExists,
    // Folders named by the path's own text are missing below an existing
    // one; nothing stands at the path yet, and MakeFolder() can make them.
    kFolderMissing,
    // Nothing can stand at the path: a symbolic link on the way leads to
    // nothing, or a file stands where a folder should (error() says which).
    // No writer makes folders through it.
    kUnreachable,
    // The last name is empty, "." or "..": the path names a folder, not a
    // file (a trailing slash, say).
    kNotAFileName,
    // The folder cannot be found out: a loop or too many links, a folder
    // that cannot be searched, a ".." below a missing folder, a route that
    // the kernel resolves elsewhere than the links' texts say (a /proc
    // link), or one through a descriptor of this very process
    // (/proc/self/fd/N), which no later run has. error() tells the
    // system's reason, 0 for the last three.
    kCannotTell,
  };

  // The longest last name that a writer takes: its temporary files
  // ".<name>.tarvik-XXXXXX" must fit within a folder entry's 255 bytes.
  static constexpr size_t kMaxNameLength = 255 - 15;

  // Looks `path` up, relative paths from the working folder. Logs nothing.
  static CredentialTarget Resolve(const std::string& path);

  // As Resolve, for a file that is only read: links at the last name are
  // followed too, so that the folder and name are those of the file that a
  // reader opens, and the route holds every entry on the way to it, the
  // links' own among them (kUnreachable when they lead to nothing or to a
  // folder).
  static CredentialTarget ResolveForReading(const std::string& path);

  CredentialTarget(CredentialTarget&&) = default;
  CredentialTarget& operator=(CredentialTarget&&) = default;

  // The path as given, for records.
  const std::string& path() const { return path_; }
  State state() const { return state_; }
  int error() const { return error_; }

  // The last name; empty, "." or ".." only for kNotAFileName.
  const std::string& name() const { return name_; }

  // The entry that a writer replaces. Meaningful for kFolderExists and
  // kFolderMissing.
  const FolderEntry& entry() const { return entry_; }

  // Whether the lookup of the folder passed through `entry` (a link or a
  // folder on the way, or a folder still to be made). A target whose route
  // passes through another target's entry loses its folder when that one is
  // replaced.
  bool RouteRunsThrough(const FolderEntry& entry) const;

  // The folder, open, for kFolderExists; the deepest existing folder on
  // its way for kFolderMissing; -1 otherwise.
  int folder() const { return folder_.get(); }

  // The path of the folder entry `name` beside the target, for records.
  std::string SiblingPath(const std::string& name) const;

  // Why the target cannot be written, for a record; empty for
  // kFolderExists and kFolderMissing.
  std::string Problem() const;

  // Makes the missing folders (mode 0700 less the umask) below the existing
  // one, never through a symbolic link, and opens the folder for writing
  // and flushing. Nothing to make for kFolderExists: only the opening. False
  // (logged with the path and the system's reason) for every other state or
  // when a folder cannot be made or opened; then the state is unchanged.
  bool MakeFolder();

  // Whether the folder is open for writing (MakeFolder() succeeded).
  bool writable() const { return writable_; }

  // The device and inode of the file that the path opens, links at the last
  // name followed. False when nothing is there or the folder is not open.
  bool FileIdentity(dev_t* device, ino_t* inode) const;

 private:
  CredentialTarget() = default;

  static CredentialTarget Lookup(const std::string& path,
                                 bool follow_last_name);

  std::string path_;
  State state_ = State::kCannotTell;
  int error_ = 0;
  bool through_own_descriptor_ = false;
  std::string name_;
  FolderEntry entry_;
  std::vector<FolderEntry> route_;
  // For kFolderMissing: the folder names to make below folder_.
  std::vector<std::string> missing_;
  // kFolderExists: the folder; kFolderMissing: the deepest existing one.
  kelmbase::ScopedFD folder_;
  bool writable_ = false;
};

// Whether two targets are one file as a writer sees it: one folder entry,
// or two existing paths that open the same file (a link and its target,
// hard links). kCannotTell when either cannot be looked up (kCannotTell,
// kNotAFileName); a target that is kUnreachable is no file at all.
enum class SameFile { kNo, kYes, kCannotTell };
SameFile CompareTargets(const CredentialTarget& first,
                        const CredentialTarget& second);

// CompareTargets of two paths; equal texts are one file whatever they name.
SameFile CompareCredentialPaths(const std::string& first,
                                const std::string& second);

// Whether two credential paths may name one file: CompareCredentialPaths
// does not rule it out.
bool NameTheSameFile(const std::string& first, const std::string& second);

}  // namespace vantorel

#endif  // INTERNAL_CERTIFICATE_TARVIK_CREDENTIAL_TARGET_H_
