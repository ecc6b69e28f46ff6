#!/usr/bin/env bash
# Sets the machine up if needed, builds everything and runs every test.
# The tests run with TMPDIR set to a new empty folder; anything they leave
# there fails the run, named (no test may leave anything behind).
#   tools/run-tests.sh [build-dir] [extra cmake arguments...]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
shift || true
"$root/tools/build.sh" "$build" "$@"
cd "$build"
# Open to every user like /tmp, for the tests that run as another user.
tests_tmp=$(mktemp -d -t kelm-ctest-tmp.XXXXXX)
chmod 1777 "$tests_tmp"
status=0
TMPDIR=$tests_tmp ctest --output-on-failure -j "$(nproc)" ${KELM_CTEST_ARGS:-} ||
  status=$?
left=$(cd "$tests_tmp" && find . -mindepth 1 -maxdepth 1 -printf '%P\n' | sort)
rm -rf "$tests_tmp" || true
if [ -n "$left" ]; then
  echo "The tests left these in their TMPDIR ($tests_tmp):" >&2
  sed 's/^/  /' <<<"$left" >&2
  exit 1
fi
exit "$status"
