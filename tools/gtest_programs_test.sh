#!/usr/bin/env bash
# Points tools/gtest-programs.sh and tools/run-tests-whole.sh at a made-up
# build folder whose CTest list names two GoogleTest programs the way
# gtest_discover_tests does, then removes one program: both tools must then
# fail and name it, not pass over the program that is left.
#   gtest_programs_test.sh
set -uo pipefail
tools=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
build=$work/build
failures=0

fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# Two programs, each with the include file gtest_discover_tests writes: its
# cases when the program exists, else one test "<target>_NOT_BUILT".
mkdir -p "$build/one" "$build/two"
: >"$build/CTestTestfile.cmake"
for name in one two; do
  program=$build/$name/${name}_unittests
  printf '#!/bin/sh\nexit 0\n' >"$program"
  chmod +x "$program"
  cat >"$build/$name/${name}_tests.cmake" <<CASES
add_test([=[Suite.${name}A]=] "$program" "--gtest_filter=Suite.${name}A")
set_tests_properties([=[Suite.${name}A]=] PROPERTIES WORKING_DIRECTORY "$build/$name")
add_test([=[Suite.${name}B]=] "$program" "--gtest_filter=Suite.${name}B")
set_tests_properties([=[Suite.${name}B]=] PROPERTIES WORKING_DIRECTORY "$build/$name")
CASES
  cat >>"$build/CTestTestfile.cmake" <<INCLUDE
if(EXISTS "$program")
  include("$build/$name/${name}_tests.cmake")
else()
  add_test(${name}_unittests_NOT_BUILT ${name}_unittests_NOT_BUILT)
endif()
INCLUDE
done

# Everything built: both programs listed, each once, and run whole.
listed=$("$tools/gtest-programs.sh" "$build" 2>"$work/err")
status=$?
want=$(printf '%s\t%s\n' "$build/one" "$build/one/one_unittests" \
  "$build/two" "$build/two/two_unittests")
[ "$status" -eq 0 ] || fail "complete build: status $status: $(cat "$work/err")"
[ "$listed" = "$want" ] || fail "complete build: listed '$listed', want '$want'"
"$tools/run-tests-whole.sh" "$build" >"$work/out" 2>&1 ||
  fail "complete build: run-tests-whole.sh failed: $(cat "$work/out")"
grep -q '^All 2 GoogleTest programs passed' "$work/out" ||
  fail "complete build: run-tests-whole.sh ran not both: $(cat "$work/out")"

# One program missing: both tools fail and name it.
rm "$build/two/two_unittests"
"$tools/gtest-programs.sh" "$build" >"$work/out" 2>"$work/err"
status=$?
[ "$status" -ne 0 ] || fail "missing program: gtest-programs.sh passed: $(cat "$work/out")"
grep -q '^  two_unittests$' "$work/err" ||
  fail "missing program: not named: $(cat "$work/err")"
"$tools/run-tests-whole.sh" "$build" >"$work/out" 2>&1
status=$?
[ "$status" -ne 0 ] || fail "missing program: run-tests-whole.sh passed"
grep -q 'two_unittests' "$work/out" ||
  fail "missing program: run-tests-whole.sh did not name it: $(cat "$work/out")"
if grep -q 'passed when run whole' "$work/out"; then
  fail "missing program: run-tests-whole.sh reported a pass: $(cat "$work/out")"
fi

if [ "$failures" -ne 0 ]; then
  echo "$failures failures" >&2
  exit 1
fi
echo "gtest-programs.sh lists every built program and names a missing one"
