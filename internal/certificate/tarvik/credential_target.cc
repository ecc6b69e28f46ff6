#include "internal/certificate/tarvik/credential_target.h"

#include <fcntl.h>
#include <limits.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "agent/base/files/file_path.h"
#include "internal/certificate/credential_file.h"
#include "logging/log.h"

namespace vantorel {

namespace {

// As many symbolic links as the kernel follows in one path lookup.
constexpr int kMaxLinksFollowed = 40;

// A name still to be looked up, and whether the path's own text holds it
// (at `offset`) or a link's text does.
struct Component {
  std::string name;
  bool in_path_text = false;
  size_t offset = 0;
};

void AppendComponents(const std::string& text, bool in_path_text,
                      std::deque<Component>* components) {
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('/', start);
    if (end == std::string::npos) end = text.size();
    components->push_back({text.substr(start, end - start), in_path_text, start});
    start = end + 1;
  }
}

kelmbase::ScopedFD OpenFolderAt(int at, const char* name) {
  return kelmbase::ScopedFD(
      openat(at, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

bool Identify(int fd, dev_t* device, ino_t* inode) {
  struct stat info;
  if (fstat(fd, &info) != 0) return false;
  *device = info.st_dev;
  *inode = info.st_ino;
  return true;
}

// Whether `folder` is this process's own table of descriptors
// (/proc/<pid>/fd, or one of its threads'). Its links lead to what this run
// holds open, the folders of the targets it has looked up among them, which
// no other run has: the next verify would not find what they reach. Told by
// the table's entry for `folder` itself, which leads back to the table
// through whichever procfs mount the path came.
bool IsOwnDescriptorTable(int folder) {
  struct statfs file_system;
  if (fstatfs(folder, &file_system) != 0 ||
      file_system.f_type != PROC_SUPER_MAGIC) {
    return false;
  }
  struct stat table;
  struct stat entry;
  return fstat(folder, &table) == 0 &&
         fstatat(folder, std::to_string(folder).c_str(), &entry, 0) == 0 &&
         entry.st_dev == table.st_dev && entry.st_ino == table.st_ino;
}

// The text of the symbolic link `name` in `folder`, or false with `error`.
bool ReadLinkAt(int folder, const std::string& name, std::string* text,
                int* error) {
  // Not sized by the link's st_size: /proc gives some of its links a size
  // unlike their texts' (64 for every /proc/self/fd link), and a link may
  // change between the two calls.
  std::vector<char> buffer(PATH_MAX + 1);
  const ssize_t length =
      readlinkat(folder, name.c_str(), buffer.data(), buffer.size());
  if (length <= 0) {
    *error = length < 0 ? errno : EINVAL;
    return false;
  }
  if (static_cast<size_t>(length) >= buffer.size()) {
    *error = ENAMETOOLONG;
    return false;
  }
  text->assign(buffer.data(), static_cast<size_t>(length));
  return true;
}

}  // namespace

CredentialTarget CredentialTarget::Resolve(const std::string& path) {
  return Lookup(path, /*follow_last_name=*/false);
}

CredentialTarget CredentialTarget::ResolveForReading(const std::string& path) {
  return Lookup(path, /*follow_last_name=*/true);
}

CredentialTarget CredentialTarget::Lookup(const std::string& path,
                                          bool follow_last_name) {
  CredentialTarget target;
  target.path_ = path;
  std::deque<Component> rest;
  AppendComponents(path, /*in_path_text=*/true, &rest);
  const size_t name_offset = rest.back().offset;
  target.name_ = std::move(rest.back().name);
  rest.pop_back();
  if (target.name_.empty() || target.name_ == "." || target.name_ == "..") {
    target.state_ = State::kNotAFileName;
    return target;
  }
  const auto cannot_tell = [&target](int error) {
    target.state_ = State::kCannotTell;
    target.error_ = error;
    target.folder_.reset();
    return std::move(target);
  };
  const auto unreachable = [&target](int error) {
    target.state_ = State::kUnreachable;
    target.error_ = error;
    target.folder_.reset();
    return std::move(target);
  };
  const auto own_descriptor = [&target]() {
    target.state_ = State::kCannotTell;
    target.error_ = 0;
    target.through_own_descriptor_ = true;
    target.folder_.reset();
    return std::move(target);
  };

  kelmbase::ScopedFD folder = OpenFolderAt(AT_FDCWD, path[0] == '/' ? "/" : ".");
  if (!folder.is_valid()) return cannot_tell(errno);
  dev_t device = 0;
  ino_t inode = 0;
  if (!Identify(folder.get(), &device, &inode)) return cannot_tell(errno);
  // Where the path's own text names the deepest existing folder.
  size_t existing_text_end = name_offset;
  int links = 0;
  // Follows a symbolic link named `name` in the folder: its text's names
  // go to the front of `rest`. False (with `error`) when it cannot be.
  const auto follow_link = [&](const std::string& name, int* error) {
    if (IsOwnDescriptorTable(folder.get())) {
      *error = -1;
      return false;
    }
    if (++links > kMaxLinksFollowed) {
      *error = ELOOP;
      return false;
    }
    std::string text;
    if (!ReadLinkAt(folder.get(), name, &text, error)) return false;
    if (text[0] == '/') {
      folder = OpenFolderAt(AT_FDCWD, "/");
      if (!folder.is_valid() || !Identify(folder.get(), &device, &inode)) {
        *error = errno;
        return false;
      }
    }
    std::deque<Component> link_components;
    AppendComponents(text, /*in_path_text=*/false, &link_components);
    rest.insert(rest.begin(), link_components.begin(), link_components.end());
    return true;
  };
  const auto failed_link = [&](int error) {
    return error < 0 ? own_descriptor() : cannot_tell(error);
  };
  // Whether the walk of the path's own text is done and checked.
  bool text_walked = false;
  for (;;) {
    while (!rest.empty()) {
      Component component = std::move(rest.front());
      rest.pop_front();
      const std::string& name = component.name;
      if (name.empty() || name == ".") continue;
      if (!target.missing_.empty()) {
        // Below a folder that is not there, ".." means nothing yet, and a
        // link's text leads nowhere.
        if (name == "..") return cannot_tell(0);
        if (!component.in_path_text) return unreachable(ENOENT);
        target.missing_.push_back(name);
        target.route_.push_back({device, inode, target.missing_});
        continue;
      }
      if (name == "..") {
        // The real parent: a link's ".." is that of what it points to.
        folder = OpenFolderAt(folder.get(), "..");
        if (!folder.is_valid() || !Identify(folder.get(), &device, &inode)) {
          return cannot_tell(errno);
        }
        continue;
      }
      struct stat info;
      if (fstatat(folder.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) !=
          0) {
        if (errno != ENOENT) return cannot_tell(errno);
        if (!component.in_path_text) return unreachable(ENOENT);
        existing_text_end = component.offset;
        target.missing_.push_back(name);
        target.route_.push_back({device, inode, target.missing_});
        continue;
      }
      target.route_.push_back({device, inode, {name}});
      if (S_ISDIR(info.st_mode)) {
        folder = OpenFolderAt(folder.get(), name.c_str());
        if (!folder.is_valid() || !Identify(folder.get(), &device, &inode)) {
          return cannot_tell(errno);
        }
        continue;
      }
      if (!S_ISLNK(info.st_mode)) return unreachable(ENOTDIR);
      int error = 0;
      if (!follow_link(name, &error)) return failed_link(error);
    }
    if (!text_walked) {
      text_walked = true;
      // The kernel's own lookup of the existing part of the path's text
      // must reach the same folder: a link whose text says one thing and
      // whose lookup does another (/proc's) would make the checks above
      // about some other folder.
      const std::string existing_text = existing_text_end == 0
                                            ? (path[0] == '/' ? "/" : ".")
                                            : path.substr(0, existing_text_end);
      kelmbase::ScopedFD kernel_folder(
          open(existing_text.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
      dev_t kernel_device = 0;
      ino_t kernel_inode = 0;
      if (!kernel_folder.is_valid() ||
          !Identify(kernel_folder.get(), &kernel_device, &kernel_inode)) {
        return cannot_tell(errno);
      }
      if (kernel_device != device || kernel_inode != inode) {
        return cannot_tell(0);
      }
    }
    if (!follow_last_name || !target.missing_.empty()) break;
    // A reader opens what links at the last name lead to: their entries are
    // on its way too.
    struct stat info;
    if (fstatat(folder.get(), target.name_.c_str(), &info,
                AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) break;
      return cannot_tell(errno);
    }
    if (!S_ISLNK(info.st_mode)) break;
    target.route_.push_back({device, inode, {target.name_}});
    int error = 0;
    if (!follow_link(target.name_, &error)) return failed_link(error);
    target.name_ = std::move(rest.back().name);
    rest.pop_back();
    // A link to a folder: no file for a reader there.
    if (target.name_.empty() || target.name_ == "." || target.name_ == "..") {
      return unreachable(EISDIR);
    }
  }
  if (follow_last_name && links > 0) {
    // What the kernel opens at the whole path must be what the links'
    // texts led to, where there is something.
    struct stat kernel_file;
    struct stat file;
    if (stat(path.c_str(), &kernel_file) == 0 &&
        (fstatat(folder.get(), target.name_.c_str(), &file,
                 AT_SYMLINK_NOFOLLOW) != 0 ||
         kernel_file.st_dev != file.st_dev ||
         kernel_file.st_ino != file.st_ino)) {
      return cannot_tell(0);
    }
  }

  target.folder_ = std::move(folder);
  target.entry_ = {device, inode, target.missing_};
  target.entry_.names.push_back(target.name_);
  target.state_ =
      target.missing_.empty() ? State::kFolderExists : State::kFolderMissing;
  return target;
}

bool CredentialTarget::RouteRunsThrough(const FolderEntry& entry) const {
  return std::find(route_.begin(), route_.end(), entry) != route_.end();
}

std::string CredentialTarget::SiblingPath(const std::string& name) const {
  return kelmbase::FilePath(path_).DirName().Append(name).value();
}

std::string CredentialTarget::Problem() const {
  switch (state_) {
    case State::kFolderExists:
    case State::kFolderMissing:
      return std::string();
    case State::kNotAFileName:
      return "does not end in a file name";
    case State::kUnreachable:
      if (error_ == ENOTDIR)
        return "has a file on its way where a folder should be";
      if (error_ == EISDIR) return "leads through a symbolic link to a folder";
      return "leads through a symbolic link to nothing";
    case State::kCannotTell:
      if (through_own_descriptor_) {
        return "has a folder that cannot be found out: it runs through a "
               "descriptor of this run (/proc/self/fd), which no other run "
               "has";
      }
      if (error_ != 0) {
        return std::string("has a folder that cannot be found out: ") +
               std::strerror(error_);
      }
      return "has a folder that cannot be found out: the system resolves it "
             "elsewhere than its links say, or through \"..\" below a "
             "folder that is not there";
  }
  return std::string();
}

bool CredentialTarget::MakeFolder() {
  if (state_ != State::kFolderExists && state_ != State::kFolderMissing) {
    LOG(ERROR) << "MakeFolder: the path " << PathForRecord(path_) << " "
               << Problem() << ".";
    return false;
  }
  if (writable_) return true;
  kelmbase::ScopedFD folder(fcntl(folder_.get(), F_DUPFD_CLOEXEC, 0));
  for (size_t i = 0; i < missing_.size(); ++i) {
    const std::string& name = missing_[i];
    if (mkdirat(folder.get(), name.c_str(), 0700) != 0 && errno != EEXIST) {
      const int error = errno;
      LOG(ERROR) << "MakeFolder: cannot make the folder " << PathForRecord(name)
                 << " for " << PathForRecord(path_) << ": "
                 << std::strerror(error);
      return false;
    }
    folder = OpenFolderAt(folder.get(), name.c_str());
    if (!folder.is_valid()) {
      const int error = errno;
      LOG(ERROR) << "MakeFolder: cannot open the folder " << PathForRecord(name)
                 << " for " << PathForRecord(path_) << ": "
                 << std::strerror(error);
      return false;
    }
  }
  // Writing needs no more than a path descriptor, but flushing the folder's
  // entries needs a real one.
  kelmbase::ScopedFD open_folder(
      openat(folder.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!open_folder.is_valid()) {
    const int error = errno;
    LOG(ERROR) << "MakeFolder: cannot open the folder of "
               << PathForRecord(path_) << ": " << std::strerror(error);
    return false;
  }
  folder_ = std::move(open_folder);
  missing_.clear();
  state_ = State::kFolderExists;
  writable_ = true;
  return true;
}

bool CredentialTarget::FileIdentity(dev_t* device, ino_t* inode) const {
  if (state_ != State::kFolderExists) return false;
  struct stat info;
  if (fstatat(folder_.get(), name_.c_str(), &info, 0) != 0) return false;
  *device = info.st_dev;
  *inode = info.st_ino;
  return true;
}

SameFile CompareTargets(const CredentialTarget& first,
                        const CredentialTarget& second) {
  using State = CredentialTarget::State;
  for (const CredentialTarget* target : {&first, &second}) {
    if (target->state() == State::kCannotTell ||
        target->state() == State::kNotAFileName) {
      return SameFile::kCannotTell;
    }
  }
  if (first.state() == State::kUnreachable ||
      second.state() == State::kUnreachable) {
    return SameFile::kNo;
  }
  if (first.entry() == second.entry()) return SameFile::kYes;
  dev_t first_device = 0;
  ino_t first_inode = 0;
  dev_t second_device = 0;
  ino_t second_inode = 0;
  if (first.FileIdentity(&first_device, &first_inode) &&
      second.FileIdentity(&second_device, &second_inode) &&
      first_device == second_device && first_inode == second_inode) {
    return SameFile::kYes;
  }
  return SameFile::kNo;
}

SameFile CompareCredentialPaths(const std::string& first,
                                const std::string& second) {
  if (first == second) return SameFile::kYes;
  return CompareTargets(CredentialTarget::Resolve(first),
                        CredentialTarget::Resolve(second));
}

bool NameTheSameFile(const std::string& first, const std::string& second) {
  return CompareCredentialPaths(first, second) != SameFile::kNo;
}

}  // namespace vantorel
