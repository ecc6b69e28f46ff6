// A property test of what tarvik promises about its credential files, for
// every path, whatever links, mounts and routes it takes:
//  1. a create or ensure that exits 0 leaves a pair that verify passes with
//     the same switches, working folder, user and environment;
//  2. one that exits 1 leaves every file that was there byte for byte and
//     every link's text as it was (folders may come and go empty, the lock
//     file may appear), leftovers of earlier runs included; one that exits
//     0 changes no file or link but at its targets' entries, save that it
//     may remove the leftovers of their names beside them that lie on no
//     credential file's way;
//  3. a delete that exits 0 leaves neither path reaching a file, and one
//     that exits 1 changes nothing.
// No run may leave a temporary file of the tool behind, and every run ends
// with status 0 or 1 (a crash or an abort is a failure). The chain file is
// only read: it stays byte for byte in every run.
//
// Each iteration builds a random tree (folders, files, relative, absolute,
// dangling and looping links, hard links, a FIFO, a chain file with links
// to it, files and links named as the tool's leftovers, and as root bind
// mounts of folders and of files in a private mount namespace), then runs
// create, ensure and delete on random path pairs spelt in many ways (links,
// "/proc/self/cwd", a route through a descriptor, ".", doubled and trailing
// slashes, "..", one path through the other's entry), sometimes with a
// chain path (links at its end that run through a target's entry among
// them) and sometimes with the development platform library told to fail
// midway. As root, part of the iterations run as the user nobody on a tree
// with folders that nobody may not write, read or search.
//
// The tool starts with no descriptor but the standard three, so that a
// route through "/proc/self/fd/N" or "/dev/fd/N" (N from 3) can only mean
// one of its own, which no caller has: for the promises such a path leads
// nowhere.
//
//   tarvik_path_property_test --tarvik=<tool> [--seed=N] [--seconds=N]
//                             [--start=I] [--iterations=N]
//
// The seed is random unless given, and always printed. An iteration's
// randomness comes from the seed and its number alone, so the replay line
// printed with a failure (--seed=N --start=I --iterations=1) repeats it.
// The iterations stop after --seconds (20 by default), or after
// --iterations. Exit status 0 when every promise held, 1 otherwise, 2 for a
// fault of the test itself.

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace {

// A tool run that takes longer has hung: killed and reported. The tool's
// own bounds (the lock, the signature) are 30 and 60 seconds, and nothing
// here holds the lock or hangs the library.
constexpr unsigned kRunTimeoutSeconds = 90;

// The names that the trees and the paths draw from: few, so that paths
// meet what stands in the tree and one another.
const std::vector<std::string> kFolderNames = {"a", "b", "certs", "sub", "d"};
const std::vector<std::string> kFileNames = {
    "c", "k", "client.crt", "client.key.bin", "x", ".tarvik.lock"};
const std::vector<std::string> kLinkNames = {"L", "M", "c", "k", "x", "up"};

// A chain file as the shell tests write one. Verify takes the model
// intermediates from the certificate file that create writes, so the chain
// file need only be readable; a comment holds no certificate that could
// disagree with the model chain.
constexpr char kChainName[] = "chain.pem";
constexpr char kChainText[] = "# the model chain is in the certificate file\n";

// The names whose leftovers the trees hold: the targets' and others.
const std::vector<std::string> kLeftoverBases = {
    "c", "k", "client.crt", "client.key.bin", "x", "L", kChainName, "other"};

// What the development platform library can be told to get wrong, each
// making a create fail after the tool looked at the old pair. Signing
// faults stay out: they break verify itself, whatever the paths.
const std::vector<std::pair<std::string, std::string>> kLibraryFaults = {
    {"KELM_AUTH_DEV_GENERATE", "fail"},
    {"KELM_AUTH_DEV_GENERATE", "empty"},
    {"KELM_AUTH_DEV_GENERATE", "key_only"},
    {"KELM_AUTH_DEV_GENERATE", "garbage_cert"},
    {"KELM_AUTH_DEV_MODEL_CHAIN", "fail"},
    {"KELM_AUTH_DEV_MODEL_CHAIN", "garbage"},
    {"KELM_AUTH_DEV_MODEL_CHAIN", "with_key"},
};

struct Options {
  std::string tool;
  uint64_t seed = 0;
  bool seed_given = false;
  uint64_t seconds = 20;
  uint64_t start = 0;
  uint64_t iterations = UINT64_MAX;
};

class Random {
 public:
  explicit Random(uint64_t seed) : engine_(seed) {}
  size_t Below(size_t n) {
    return std::uniform_int_distribution<size_t>(0, n - 1)(engine_);
  }
  bool Chance(double p) {
    return std::uniform_real_distribution<double>(0, 1)(engine_) < p;
  }
  template <typename T>
  const T& Pick(const std::vector<T>& items) {
    return items[Below(items.size())];
  }

 private:
  std::mt19937_64 engine_;
};

// Spreads (seed, iteration) over the engine's seeds.
uint64_t Mix(uint64_t seed, uint64_t iteration) {
  uint64_t z = seed + (iteration + 1) * 0x9e3779b97f4a7c15ULL;
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

std::string Join(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  if (name.empty()) return folder;
  return folder + "/" + name;
}

std::string BaseName(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string FolderName(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// The names of a path relative to the top ("" has none).
std::vector<std::string> SplitPath(const std::string& path) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (!path.empty() && start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    parts.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

bool Exists(const std::string& path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0;
}

bool IsFolder(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool WriteFile(const std::string& path, const std::string& data, mode_t mode) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return false;
  size_t written = 0;
  while (written < data.size()) {
    const ssize_t n = write(fd, data.data() + written, data.size() - written);
    if (n <= 0) {
      close(fd);
      return false;
    }
    written += static_cast<size_t>(n);
  }
  return close(fd) == 0;
}

bool ReadFile(const std::string& path, std::string* data) {
  const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  data->clear();
  char buffer[8192];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof(buffer));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      close(fd);
      return false;
    }
    if (n == 0) break;
    data->append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  return true;
}

bool ReadLink(const std::string& path, std::string* text) {
  char buffer[4096];
  const ssize_t n = readlink(path.c_str(), buffer, sizeof(buffer));
  if (n < 0) return false;
  text->assign(buffer, static_cast<size_t>(n));
  return true;
}

// A short fingerprint of a file's bytes for the listings (FNV-1a).
std::string Fingerprint(const std::string& data) {
  uint64_t hash = 0xcbf29ce484222325ULL;
  for (unsigned char byte : data) {
    hash = (hash ^ byte) * 0x100000001b3ULL;
  }
  char text[40];
  snprintf(text, sizeof(text), "%zu bytes %016" PRIx64, data.size(), hash);
  return text;
}

// Text that a shell reads back as `value`.
std::string Quote(const std::string& value) {
  if (!value.empty() &&
      value.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRST"
                              "UVWXYZ0123456789_-+=./:,@") == std::string::npos) {
    return value;
  }
  std::string quoted = "'";
  for (char c : value) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

// The names in a folder, sorted so that a replay meets them in one order;
// empty when it cannot be listed. `folder` is followed as the kernel does.
std::vector<std::string> ListFolder(const std::string& folder) {
  std::vector<std::string> names;
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return names;
  while (const dirent* entry = readdir(dir)) {
    if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0) {
      names.push_back(entry->d_name);
    }
  }
  closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

// Removes everything below and at `path`, never following a link and never
// leaving its file system (a mount that could not be undone stays).
bool RemoveTree(const std::string& path, dev_t device) {
  struct stat info;
  if (lstat(path.c_str(), &info) != 0) return errno == ENOENT;
  if (info.st_dev != device) return false;
  if (S_ISDIR(info.st_mode)) {
    chmod(path.c_str(), 0700);
    bool removed = true;
    for (const std::string& name : ListFolder(path)) {
      removed = RemoveTree(Join(path, name), device) && removed;
    }
    return rmdir(path.c_str()) == 0 && removed;
  }
  return unlink(path.c_str()) == 0;
}

// Undoes every mount at or below `top`, the deepest first.
void UnmountBelow(const std::string& top) {
  std::string table;
  if (!ReadFile("/proc/self/mountinfo", &table)) return;
  std::vector<std::string> points;
  size_t line_start = 0;
  while (line_start < table.size()) {
    size_t line_end = table.find('\n', line_start);
    if (line_end == std::string::npos) line_end = table.size();
    const std::string line = table.substr(line_start, line_end - line_start);
    line_start = line_end + 1;
    // The fifth field is the mount point, with blanks and the like escaped
    // as three octal digits.
    size_t field = 0;
    for (int i = 0; i < 4 && field != std::string::npos; ++i) {
      field = line.find(' ', field);
      if (field != std::string::npos) ++field;
    }
    if (field == std::string::npos) continue;
    const size_t field_end = line.find(' ', field);
    const std::string escaped = line.substr(field, field_end - field);
    std::string point;
    for (size_t i = 0; i < escaped.size(); ++i) {
      if (escaped[i] == '\\' && i + 3 < escaped.size()) {
        point += static_cast<char>(strtol(escaped.substr(i + 1, 3).c_str(), nullptr, 8));
        i += 3;
      } else {
        point += escaped[i];
      }
    }
    if (point == top || point.compare(0, top.size() + 1, top + "/") == 0) {
      points.push_back(point);
    }
  }
  std::sort(points.begin(), points.end(),
            [](const std::string& a, const std::string& b) {
              return a.size() > b.size();
            });
  for (const std::string& point : points) umount2(point.c_str(), MNT_DETACH);
}

// A folder entry as the kernel knows it: the folder's device and inode and
// the name in it. A folder under two names (a bind mount) is one folder.
struct EntryId {
  dev_t device = 0;
  ino_t inode = 0;
  std::string name;

  bool operator<(const EntryId& other) const {
    return std::tie(device, inode, name) <
           std::tie(other.device, other.inode, other.name);
  }
  bool operator==(const EntryId& other) const {
    return device == other.device && inode == other.inode && name == other.name;
  }
};

// One entry of a tree as the promises see it: a regular file's bytes, a
// link's text, or the kind of anything else. Mode and owner are only shown.
struct Entry {
  char kind = '?';  // 'f' file, 'l' link, 'd' folder, 'p' FIFO, '?' other
  std::string data;
  mode_t mode = 0;
  uid_t owner = 0;
  EntryId id;  // where it stands, to match it with a target's entry
};
using Snapshot = std::map<std::string, Entry>;

// Everything below `path`, `relative` naming it in the snapshot. Folders
// are entered through every route (bind mounts included) but never inside
// themselves.
void TakeSnapshot(const std::string& path, const std::string& relative,
                  std::vector<std::pair<dev_t, ino_t>>* ancestors,
                  Snapshot* snapshot) {
  struct stat folder;
  if (stat(path.c_str(), &folder) != 0) return;
  for (const std::string& name : ListFolder(path)) {
    const std::string child = Join(path, name);
    const std::string child_relative = Join(relative, name);
    struct stat info;
    if (lstat(child.c_str(), &info) != 0) continue;
    Entry entry;
    entry.mode = info.st_mode & 07777;
    entry.owner = info.st_uid;
    entry.id = {folder.st_dev, folder.st_ino, name};
    if (S_ISREG(info.st_mode)) {
      entry.kind = 'f';
      if (!ReadFile(child, &entry.data)) entry.data = "<unreadable>";
    } else if (S_ISLNK(info.st_mode)) {
      entry.kind = 'l';
      ReadLink(child, &entry.data);
    } else if (S_ISDIR(info.st_mode)) {
      entry.kind = 'd';
    } else if (S_ISFIFO(info.st_mode)) {
      entry.kind = 'p';
    }
    (*snapshot)[child_relative] = entry;
    if (entry.kind != 'd') continue;
    const std::pair<dev_t, ino_t> identity = {info.st_dev, info.st_ino};
    if (std::find(ancestors->begin(), ancestors->end(), identity) !=
        ancestors->end()) {
      continue;
    }
    ancestors->push_back(identity);
    TakeSnapshot(child, child_relative, ancestors, snapshot);
    ancestors->pop_back();
  }
}

Snapshot Snap(const std::string& top) {
  Snapshot snapshot;
  std::vector<std::pair<dev_t, ino_t>> ancestors;
  struct stat info;
  if (stat(top.c_str(), &info) == 0) ancestors.push_back({info.st_dev, info.st_ino});
  TakeSnapshot(top, "", &ancestors, &snapshot);
  return snapshot;
}

std::string Describe(const Entry& entry) {
  char mode[32];
  snprintf(mode, sizeof(mode), " (%04o uid %u)", static_cast<unsigned>(entry.mode),
           static_cast<unsigned>(entry.owner));
  switch (entry.kind) {
    case 'f':
      return "file " + Fingerprint(entry.data) + mode;
    case 'l':
      return "link -> " + entry.data;
    case 'd':
      return std::string("folder") + mode;
    case 'p':
      return "FIFO";
  }
  return "other";
}

std::string Listing(const Snapshot& snapshot) {
  std::string text;
  for (const auto& [path, entry] : snapshot) {
    text += "  " + path + ": " + Describe(entry) + "\n";
  }
  return text;
}

// Whether `name` is one of the tool's temporary files:
// ".<name>.tarvik-" and six letters or digits.
bool IsTemporaryName(const std::string& name) {
  constexpr char kMarker[] = ".tarvik-";
  constexpr size_t kMarkerLength = sizeof(kMarker) - 1;
  if (name.size() < 1 + 1 + kMarkerLength + 6 || name[0] != '.') return false;
  if (name.compare(name.size() - 6 - kMarkerLength, kMarkerLength, kMarker) != 0) {
    return false;
  }
  for (size_t i = name.size() - 6; i < name.size(); ++i) {
    if (!isalnum(static_cast<unsigned char>(name[i]))) return false;
  }
  return true;
}

// The base name whose leftover `name` is, or empty when it is none.
std::string LeftoverBase(const std::string& name) {
  constexpr size_t kSuffixLength = sizeof(".tarvik-") - 1 + 6;
  return IsTemporaryName(name) ? name.substr(1, name.size() - 1 - kSuffixLength)
                               : std::string();
}

std::string LeftoverName(Random* random, const std::string& base) {
  static const std::string kAlphanumerics =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::string name = "." + base + ".tarvik-";
  for (int i = 0; i < 6; ++i) name += kAlphanumerics[random->Below(kAlphanumerics.size())];
  return name;
}

// A name that only looks like a leftover of `base`: no cleanup may take it.
std::string NearLeftoverName(Random* random, const std::string& base) {
  return random->Pick(std::vector<std::string>{
      "." + base + ".tarvik-abc12", "." + base + ".tarvik-abc1234",
      "." + base + ".tarvik-ab_123", base + ".tarvik-abc123",
      "." + base + ".tarvik.abc123", "." + base + "x.tarvik-abc123"});
}

// A route through a descriptor of the tool's own: "/proc/self/fd/N" and
// its other spellings, for N from 3 (the tool starts with 0 to 2 alone).
std::string DescriptorRoute(Random* random) {
  const std::string number = std::to_string(3 + random->Below(13));
  return random->Pick(std::vector<std::string>{
             "/proc/self/fd/", "/dev/fd/", "/proc/thread-self/fd/"}) +
         number;
}

// What a writer that succeeded may change besides the lock file: the
// entries of its targets, as they were before the run and after it, and
// the leftovers of their names beside them that lie on no credential
// file's way, which it may remove.
class SuccessAllowance {
 public:
  // `targets`: the entries that the writer replaces or removes;
  // `beside`: their entries before the run, whose folders hold the
  // leftovers; `ways`: every entry on the credential files' ways before it.
  SuccessAllowance(std::set<EntryId> targets, std::vector<EntryId> beside,
                   std::set<EntryId> ways)
      : targets_(std::move(targets)), beside_(std::move(beside)), ways_(std::move(ways)) {}

  bool MayChange(const EntryId& id) const { return targets_.count(id) != 0; }

  bool MayGo(const EntryId& id) const {
    if (MayChange(id)) return true;
    if (ways_.count(id) != 0) return false;
    const std::string base = LeftoverBase(id.name);
    for (const EntryId& target : beside_) {
      if (!base.empty() && base == target.name && target.device == id.device &&
          target.inode == id.inode) {
        return true;
      }
    }
    return false;
  }

 private:
  const std::set<EntryId> targets_;
  const std::vector<EntryId> beside_;
  const std::set<EntryId> ways_;
};

// The differences that the promises forbid: every file and link that was
// there must be there as it was, and nothing but the lock file may appear;
// after a writer that succeeded, but for what `allowance` lets it change
// (null: nothing). Folders are left out.
std::string Differences(const Snapshot& before, const Snapshot& after,
                        const SuccessAllowance* allowance) {
  std::string text;
  for (const auto& [path, entry] : before) {
    if (entry.kind == 'd') continue;
    const auto found = after.find(path);
    if (found == after.end()) {
      if (allowance != nullptr && allowance->MayGo(entry.id)) continue;
      text += "  gone: " + path + " (was " + Describe(entry) + ")\n";
    } else if (found->second.kind != entry.kind ||
               found->second.data != entry.data) {
      if (allowance != nullptr && allowance->MayChange(entry.id)) continue;
      text += "  changed: " + path + ": " + Describe(entry) + " -> " +
              Describe(found->second) + "\n";
    }
  }
  for (const auto& [path, entry] : after) {
    if (entry.kind == 'd' || before.count(path) != 0) continue;
    if (entry.kind == 'f' && BaseName(path) == ".tarvik.lock") continue;
    if (allowance != nullptr && allowance->MayChange(entry.id)) continue;
    text += "  new: " + path + ": " + Describe(entry) + "\n";
  }
  return text;
}

// The new entries named as the tool's temporary files, but for those at
// `named` entries.
std::string NewTemporaries(const Snapshot& before, const Snapshot& after,
                           const std::set<EntryId>& named) {
  std::string text;
  for (const auto& [path, entry] : after) {
    if (IsTemporaryName(BaseName(path)) && before.count(path) == 0 &&
        named.count(entry.id) == 0) {
      text += "  " + path + ": " + Describe(entry) + "\n";
    }
  }
  return text;
}

std::string PathIn(const std::string& folder, const std::string& name) {
  return folder == "/" ? "/" + name : folder + "/" + name;
}

std::string ParentFolder(const std::string& folder) {
  const size_t slash = folder.rfind('/');
  return slash == 0 || slash == std::string::npos ? "/" : folder.substr(0, slash);
}

EntryId IdentifyEntry(const std::string& folder, const std::string& name) {
  struct stat info;
  if (stat(folder.c_str(), &info) != 0) return {0, 0, name};
  return {info.st_dev, info.st_ino, name};
}

// What a path passes through as the kernel looks it up from `cwd`: as a
// writer finds its target (the last name not followed) or, `follow_last`,
// as a reader finds its file.
struct Way {
  std::set<EntryId> entries;  // every entry passed, links, folders and the last
  bool reached = false;       // the folder of the last name was found
  EntryId last;               // then: the entry at the end
  // No file can be there: a file stands where a folder should, or a link
  // leads to nothing (or, for a reader, to a folder). Such a way leads to
  // no credential file, so what it passes is on no credential file's way.
  bool dead = false;
};

// The walk runs in this process on behalf of a tool run in `cwd`: its own
// entries in /proc mean the tool's. Its working folder is `cwd`, and a
// descriptor route leads nowhere, since the tool's descriptors from 3 on
// are its own and no caller's (nor a later verify's).
Way FindWay(const std::string& cwd, const std::string& path, bool follow_last) {
  constexpr int kMaxLinksFollowed = 40;  // as the kernel
  Way way;
  if (path.empty()) return way;
  // The names still to look up, and whether a link's text holds them: a
  // folder that the path's own text names may be missing (a writer makes
  // it), one that a link names may not.
  std::deque<std::pair<std::string, bool>> rest;
  std::vector<std::string> parts = SplitPath(path);
  std::string name = parts.back();
  bool name_from_link = false;
  for (size_t i = 0; i + 1 < parts.size(); ++i) rest.push_back({parts[i], false});
  std::string folder = path[0] == '/' ? "/" : cwd;
  int links = 0;
  // Puts a link's text in front of what is left to look up.
  const auto follow = [&](const std::string& link) {
    std::string text;
    if (++links > kMaxLinksFollowed || !ReadLink(link, &text) || text.empty()) return false;
    if (text[0] == '/') folder = "/";
    const std::vector<std::string> link_parts = SplitPath(text);
    for (size_t i = link_parts.size(); i-- > 0;) rest.push_front({link_parts[i], true});
    return true;
  };
  for (;;) {
    while (!rest.empty()) {
      const auto [part, from_link] = rest.front();
      rest.pop_front();
      if (part.empty() || part == ".") continue;
      if (part == "..") {
        folder = ParentFolder(folder);
        continue;
      }
      if (folder == "/proc" && (part == "self" || part == "thread-self")) {
        if (rest.empty() || rest.front().first != "cwd") return way;
        rest.pop_front();
        folder = cwd;
        continue;
      }
      const std::string entry = PathIn(folder, part);
      way.entries.insert(IdentifyEntry(folder, part));
      struct stat info;
      if (lstat(entry.c_str(), &info) != 0) {
        way.dead = from_link;
        return way;
      }
      if (S_ISLNK(info.st_mode)) {
        if (!follow(entry)) return way;
        continue;
      }
      if (!S_ISDIR(info.st_mode)) {
        way.dead = true;
        return way;
      }
      folder = entry;
    }
    if (name.empty() || name == "." || name == "..") {
      way.dead = name_from_link;
      return way;
    }
    way.last = IdentifyEntry(folder, name);
    way.entries.insert(way.last);
    way.reached = true;
    if (!follow_last) return way;
    struct stat info;
    if (lstat(PathIn(folder, name).c_str(), &info) != 0) {
      way.dead = name_from_link;
      return way;
    }
    if (S_ISDIR(info.st_mode)) way.dead = true;
    if (!S_ISLNK(info.st_mode)) return way;
    if (!follow(PathIn(folder, name))) return way;
    name = rest.back().first;
    name_from_link = true;
    rest.pop_back();
    way.reached = false;
  }
}

// The run of the test: where it works and who it may be.
struct Context {
  Options options;
  std::string self;     // argv[0], for the replay line
  std::string work;     // the temporary folder, absolute
  std::string top;      // the tree, <work>/t
  std::string err;      // the tool's output, <work>/err
  dev_t device = 0;     // the file system of `work`
  bool mounts = false;  // bind mounts possible (a private namespace)
  bool nobody = false;  // runs as nobody possible
  uid_t nobody_uid = 0;
  gid_t nobody_gid = 0;
  std::string nobody_tool;  // the tool as nobody reaches it
  std::vector<std::string> passed_env;  // sanitizer options and PATH
};

// A command as the tool gets it.
struct Command {
  std::string action;
  std::string cwd;  // absolute
  bool as_nobody = false;
  std::vector<std::string> switches;  // "--name=value"
  std::vector<std::string> env;       // "NAME=value", besides HOME and those passed
  std::string home;
  std::string cert;  // the paths as the tool takes them
  std::string key;
  std::string chain;  // empty when none is named
};

std::string CommandLine(const Context& context, const Command& command,
                        const std::string& action) {
  std::string text = "cd " + Quote(command.cwd) + " && ";
  if (command.as_nobody) text += "setpriv --reuid=nobody --regid=nogroup --clear-groups ";
  text += "env -i HOME=" + Quote(command.home);
  for (const std::string& variable : command.env) text += " " + Quote(variable);
  text += " " + Quote(command.as_nobody ? context.nobody_tool : context.options.tool);
  text += " --action=" + action;
  for (const std::string& value : command.switches) text += " " + Quote(value);
  return text;
}

volatile sig_atomic_t g_alarm = 0;
void OnAlarm(int) { g_alarm = 1; }

// Runs the tool for `action` in the folder `cwd` (a descriptor, as the
// command's working folder may be gone by its verify: a create may replace
// an empty folder), its output going to context.err. The exit status, 128 +
// the signal that ended it, or -1 when it could not run or hung (killed).
int RunTool(const Context& context, const Command& command, int cwd,
            const std::string& action, std::string* output) {
  std::vector<std::string> arguments = {
      command.as_nobody ? context.nobody_tool : context.options.tool,
      "--action=" + action};
  arguments.insert(arguments.end(), command.switches.begin(), command.switches.end());
  std::vector<std::string> environment = context.passed_env;
  environment.push_back("HOME=" + command.home);
  environment.insert(environment.end(), command.env.begin(), command.env.end());
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (std::string& variable : environment) envp.push_back(variable.data());
  envp.push_back(nullptr);

  const pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    const int out = open(context.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int in = open("/dev/null", O_RDONLY);
    if (out < 0 || in < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(out, 2) < 0) {
      _exit(121);
    }
    // Entered before the user changes, so that a folder that nobody may
    // not search can still be the working folder.
    if (fchdir(cwd) != 0) {
      perror("the test could not enter the working folder");
      _exit(120);
    }
    if (command.as_nobody &&
        (setgroups(0, nullptr) != 0 || setgid(context.nobody_gid) != 0 ||
         setuid(context.nobody_uid) != 0)) {
      _exit(122);
    }
    umask(022);
    // The tool gets no descriptor but 0 to 2, whatever this test inherited:
    // a route through /proc/self/fd/N (N from 3) can only be its own.
    if (close_range(3, ~0U, 0) != 0) _exit(124);
    execve(argv[0], argv.data(), envp.data());
    _exit(123);
  }
  g_alarm = 0;
  alarm(kRunTimeoutSeconds);
  int status = 0;
  pid_t waited;
  while ((waited = waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
    if (g_alarm) kill(pid, SIGKILL);
  }
  const bool hung = g_alarm != 0;
  alarm(0);
  output->clear();
  ReadFile(context.err, output);
  if (waited != pid || hung) return -1;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// A link at a chain path's end, relative to the top, and the folder link
// that its text runs through on the way to the chain file (empty when it
// names the chain's folder itself).
struct ChainLink {
  std::string link;
  std::string via;
};

// Builds one iteration's tree at context.top and returns its folders
// (relative, "" for the top).
class TreeBuilder {
 public:
  TreeBuilder(const Context& context, Random* random)
      : context_(context), random_(*random) {}

  // The folder bind mounts made: (source, mount point), relative.
  const std::vector<std::pair<std::string, std::string>>& folder_mounts() const {
    return folder_mounts_;
  }

  // The chain files and the links to them, relative.
  const std::vector<std::string>& chain_paths() const { return chain_paths_; }
  const std::vector<ChainLink>& chain_links() const { return chain_links_; }

  // The entries named as leftovers, relative.
  const std::vector<std::string>& leftovers() const { return leftovers_; }

  bool Build(bool for_nobody) {
    if (mkdir(context_.top.c_str(), 0755) != 0) return false;
    folders_ = {""};
    files_.clear();
    links_.clear();
    folder_mounts_.clear();
    chain_paths_.clear();
    chain_links_.clear();
    leftovers_.clear();
    if (mkdir(Abs("home").c_str(), 0755) != 0) return false;
    folders_.push_back("home");
    const size_t folder_count = 1 + random_.Below(6);
    for (size_t i = 0; i < folder_count; ++i) {
      const std::string path = Join(random_.Pick(folders_), random_.Pick(kFolderNames));
      if (Exists(Abs(path))) continue;
      if (mkdir(Abs(path).c_str(), 0755) != 0) return false;
      folders_.push_back(path);
    }
    const size_t file_count = random_.Below(5);
    for (size_t i = 0; i < file_count; ++i) {
      const std::string path = Join(random_.Pick(folders_), random_.Pick(kFileNames));
      if (Exists(Abs(path))) continue;
      if (!WriteFile(Abs(path), "content of " + path + "\n", 0644)) return false;
      files_.push_back(path);
    }
    if (random_.Chance(0.6) && !AddChain()) return false;
    const size_t link_count = random_.Below(7);
    for (size_t i = 0; i < link_count; ++i) {
      if (!AddLink()) return false;
    }
    if (!AddLeftovers()) return false;
    if (!files_.empty() && random_.Chance(0.4)) {
      const std::string path = Join(random_.Pick(folders_), random_.Pick(kFileNames));
      if (!Exists(Abs(path)) &&
          link(Abs(random_.Pick(files_)).c_str(), Abs(path).c_str()) != 0) {
        return false;
      }
    }
    if (random_.Chance(0.1)) {
      const std::string path = Join(random_.Pick(folders_), random_.Pick(kFileNames));
      if (!Exists(Abs(path)) && mkfifo(Abs(path).c_str(), 0644) != 0) return false;
    }
    if (context_.mounts && !AddMounts()) return false;
    if (for_nobody && !GiveToNobody()) return false;
    return true;
  }

 private:
  std::string Abs(const std::string& relative) const {
    return Join(context_.top, relative);
  }

  // The text of a relative link from `folder` to `target`, both relative to
  // the top.
  static std::string RelativeText(const std::string& folder,
                                  const std::string& target) {
    const std::vector<std::string> from = SplitPath(folder);
    const std::vector<std::string> to = SplitPath(target);
    size_t common = 0;
    while (common < from.size() && common < to.size() && from[common] == to[common]) {
      ++common;
    }
    std::string text;
    for (size_t i = common; i < from.size(); ++i) text = Join(text, "..");
    for (size_t i = common; i < to.size(); ++i) text = Join(text, to[i]);
    return text.empty() ? "." : text;
  }

  // A link's text from `folder` to `target`, relative or absolute.
  std::string LinkText(const std::string& folder, const std::string& target) {
    return random_.Chance(0.7) ? RelativeText(folder, target) : Abs(target);
  }

  // A chain file and links at a chain path's end that lead to it, some
  // through a folder link (named as a link of the tree or as a leftover of
  // a target's name) that a certificate or key path may name: replacing
  // that entry, or cleaning it up, would cut the chain off.
  bool AddChain() {
    const std::string folder = random_.Pick(folders_);
    const std::string file = Join(folder, kChainName);
    if (Exists(Abs(file))) return true;
    if (!WriteFile(Abs(file), kChainText, 0644)) return false;
    chain_paths_.push_back(file);
    const size_t link_count = random_.Below(4);
    for (size_t i = 0; i < link_count; ++i) {
      std::string via;
      if (random_.Chance(0.7)) {
        const std::string via_folder = random_.Pick(folders_);
        const std::string name =
            random_.Chance(0.5) ? random_.Pick(std::vector<std::string>{"L", "M"})
                                : LeftoverName(&random_, random_.Pick(kFileNames));
        via = Join(via_folder, name);
        if (!Exists(Abs(via))) {
          if (symlink(LinkText(via_folder, folder).c_str(), Abs(via).c_str()) != 0) {
            return false;
          }
          links_.push_back(via);
          if (!LeftoverBase(name).empty()) leftovers_.push_back(via);
        } else {
          via.clear();  // something else stands there: straight to the folder
        }
      }
      const std::string link_folder = random_.Pick(folders_);
      const std::string link =
          Join(link_folder, random_.Pick(std::vector<std::string>{kChainName, "ch.pem"}));
      if (Exists(Abs(link))) continue;
      const std::string text =
          (via.empty() ? LinkText(link_folder, folder) : LinkText(link_folder, via)) +
          "/" + kChainName;
      if (symlink(text.c_str(), Abs(link).c_str()) != 0) return false;
      links_.push_back(link);
      chain_paths_.push_back(link);
      chain_links_.push_back({link, via});
      // A second link at the end: the chain runs through two.
      const std::string outer = Join(random_.Pick(folders_), "outer.pem");
      if (random_.Chance(0.3) && !Exists(Abs(outer))) {
        if (symlink(LinkText(FolderName(outer), link).c_str(), Abs(outer).c_str()) != 0) {
          return false;
        }
        links_.push_back(outer);
        chain_paths_.push_back(outer);
        chain_links_.push_back({outer, via});
      }
    }
    return true;
  }

  // Files and links named as the tool's leftovers, of the targets' names
  // and of others, and a few names that only look like them. A writer that
  // fails keeps them all; one that succeeds may remove only the leftovers
  // beside its targets that lie on no credential file's way.
  bool AddLeftovers() {
    const size_t count = random_.Below(5);
    for (size_t i = 0; i < count; ++i) {
      const std::string folder = random_.Pick(folders_);
      const std::string base = random_.Pick(kLeftoverBases);
      const std::string path =
          Join(folder, random_.Chance(0.85) ? LeftoverName(&random_, base)
                                            : NearLeftoverName(&random_, base));
      if (Exists(Abs(path))) continue;
      if (!LeftoverBase(BaseName(path)).empty()) leftovers_.push_back(path);
      std::vector<std::string> targets = folders_;
      targets.insert(targets.end(), files_.begin(), files_.end());
      targets.insert(targets.end(), links_.begin(), links_.end());
      switch (random_.Below(6)) {
        case 0:
        case 1:
          if (!WriteFile(Abs(path), "leftover " + path + "\n", 0644)) return false;
          files_.push_back(path);
          break;
        case 2:
        case 3:
          if (symlink(LinkText(folder, random_.Pick(targets)).c_str(), Abs(path).c_str()) != 0) {
            return false;
          }
          links_.push_back(path);
          break;
        case 4:
          if (symlink("nowhere", Abs(path).c_str()) != 0) return false;
          links_.push_back(path);
          break;
        default:
          // A folder of such a name, with a file in it: no leftover.
          if (mkdir(Abs(path).c_str(), 0755) != 0 ||
              !WriteFile(Abs(Join(path, "x")), "inside " + path + "\n", 0644)) {
            return false;
          }
          break;
      }
    }
    return true;
  }

  bool AddLink() {
    const std::string folder = random_.Pick(folders_);
    const std::string name = random_.Pick(kLinkNames);
    const std::string path = Join(folder, name);
    if (Exists(Abs(path))) return true;
    std::vector<std::string> targets = folders_;
    targets.insert(targets.end(), files_.begin(), files_.end());
    targets.insert(targets.end(), links_.begin(), links_.end());
    std::string text;
    switch (random_.Below(8)) {
      case 0:
      case 1:
        text = RelativeText(folder, random_.Pick(targets));
        break;
      case 2:
        text = Abs(random_.Pick(targets));
        break;
      case 3:
        text = random_.Pick(std::vector<std::string>{
            "nowhere", "gone/deeper", Abs("missing"), "nowhere/"});
        break;
      case 4:
        // A link that loops through itself.
        text = random_.Chance(0.5) ? name : name + "/x";
        break;
      case 5: {
        // Two links that lead to each other.
        const std::string other = Join(folder, name + "2");
        if (Exists(Abs(other))) return true;
        if (symlink(name.c_str(), Abs(other).c_str()) != 0) return false;
        links_.push_back(other);
        text = name + "2";
        break;
      }
      case 6:
        // The kernel resolves these in the tool's own process, not by
        // their text.
        if (random_.Chance(0.7)) {
          text = random_.Chance(0.5) ? "/proc/self/cwd"
                                     : "/proc/self/cwd/" + random_.Pick(kFolderNames);
        } else {
          text = DescriptorRoute(&random_);
          if (random_.Chance(0.5)) text += "/" + random_.Pick(kFolderNames);
        }
        break;
      default:
        text = RelativeText(folder, random_.Pick(targets)) + "/" +
               random_.Pick(kFileNames);
        break;
    }
    if (symlink(text.c_str(), Abs(path).c_str()) != 0) return false;
    links_.push_back(path);
    return true;
  }

  // Bind mounts of a folder on an empty folder and of a file on a file,
  // each somewhere in the tree: a mount point is an entry that no rename
  // or removal can touch, and a second way to a folder.
  bool AddMounts() {
    if (random_.Chance(0.5)) {
      const std::string source = random_.Pick(folders_);
      const std::string point = Join(random_.Pick(folders_), "mnt");
      if (!Exists(Abs(point))) {
        if (mkdir(Abs(point).c_str(), 0755) != 0 ||
            mount(Abs(source).c_str(), Abs(point).c_str(), nullptr, MS_BIND, nullptr) != 0) {
          return false;
        }
        folder_mounts_.push_back({source, point});
      }
    }
    if (!files_.empty() && random_.Chance(0.4)) {
      const std::string source = random_.Pick(files_);
      const std::string point = Join(random_.Pick(folders_), random_.Pick(kFileNames));
      if (!Exists(Abs(point))) {
        if (!WriteFile(Abs(point), "", 0644) ||
            mount(Abs(source).c_str(), Abs(point).c_str(), nullptr, MS_BIND, nullptr) != 0) {
          return false;
        }
      }
    }
    return true;
  }

  bool ChownTree(const std::string& path) {
    if (lchown(path.c_str(), context_.nobody_uid, context_.nobody_gid) != 0) return false;
    struct stat info;
    if (lstat(path.c_str(), &info) != 0) return false;
    if (!S_ISDIR(info.st_mode)) return true;
    for (const std::string& name : ListFolder(path)) {
      if (!ChownTree(Join(path, name))) return false;
    }
    return true;
  }

  // The tree belongs to nobody, but for a few places that nobody may not
  // change as it likes: a folder of root's, a folder it may write but not
  // read, one it may not search, a sticky folder with root's file in it,
  // and a file it may not read.
  bool GiveToNobody() {
    if (!ChownTree(context_.top)) return false;
    std::vector<std::string> inner(folders_.begin() + 1, folders_.end());
    if (inner.empty()) return true;
    if (random_.Chance(0.3)) {
      const std::string folder = Abs(random_.Pick(inner));
      if (lchown(folder.c_str(), 0, 0) != 0) return false;
    }
    if (random_.Chance(0.2)) chmod(Abs(random_.Pick(inner)).c_str(), 0300);
    if (random_.Chance(0.1)) chmod(Abs(random_.Pick(inner)).c_str(), 0600);
    if (random_.Chance(0.2)) {
      const std::string folder = Abs(random_.Pick(inner));
      if (lchown(folder.c_str(), 0, 0) != 0 || chmod(folder.c_str(), 01777) != 0) {
        return false;
      }
      const std::string file = Join(folder, random_.Pick(kFileNames));
      if (!Exists(file) && (!WriteFile(file, "root's\n", 0644) || chown(file.c_str(), 0, 0) != 0)) {
        return false;
      }
    }
    if (!files_.empty() && random_.Chance(0.15)) {
      chmod(Abs(random_.Pick(files_)).c_str(), 0);
    }
    return true;
  }

  const Context& context_;
  Random& random_;
  std::vector<std::string> folders_;
  std::vector<std::string> files_;
  std::vector<std::string> links_;
  std::vector<std::pair<std::string, std::string>> folder_mounts_;
  std::vector<std::string> chain_paths_;
  std::vector<ChainLink> chain_links_;
  std::vector<std::string> leftovers_;
};

// A path as typed: where its walk starts (empty for a relative path), the
// components that lead to the folder, and the last name.
struct SpeltPath {
  std::string start;
  std::vector<std::string> components;
  std::string name;
  std::string trailer;  // "", "/" or "/." after the name
};

class PathMaker {
 public:
  PathMaker(const Context& context, Random* random, std::string cwd)
      : context_(context), random_(*random), cwd_(std::move(cwd)) {}

  // A random walk through the tree as it stands, beginning at the working
  // folder or at the top, or now and then at one of the tool's own
  // descriptors; each step takes a name that is there (a folder, a link, a
  // file, a mount) or one that is not, now and then "." or "..".
  SpeltPath Make() {
    SpeltPath path;
    // Where the walk stands, to list; empty behind a descriptor route,
    // whose folder is the tool's to know.
    std::string where;
    const size_t start = random_.Below(100);
    if (start < 4) {
      path.start = DescriptorRoute(&random_);
    } else if (start < 32) {
      path.start = random_.Chance(0.85) ? context_.top : "/" + context_.top;
      where = context_.top;
    } else {
      path.start = StartAtCwd();
      where = cwd_;
    }
    const auto list = [&where] {
      return where.empty() ? std::vector<std::string>() : ListFolder(where);
    };
    const size_t steps = random_.Below(4);
    for (size_t i = 0; i < steps; ++i) {
      std::string component;
      const std::vector<std::string> names = list();
      const size_t kind = random_.Below(100);
      if (kind < 70 && !names.empty()) {
        component = random_.Pick(names);
      } else if (kind < 88) {
        component = random_.Pick(kFolderNames);
      } else if (kind < 96) {
        component = ".";
      } else {
        component = "..";
      }
      path.components.push_back(component);
      if (!where.empty()) where = Join(where, component);
    }
    const std::vector<std::string> names = list();
    const size_t kind = random_.Below(100);
    if (kind < 45 && !names.empty()) {
      path.name = random_.Pick(names);
    } else if (kind < 94) {
      path.name = random_.Pick(kFileNames);
    } else if (kind < 97) {
      path.name = ".";
    } else {
      path.name = "..";
    }
    if (random_.Chance(0.05)) path.trailer = random_.Chance(0.7) ? "/" : "/.";
    return path;
  }

  // A name in the folder `folder` (relative to the top), spelt from the top.
  SpeltPath Under(const std::string& folder) {
    SpeltPath path;
    path.start = context_.top;
    path.components = SplitPath(folder);
    path.name = random_.Pick(kFileNames);
    return path;
  }

  // The entry `entry` (relative to the top), spelt from the top or, when
  // it lies below the working folder, now and then from there.
  SpeltPath To(const std::string& entry) {
    SpeltPath path;
    std::vector<std::string> parts = SplitPath(entry);
    const std::vector<std::string> cwd_parts =
        cwd_.size() > context_.top.size() ? SplitPath(cwd_.substr(context_.top.size() + 1))
                                          : std::vector<std::string>();
    if (parts.size() > cwd_parts.size() &&
        std::equal(cwd_parts.begin(), cwd_parts.end(), parts.begin()) && random_.Chance(0.6)) {
      path.start = StartAtCwd();
      parts.erase(parts.begin(), parts.begin() + static_cast<ptrdiff_t>(cwd_parts.size()));
    } else {
      path.start = random_.Chance(0.85) ? context_.top : "/" + context_.top;
    }
    path.name = parts.back();
    parts.pop_back();
    path.components = parts;
    return path;
  }

  // `path` with another name in the same folder.
  SpeltPath Sibling(const SpeltPath& path) {
    SpeltPath sibling = path;
    sibling.trailer.clear();
    do {
      sibling.name = random_.Pick(kFileNames);
    } while (sibling.name == path.name && random_.Chance(0.9));
    return sibling;
  }

  // The same components from the working folder, spelt another way.
  SpeltPath Alias(const SpeltPath& path) {
    SpeltPath alias = path;
    if (path.start == context_.top || path.start == "/" + context_.top) {
      alias.start = path.start == context_.top ? "/" + context_.top : context_.top;
    } else {
      alias.start = StartAtCwd();
    }
    return alias;
  }

  // `path` itself as a folder on the way to another name.
  SpeltPath Through(const SpeltPath& path) {
    SpeltPath through = path;
    through.trailer.clear();
    through.components.push_back(path.name);
    through.name = random_.Pick(kFileNames);
    return through;
  }

  std::string Text(const SpeltPath& path) {
    std::string text = path.start;
    for (const std::string& component : path.components) {
      text = text.empty() ? component : text + Separator() + component;
    }
    text = text.empty() ? path.name : text + Separator() + path.name;
    return text + path.trailer;
  }

 private:
  std::string StartAtCwd() {
    switch (random_.Below(6)) {
      case 0:
        return cwd_;
      case 1:
        return "/proc/self/cwd";
      case 2:
        return ".";
      default:
        return "";
    }
  }

  std::string Separator() {
    const size_t kind = random_.Below(100);
    if (kind < 84) return "/";
    if (kind < 92) return "//";
    if (kind < 98) return "/./";
    return "/.//";
  }

  const Context& context_;
  Random& random_;
  const std::string cwd_;
};

struct Counts {
  uint64_t iterations = 0;
  uint64_t runs = 0;
  std::map<std::string, uint64_t> outcomes;  // "create 0" and the like
};

// A fault of the test itself: reported, the work folder removed as far as
// it can be, status 2.
[[noreturn]] void Fault(const Context& context, const std::string& message) {
  fprintf(stderr, "test fault: %s\n", message.c_str());
  UnmountBelow(context.work);
  RemoveTree(context.work, context.device);
  exit(2);
}

class Iteration {
 public:
  Iteration(const Context& context, uint64_t number, Counts* counts)
      : context_(context),
        number_(number),
        random_(Mix(context.options.seed, number)),
        counts_(*counts) {}

  // True when every promise held; a failure is reported in full.
  bool Run() {
    as_nobody_ = context_.nobody && random_.Chance(0.35);
    TreeBuilder builder(context_, &random_);
    if (!builder.Build(as_nobody_)) {
      Fault(context_, "cannot build the tree of iteration " + std::to_string(number_) +
                          ": " + strerror(errno));
    }
    folder_mounts_ = builder.folder_mounts();
    chain_paths_ = builder.chain_paths();
    chain_links_ = builder.chain_links();
    leftovers_ = builder.leftovers();
    const size_t command_count = 2 + random_.Below(5);
    Command command;
    for (size_t i = 0; i < command_count; ++i) {
      // A create may have put a file where the working folder was.
      const bool reuse = i > 0 && random_.Chance(0.4) && IsFolder(command.cwd);
      if (!reuse) command = MakeCommand();
      command.action = random_.Pick(std::vector<std::string>{
          "create", "create", "ensure", "ensure", "delete"});
      AddLibraryFault(&command);
      if (!Check(command, i)) return false;
    }
    return true;
  }

 private:
  // The folders of the tree as they stand, absolute.
  std::vector<std::string> Folders() {
    std::vector<std::string> folders = {context_.top};
    for (const auto& [path, entry] : Snap(context_.top)) {
      if (entry.kind == 'd') folders.push_back(Join(context_.top, path));
    }
    return folders;
  }

  Command MakeCommand() {
    Command command;
    command.as_nobody = as_nobody_;
    const std::vector<std::string> folders = Folders();
    command.cwd = random_.Chance(0.5) ? context_.top : random_.Pick(folders);
    PathMaker maker(context_, &random_, command.cwd);
    SpeltPath cert;
    SpeltPath key;
    bool swap = random_.Chance(0.5);
    std::string chain;
    const size_t pair_kind = random_.Below(100);
    if (pair_kind < 15 && !leftovers_.empty()) {
      // A pair beside a leftover of one's name, which the other's path
      // may run through: a cleanup must keep it then.
      const std::string leftover = random_.Pick(leftovers_);
      cert = maker.To(Join(FolderName(leftover), LeftoverBase(BaseName(leftover))));
      key = random_.Chance(0.5) ? maker.Sibling(cert) : maker.Through(maker.To(leftover));
    } else if (pair_kind < 35 && !chain_links_.empty()) {
      // A chain link whose text runs through a folder link, and a pair
      // with that link as an entry or, for a link named as a leftover, the
      // pair beside it under the leftover's base name: replacing the entry
      // or cleaning the leftover up would cut the chain off.
      const ChainLink& route = random_.Pick(chain_links_);
      chain = maker.Text(maker.To(route.link));
      if (route.via.empty()) {
        cert = maker.Make();
      } else {
        const std::string base = LeftoverBase(BaseName(route.via));
        cert = maker.To(base.empty() ? route.via : Join(FolderName(route.via), base));
      }
      key = random_.Chance(0.7) ? maker.Sibling(cert) : maker.Make();
    } else {
      cert = maker.Make();
      const size_t kind = random_.Below(100);
      if (kind < 30) {
        key = maker.Make();
      } else if (kind < 70) {
        key = maker.Sibling(cert);
        swap = false;
      } else if (kind < 78) {
        key = maker.Alias(maker.Sibling(cert));
      } else if (kind < 86) {
        key = random_.Chance(0.5) ? cert : maker.Alias(cert);
      } else if (kind < 93 && !folder_mounts_.empty()) {
        // One folder under its two names, a bind mount's source and its
        // mount point.
        const auto& [source, point] = random_.Pick(folder_mounts_);
        cert = maker.Under(source);
        key = cert;
        key.components = maker.Under(point).components;
        if (random_.Chance(0.5)) key = maker.Sibling(key);
      } else {
        key = maker.Through(cert);
      }
    }
    command.cert = maker.Text(swap ? key : cert);
    command.key = maker.Text(swap ? cert : key);
    command.home = random_.Chance(0.9) ? Join(context_.top, "home") : random_.Pick(folders);

    // How the paths reach the tool: switches, variables or the defaults
    // under the home folder.
    const size_t delivery = random_.Below(100);
    if (delivery < 75) {
      command.switches.push_back("--kelm_client_cert=" + command.cert);
      command.switches.push_back("--kelm_client_privkey=" + command.key);
    } else if (delivery < 87) {
      command.env.push_back("KELM_CLIENT_CERT=" + command.cert);
      command.env.push_back("KELM_CLIENT_PRIVKEY=" + command.key);
    } else {
      command.cert = command.home + "/.config/kelm_shell/certs/client.crt";
      command.key = command.home + "/.config/kelm_shell/certs/client.key.bin";
    }
    if (chain.empty() && random_.Chance(0.35)) chain = DrawChain(&maker, command);
    if (!chain.empty()) {
      command.chain = chain;
      if (random_.Chance(0.7)) {
        command.switches.push_back("--kelm_client_cert_chain=" + chain);
      } else {
        command.env.push_back("KELM_CLIENT_CERT_CHAIN=" + chain);
      }
    }
    return command;
  }

  // A chain path: one to a chain file of the tree (by its name or through
  // links at its end), the certificate or the key itself, a path through
  // one of them or through a descriptor, or any path at all.
  std::string DrawChain(PathMaker* maker, const Command& command) {
    const size_t kind = random_.Below(100);
    if (kind < 50 && !chain_paths_.empty()) {
      return maker->Text(maker->To(random_.Pick(chain_paths_)));
    }
    if (kind < 58) return command.cert;
    if (kind < 66) return command.key + "/" + kChainName;
    if (kind < 74) return command.cert + "/" + kChainName;
    if (kind < 80) {
      return DescriptorRoute(&random_) + (random_.Chance(0.5) ? "/" + std::string(kChainName) : "");
    }
    return maker->Text(maker->Make());
  }

  void AddLibraryFault(Command* command) {
    command->env.erase(
        std::remove_if(command->env.begin(), command->env.end(),
                       [](const std::string& variable) {
                         return variable.compare(0, 14, "KELM_AUTH_DEV_") == 0;
                       }),
        command->env.end());
    if (command->action != "delete" && random_.Chance(0.2)) {
      const auto& [name, value] = random_.Pick(kLibraryFaults);
      command->env.push_back(name + "=" + value);
    }
  }

  // The ways of a command's paths as the tree stands.
  struct Ways {
    Way cert;
    Way key;
    Way chain;
  };
  static Ways FindWays(const Command& command) {
    return {FindWay(command.cwd, command.cert, /*follow_last=*/false),
            FindWay(command.cwd, command.key, /*follow_last=*/false),
            FindWay(command.cwd, command.chain, /*follow_last=*/true)};
  }

  // What a writer that succeeded may change, from its paths' ways before
  // and after it ran: a create may have made the folders of a target.
  static SuccessAllowance Allow(const Ways& before, const Ways& after) {
    std::set<EntryId> targets;
    std::vector<EntryId> beside;
    std::set<EntryId> ways;
    for (const Way* way : {&before.cert, &before.key}) {
      if (!way->reached) continue;
      targets.insert(way->last);
      beside.push_back(way->last);
    }
    for (const Way* way : {&after.cert, &after.key}) {
      if (way->reached) targets.insert(way->last);
    }
    for (const Way* way : {&before.cert, &before.key, &before.chain}) {
      if (!way->dead) ways.insert(way->entries.begin(), way->entries.end());
    }
    return SuccessAllowance(std::move(targets), std::move(beside), std::move(ways));
  }

  // The entries that the certificate and key paths name, the folders that
  // a writer makes for them and the targets: a name like a leftover's there
  // is the caller's.
  static std::set<EntryId> Named(const Ways& ways) {
    std::set<EntryId> named = ways.cert.entries;
    named.insert(ways.key.entries.begin(), ways.key.entries.end());
    return named;
  }

  // Runs `command` and checks the promise for its outcome.
  bool Check(const Command& command, size_t index) {
    const Snapshot before = Snap(context_.top);
    const Ways ways = FindWays(command);
    const int cwd = open(command.cwd.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (cwd < 0) {
      Fault(context_, "cannot open " + command.cwd + ": " + strerror(errno));
    }
    std::string output;
    const int status = RunTool(context_, command, cwd, command.action, &output);
    ++counts_.runs;
    ++counts_.outcomes[command.action + " " + std::to_string(status)];
    const Snapshot after = Snap(context_.top);
    const Ways after_ways = FindWays(command);
    const SuccessAllowance success = Allow(ways, after_ways);
    std::string failure;
    std::string details;
    if (status != 0 && status != 1) {
      failure = "the tool ended with status " + std::to_string(status) +
                (status < 0 ? " (could not run, or hung and was killed)" : "");
    } else if (const std::string left = NewTemporaries(before, after, Named(after_ways));
               !left.empty()) {
      failure = "temporary files were left";
      details = left;
    } else if (status == 1) {
      details = Differences(before, after, nullptr);
      if (!details.empty()) {
        failure = command.action + " failed (status 1) but changed files";
      }
    } else if (details = Differences(before, after, &success); !details.empty()) {
      failure = command.action + " succeeded but changed files other than its targets "
                "and the leftovers beside them";
    } else if (command.action == "delete") {
      for (const std::string* path : {&command.cert, &command.key}) {
        if (Reaches(cwd, *path)) {
          failure = "delete succeeded but a path still reaches a file";
          details += "  " + *path + "\n";
        }
      }
    } else {
      std::string verify_output;
      const int verify_status = RunTool(context_, command, cwd, "verify", &verify_output);
      ++counts_.runs;
      if (verify_status != 0) {
        failure = command.action + " succeeded but verify with the same switches "
                  "ended with status " + std::to_string(verify_status);
        details = "verify's output:\n" + verify_output;
      }
    }
    close(cwd);
    if (failure.empty()) return true;

    fprintf(stderr, "FAIL: %s\n", failure.c_str());
    fprintf(stderr, "seed %" PRIu64 ", iteration %" PRIu64 ", command %zu, as %s\n",
            context_.options.seed, number_, index, command.as_nobody ? "nobody" : "root/self");
    fprintf(stderr, "command: %s\n", CommandLine(context_, command, command.action).c_str());
    fprintf(stderr, "status: %d\n", status);
    fprintf(stderr, "the tool's output:\n%s\n", output.c_str());
    if (!details.empty()) fprintf(stderr, "%s\n", details.c_str());
    fprintf(stderr, "the tree (%s) before:\n%s", context_.top.c_str(), Listing(before).c_str());
    fprintf(stderr, "the tree after:\n%s", Listing(after).c_str());
    fprintf(stderr, "replay: %s --tarvik=%s --seed=%" PRIu64 " --start=%" PRIu64
                    " --iterations=1\n",
            Quote(context_.self).c_str(), Quote(context_.options.tool).c_str(),
            context_.options.seed, number_);
    return false;
  }

  // Whether `path`, from `cwd`, leads to anything as a new run there sees
  // it: root's view, which no permission hides, from a process with no
  // descriptor but 0 to 2 (a descriptor route is the looker's own).
  bool Reaches(int cwd, const std::string& path) {
    const pid_t pid = fork();
    if (pid < 0) Fault(context_, std::string("fork: ") + strerror(errno));
    if (pid == 0) {
      if (fchdir(cwd) != 0 || close_range(3, ~0U, 0) != 0) _exit(2);
      struct stat info;
      _exit(stat(path.c_str(), &info) == 0 ? 0 : 1);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) > 1) {
      Fault(context_, "a child process could not look at " + path);
    }
    return WEXITSTATUS(status) == 0;
  }

  const Context& context_;
  const uint64_t number_;
  Random random_;
  Counts& counts_;
  bool as_nobody_ = false;
  std::vector<std::pair<std::string, std::string>> folder_mounts_;
  std::vector<std::string> chain_paths_;
  std::vector<ChainLink> chain_links_;
  std::vector<std::string> leftovers_;
};

bool ParseNumber(const char* text, uint64_t* value) {
  if (*text == '\0') return false;
  char* end = nullptr;
  errno = 0;
  *value = strtoull(text, &end, 10);
  return errno == 0 && *end == '\0';
}

bool ParseOptions(int argc, char** argv, Options* options) {
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    const size_t equals = argument.find('=');
    const std::string name = argument.substr(0, equals);
    const char* value = equals == std::string::npos ? "" : argv[i] + equals + 1;
    if (name == "--tarvik") {
      options->tool = value;
    } else if (name == "--seed") {
      if (!ParseNumber(value, &options->seed)) return false;
      options->seed_given = true;
    } else if (name == "--seconds") {
      if (!ParseNumber(value, &options->seconds)) return false;
    } else if (name == "--start") {
      if (!ParseNumber(value, &options->start)) return false;
    } else if (name == "--iterations") {
      if (!ParseNumber(value, &options->iterations)) return false;
    } else {
      return false;
    }
  }
  return !options->tool.empty();
}

std::string Absolute(const std::string& path) {
  char* real = realpath(path.c_str(), nullptr);
  if (real == nullptr) return std::string();
  std::string result = real;
  free(real);
  return result;
}

// Whether nobody can run `tool` with `library` and reach `folder`.
bool NobodyReaches(const Context& context, const std::string& tool,
                   const std::string& library) {
  const pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    if (setgroups(0, nullptr) != 0 || setgid(context.nobody_gid) != 0 ||
        setuid(context.nobody_uid) != 0) {
      _exit(1);
    }
    const bool reaches = access(tool.c_str(), X_OK) == 0 &&
                         (library.empty() || access(library.c_str(), R_OK) == 0) &&
                         access(context.work.c_str(), X_OK) == 0;
    _exit(reaches ? 0 : 1);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The platform library that the tool loads through its run path, as ldd
// finds it; empty when there is none.
std::string FindLibrary(const std::string& tool) {
  const std::string command = "ldd " + Quote(tool) + " 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return std::string();
  std::string library;
  char line[4096];
  while (fgets(line, sizeof(line), pipe) != nullptr) {
    const std::string text = line;
    if (text.find("libkelm_core_auth") == std::string::npos) continue;
    const size_t arrow = text.find("=> ");
    if (arrow == std::string::npos) continue;
    const size_t end = text.find(" (", arrow);
    library = text.substr(arrow + 3, end == std::string::npos ? std::string::npos : end - arrow - 3);
  }
  pclose(pipe);
  return library;
}

bool CopyFile(const std::string& from, const std::string& to, mode_t mode) {
  std::string data;
  return ReadFile(from, &data) && WriteFile(to, data, mode) && chmod(to.c_str(), mode) == 0;
}

// As root, runs as nobody are possible when nobody reaches the tool and its
// library, copied into the work folder when it does not reach them where
// they are. Why not, for the record; empty when possible.
std::string SetUpNobody(Context* context) {
  const passwd* user = getpwnam("nobody");
  if (user == nullptr) return "there is no user nobody";
  context->nobody_uid = user->pw_uid;
  const group* group = getgrnam("nogroup");
  context->nobody_gid = group != nullptr ? group->gr_gid : user->pw_gid;
  if (chmod(context->work.c_str(), 0711) != 0) return "cannot open the work folder to nobody";
  const std::string library = FindLibrary(context->options.tool);
  if (NobodyReaches(*context, context->options.tool, library)) {
    context->nobody_tool = context->options.tool;
  } else {
    const std::string runner = context->work + "/runner";
    if (mkdir(runner.c_str(), 0755) != 0 || mkdir((runner + "/bin").c_str(), 0755) != 0 ||
        mkdir((runner + "/lib").c_str(), 0755) != 0 ||
        !CopyFile(context->options.tool, runner + "/bin/tarvik", 0755) ||
        (!library.empty() &&
         !CopyFile(library, runner + "/lib/" + BaseName(library), 0644))) {
      return "cannot copy the tool for nobody";
    }
    context->nobody_tool = runner + "/bin/tarvik";
    if (!NobodyReaches(*context, context->nobody_tool,
                       library.empty() ? "" : runner + "/lib/" + BaseName(library))) {
      return "nobody cannot reach the work folder " + context->work;
    }
  }
  context->nobody = true;
  return std::string();
}

// A private mount namespace, in which bind mounts are this process's and
// its children's alone. Why not, for the record; empty when entered.
std::string EnterMountNamespace() {
  if (unshare(CLONE_NEWNS) != 0) return std::string("unshare: ") + strerror(errno);
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    return std::string("making / private: ") + strerror(errno);
  }
  return std::string();
}

double Now() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

void CleanTree(const Context& context) {
  UnmountBelow(context.top);
  if (!RemoveTree(context.top, context.device)) {
    Fault(context, "cannot remove " + context.top);
  }
}

}  // namespace

int main(int argc, char** argv) {
  Context context;
  context.self = argv[0];
  if (!ParseOptions(argc, argv, &context.options)) {
    fprintf(stderr,
            "usage: %s --tarvik=<tool> [--seed=N] [--seconds=N] [--start=I] "
            "[--iterations=N]\n",
            argv[0]);
    return 2;
  }
  Options& options = context.options;
  options.tool = Absolute(options.tool);
  if (options.tool.empty() || access(options.tool.c_str(), X_OK) != 0) {
    fprintf(stderr, "test fault: no tool to run at --tarvik\n");
    return 2;
  }
  if (!options.seed_given) {
    std::random_device device;
    options.seed = (static_cast<uint64_t>(device()) << 32) | device();
  }
  printf("seed %" PRIu64 "\n", options.seed);
  fflush(stdout);

  struct sigaction alarm_action = {};
  alarm_action.sa_handler = OnAlarm;
  sigaction(SIGALRM, &alarm_action, nullptr);  // no SA_RESTART: waitpid ends

  for (const char* name : {"PATH", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS",
                           "TSAN_OPTIONS"}) {
    if (const char* value = getenv(name)) {
      context.passed_env.push_back(std::string(name) + "=" + value);
    }
  }

  const char* tmpdir = getenv("TMPDIR");
  std::string pattern = std::string(tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : "/tmp") +
                        "/tarvik-property-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) {
    perror("mkdtemp");
    return 2;
  }
  context.work = Absolute(pattern);
  context.top = context.work + "/t";
  context.err = context.work + "/err";
  struct stat work_info;
  if (stat(context.work.c_str(), &work_info) != 0) return 2;
  context.device = work_info.st_dev;

  if (geteuid() == 0) {
    const std::string no_namespace = EnterMountNamespace();
    context.mounts = no_namespace.empty();
    if (!context.mounts) {
      printf("SKIP: bind mounts: no private mount namespace here: %s\n",
             no_namespace.c_str());
    }
    const std::string no_nobody = SetUpNobody(&context);
    if (!no_nobody.empty()) printf("SKIP: runs as nobody: %s\n", no_nobody.c_str());
  } else {
    printf("SKIP: bind mounts and runs as nobody: not started as root\n");
  }
  fflush(stdout);

  Counts counts;
  const double start = Now();
  bool passed = true;
  for (uint64_t i = 0; i < options.iterations && passed; ++i) {
    if (i > 0 && Now() - start >= static_cast<double>(options.seconds)) break;
    const uint64_t number = options.start + i;
    Iteration iteration(context, number, &counts);
    passed = iteration.Run();
    ++counts.iterations;
    CleanTree(context);
  }
  const double elapsed = Now() - start;

  unlink(context.err.c_str());
  if (!RemoveTree(context.work, context.device)) {
    fprintf(stderr, "test fault: cannot remove %s\n", context.work.c_str());
    return 2;
  }
  std::string outcomes;
  for (const auto& [outcome, count] : counts.outcomes) {
    outcomes += " [" + outcome + "]=" + std::to_string(count);
  }
  printf("seed %" PRIu64 ": %" PRIu64 " iterations, %" PRIu64
         " tool runs in %.1f s (%.2f iterations/s); outcomes:%s\n",
         options.seed, counts.iterations, counts.runs, elapsed,
         static_cast<double>(counts.iterations) / elapsed, outcomes.c_str());
  printf("%s\n", passed ? "PASS" : "FAIL");
  return passed ? 0 : 1;
}
