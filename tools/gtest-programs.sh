#!/usr/bin/env bash
# Prints the GoogleTest programs of a built build folder, one line each: the
# working directory CTest runs them in, a tab, the program. They are taken
# from CTest's own list, so a new kelm_test() is found without a list to
# keep; tests that are no GoogleTest case (shell tests, fuzzer replays) are
# skipped. jq reads CTest's JSON in well under a second, where CMake's own
# string(JSON) took minutes over a listing of a thousand cases.
# Fails, naming them, when CTest names a test whose program is not built:
# a caller that runs every program listed would otherwise pass a subset.
#   tools/gtest-programs.sh <build folder>
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
if [ "$#" -ne 1 ]; then
  echo "Usage: $0 <build folder>" >&2
  exit 2
fi
build=$(cd "$1" && pwd)
# jq comes with the build's packages; a machine set up before it joined them
# gets it here.
"$root/tools/install-deps.sh"

listing=$(cd "$build" && ctest --show-only=json-v1)

# A GoogleTest program that is not built is one test named
# "<target>_NOT_BUILT"; CTest finds no program for it, as for any other test
# whose program is missing, and lists it without a command.
missing=$(jq -r '.tests[] | select((.command | type) != "array") | .name
                 | sub("_NOT_BUILT$"; "")' <<<"$listing")
if [ -n "$missing" ]; then
  {
    echo "$0: CTest names tests whose programs are not built in $build:"
    sed 's/^/  /' <<<"$missing"
    echo "Build them first: ninja -C $build"
  } >&2
  exit 1
fi

# CTest lists a discovered case as its program run with a filter that names
# it; the program's folder is the case's WORKING_DIRECTORY, else the build
# folder.
jq -r --arg build "$build" '
  [.tests[]
   | select((.command | type) == "array"
            and any(.command[1:][]; startswith("--gtest_filter=")))
   | (first(.properties[]? | select(.name == "WORKING_DIRECTORY") | .value)
      // $build) + "\t" + .command[0]]
  | unique | .[]' <<<"$listing"
