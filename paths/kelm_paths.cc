#include "paths/kelm_paths.h"

#include <string>
#include <vector>

#include "agent/base/base_paths.h"
#include "agent/base/files/file_path.h"
#include "agent/base/files/file_util.h"
#include "agent/base/path_service.h"
#include "logging/check.h"

namespace vantorel {

bool GetKelmHomeDir(kelmbase::FilePath* result) {
  const kelmbase::FilePath home =
      kelmbase::GetHomeDir().Append(kKelmHomeRelativePath);
  if (!home.ContainsParentReference()) {
    *result = home;
    return true;
  }
  // The folders under the home folder may not be made yet: the longest part
  // of the path that exists is resolved, which must reach past the last
  // "..", and the names after it are joined on.
  kelmbase::FilePath existing = home;
  std::vector<std::string> rest;
  for (;;) {
    const kelmbase::FilePath resolved =
        kelmbase::MakeAbsoluteFilePath(existing);
    if (!resolved.empty()) {
      *result = resolved;
      for (auto name = rest.rbegin(); name != rest.rend(); ++name) {
        *result = result->Append(*name);
      }
      return true;
    }
    const kelmbase::FilePath last = existing.BaseName();
    const kelmbase::FilePath parent = existing.DirName();
    // A ".." that cannot be resolved leads to no folder.
    if (last.ContainsParentReference() || parent == existing) return false;
    rest.push_back(last.value());
    existing = parent;
  }
}

bool PathProvider(int key, kelmbase::FilePath* result) {
  switch (key) {
    case DIR_KELM_HOME:
      return GetKelmHomeDir(result);
    case FILE_DEVICE_CONFIG:
    case FILE_DEVICE_CRL:
    case FILE_BROWSER_CONFIG: {
      kelmbase::FilePath data_dir;
      CHECK(kelmbase::PathService::Get(DIR_KELM_HOME, &data_dir));
      const char* name = key == FILE_DEVICE_CONFIG ? ".vaskel.conf"
                         : key == FILE_DEVICE_CRL  ? ".vaskel.crl"
                                                   : ".kelm_browser.conf";
      *result = data_dir.Append(name);
      return true;
    }
    case FILE_SHELL_PAK: {
      kelmbase::FilePath base_dir;
      CHECK(kelmbase::PathService::Get(kelmbase::DIR_ASSETS, &base_dir));
      *result = base_dir.Append("assets/kelm_shell.pak");
      return true;
    }
    default:
      return false;
  }
}

void RegisterPathProvider() {
  kelmbase::PathService::AddProvider(PathProvider, PATH_START, PATH_END);
}

}  // namespace vantorel
