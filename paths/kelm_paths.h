#ifndef PATHS_KELM_PATHS_H_
#define PATHS_KELM_PATHS_H_

#include "agent/base/files/file_path.h"

namespace vantorel {

// Keys of the device's own paths, for kelmbase::PathService.
enum PathKey {
  PATH_START = 8000,
  // The device software's home: ".config/kelm_shell" in the home directory.
  DIR_KELM_HOME,
  // The device configuration file.
  FILE_DEVICE_CONFIG,
  // The device's certificate revocation list.
  FILE_DEVICE_CRL,
  // The shell's resource pack.
  FILE_SHELL_PAK,
  // The browser configuration file.
  FILE_BROWSER_CONFIG,
  PATH_END,
};

// DIR_KELM_HOME's path below the home directory.
inline constexpr char kKelmHomeRelativePath[] = ".config/kelm_shell";

// DIR_KELM_HOME's answer: the home folder (kelmbase::GetHomeDir) joined
// with kKelmHomeRelativePath. A ".." in the home folder is resolved against
// the file system as far as the path exists, and the rest, which holds no
// "..", is joined on as it is: so HOME=/x/sub/.. gives
// /x/.config/kelm_shell even before that folder is made. False when a ".."
// leads to no folder (HOME=/x/no/../home with /x/no missing). A home folder
// without ".." is joined on unresolved.
bool GetKelmHomeDir(kelmbase::FilePath* result);

// Answers the keys above (not PATH_START or PATH_END); false for any other,
// and for DIR_KELM_HOME when GetKelmHomeDir is false (the keys under it
// then end the process in their CHECK).
bool PathProvider(int key, kelmbase::FilePath* result);

// Registers PathProvider with kelmbase::PathService.
void RegisterPathProvider();

}  // namespace vantorel

#endif  // PATHS_KELM_PATHS_H_
