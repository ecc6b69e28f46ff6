#!/usr/bin/env bash
# Runs the verify benchmark with run counts it cannot use, once for real
# with credential variables set that it must clear, and stopped by signals
# midway; checks its status and usage text and that it leaves nothing in
# its temporary folder.
#   tarvik_verify_benchmark_test.sh <path to tarvik_verify_benchmark>
set -uo pipefail
benchmark=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The benchmark's own temporary folder, empty before each run.
export TMPDIR=$work/tmp
failures=0

fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

fresh_tmpdir() {
  rm -rf "$TMPDIR" && mkdir "$TMPDIR"
}

expect_tmpdir_empty() {  # <description>
  local left
  left=$(ls -A "$TMPDIR")
  [ -z "$left" ] || fail "$1: left in TMPDIR: $left"
}

# Counts that are no whole number from 1 to 100000, and a second argument.
while IFS= read -r -d '' arguments; do
  eval "set -- $arguments"
  fresh_tmpdir
  "$benchmark" "$@" >"$work/out" 2>"$work/err"
  status=$?
  [ "$status" -eq 2 ] || fail "runs $arguments: status $status, want 2"
  grep -q "^Usage: .*tarvik_verify_benchmark \[runs\]$" "$work/err" ||
    fail "runs $arguments: no usage text: $(cat "$work/err")"
  [ ! -s "$work/out" ] || fail "runs $arguments: wrote to standard output"
  expect_tmpdir_empty "runs $arguments"
done < <(printf '%s\0' 0 abc -3 "''" 00 5x "' 5'" +5 0x10 1.5 100001 \
  99999999999999999999 "1 2")

# One real run, with every credential variable pointing elsewhere and the
# platform library's signing set to fail: the benchmark clears them, so the
# run passes, and it writes no file where they point.
fresh_tmpdir
elsewhere=$work/elsewhere
env KELM_CLIENT_CERT="$elsewhere/A.crt" KELM_CLIENT_PRIVKEY="$elsewhere/A.key" \
  KELM_CLIENT_CERT_CHAIN="$elsewhere/A.pem" \
  kelm_client_cert="$elsewhere/a.crt" kelm_client_privkey="$elsewhere/a.key" \
  kelm_client_cert_chain="$elsewhere/a.pem" KELM_AUTH_DEV_SIGN=fail \
  "$benchmark" 1 >"$work/out" 2>"$work/err"
status=$?
[ "$status" -eq 0 ] || fail "one run: status $status: $(cat "$work/err")"
grep -q '^ratio verify/floor: [0-9.]* (target <= 1.50)$' "$work/out" ||
  fail "one run: no ratio printed: $(cat "$work/out")"
[ ! -e "$elsewhere" ] || fail "one run: wrote under $elsewhere"
expect_tmpdir_empty "one run"

# Stopped midway: the benchmark ends its run under way, removes its home and
# dies of the signal.
for signal in TERM INT HUP; do
  fresh_tmpdir
  "$benchmark" 100000 >/dev/null 2>"$work/err" &
  pid=$!
  # Until the first credential files exist in the home it made.
  for _ in $(seq 200); do
    compgen -G "$TMPDIR/tarvik_verify_bench.*/.config/kelm_shell/certs/client.crt" \
      >/dev/null && break
    sleep 0.05
  done
  compgen -G "$TMPDIR/tarvik_verify_bench.*" >/dev/null ||
    fail "SIG$signal: no home made in 10 s"
  kill -s "$signal" "$pid"
  wait "$pid"
  status=$?
  want=$((128 + $(kill -l "$signal")))
  [ "$status" -eq "$want" ] ||
    fail "SIG$signal: status $status, want $want: $(cat "$work/err")"
  expect_tmpdir_empty "SIG$signal"
done

if [ "$failures" -ne 0 ]; then
  echo "$failures failures" >&2
  exit 1
fi
echo "tarvik_verify_benchmark refuses bad counts, clears the credential variables and leaves nothing behind"
