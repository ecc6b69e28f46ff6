#!/usr/bin/env bash
# Verify's faults, end to end: every failed verify ends with the ERROR
# record of the fault that stopped it, and a lock file that cannot be made
# (a full file system, a quota, a folder this user cannot write) lets a
# reader go on without the lock, saying so, while a lock file that is there
# but cannot be opened, or a writer that must have the lock, fails.
#   tarvik_verify_faults_test.sh <tarvik>
# As root, the full file system and the quota are small tmpfs mounts in a
# mount namespace of the test's own (the script runs itself there), so that
# nothing stays mounted, whatever ends the test.
set -uo pipefail
tarvik_binary=$1

# The text of the last ERROR record in $work/err.
last_error() { grep '^E' "$work/err" | tail -n 1 | sed 's/^[^]]*\] //'; }
# The INFO record of a reader that goes on without the lock.
without_lock() { # <lock file> <reason>
  echo "CredentialLock: cannot make $1: $2; no run can hold a lock file that is not there, so this one goes on without it."
}
has_text() { sed 's/^[^]]*\] //' "$1" | grep -qxF -- "$2"; }

# A good pair in a new folder (mode 755) under $work/<name>, with no lock
# file: sets dir, cert, key and before.
new_pair() { # <name>
  dir=$work/$1 cert=$work/$1/c.crt key=$work/$1/k.bin
  mkdir -p -m 755 "$dir"
  tarvik --action=create --kelm_client_cert="$cert" --kelm_client_privkey="$key" \
    2>"$work/err" || fail "$1: create: $(cat "$work/err")"
  rm -f "$dir/.tarvik.lock"
  before=$(state "$cert" "$key")
}

# Runs the action on $cert and $key as `runner` (tarvik, or runner_tarvik
# for a user without root's privileges): leaves status and $work/err.
run_on_pair() { # <action> [more arguments]
  local action=$1
  shift
  $runner --action="$action" --kelm_client_cert="$cert" \
    --kelm_client_privkey="$key" "$@" 2>"$work/err"
  status=$?
}

# Verify fails, ends with the expected ERROR record and changes nothing.
verify_fails_with() { # <case> <last ERROR record> [more arguments]
  local name=$1 expected=$2
  shift 2
  # (A file that this user cannot read shows as such.)
  before=$(state "$cert" "$key" 2>/dev/null)
  run_on_pair verify "$@"
  [ "$status" -eq 1 ] || fail "$name: status $status: $(cat "$work/err")"
  [ "$(last_error)" = "$expected" ] ||
    fail "$name: last ERROR record '$(last_error)', want '$expected'"
  [ "$(state "$cert" "$key" 2>/dev/null)" = "$before" ] || fail "$name: the pair changed"
}

# A full file system and a quota, on tmpfs mounts of this namespace.
mounted_cases() {
  local disk=$work/disk
  mkdir -p "$disk"
  runner=tarvik
  # No inode left: root's and the runner's readers go on without the lock;
  # writers, which could still remove files, must have it and fail.
  if mount -t tmpfs -o size=1m,nr_inodes=64,mode=755 tarvik_test "$disk" 2>"$work/err"; then
    new_pair disk/certs
    local lock=$dir/.tarvik.lock i=0
    while touch "$disk/fill$i" 2>/dev/null; do i=$((i + 1)); done
    touch "$disk/one_more" 2>"$work/err"
    grep -q 'No space left on device' "$work/err" || fail "full disk: not full: $(cat "$work/err")"
    for action in verify ensure; do
      run_on_pair $action
      [ "$status" -eq 0 ] || fail "full disk: $action: status $status: $(cat "$work/err")"
      has_text "$work/err" "$(without_lock "$lock" "No space left on device")" ||
        fail "full disk: $action: no record of going on without the lock: $(cat "$work/err")"
      grep -q 'GetSSID' "$work/err" && fail "full disk: $action created"
    done
    for action in delete create; do
      run_on_pair $action
      [ "$status" -eq 1 ] || fail "full disk: $action: status $status"
      [ "$(last_error)" = "CredentialLock: cannot open $lock: No space left on device" ] ||
        fail "full disk: $action: last ERROR record '$(last_error)'"
      [ "$(state "$cert" "$key")" = "$before" ] || fail "full disk: $action changed the pair"
    done
    [ -e "$lock" ] && fail "full disk: a lock file was made"
    # The runner may write the folder, so only the full disk stops it.
    chown -R nobody "$dir"
    runner=runner_tarvik
    run_on_pair verify
    [ "$status" -eq 0 ] || fail "full disk: the runner's verify: status $status: $(cat "$work/err")"
    has_text "$work/err" "$(without_lock "$lock" "No space left on device")" ||
      fail "full disk: the runner's verify: no record of going on without the lock: $(cat "$work/err")"
    runner=tarvik
    umount "$disk" || fail "full disk: cannot unmount"
  else
    echo "SKIP: full disk: cannot mount a tmpfs: $(cat "$work/err")"
  fi
  # No space left for data, but inodes: the lock file is made as ever, and
  # verify holds it.
  if mount -t tmpfs -o size=64k,mode=755 tarvik_test "$disk" 2>"$work/err"; then
    new_pair disk/certs
    dd if=/dev/zero of="$disk/fill" bs=4k count=64 2>/dev/null
    run_on_pair verify
    [ "$status" -eq 0 ] || fail "no space: verify: status $status: $(cat "$work/err")"
    [ -f "$dir/.tarvik.lock" ] || fail "no space: verify made no lock file"
    grep -q 'goes on without it' "$work/err" && fail "no space: verify went on without the lock"
    umount "$disk" || fail "no space: cannot unmount"
  else
    echo "SKIP: no space: cannot mount a tmpfs: $(cat "$work/err")"
  fi
  # The runner's inode quota used up by the pair it owns.
  if mount -t tmpfs -o size=1m,mode=755,usrquota,usrquota_inode_hardlimit=3 tarvik_test "$disk" 2>"$work/err"; then
    new_pair disk/certs
    chown -R nobody "$dir"
    runner=runner_tarvik
    for action in verify ensure; do
      run_on_pair $action
      [ "$status" -eq 0 ] || fail "quota: $action: status $status: $(cat "$work/err")"
      has_text "$work/err" "$(without_lock "$dir/.tarvik.lock" "Disk quota exceeded")" ||
        fail "quota: $action: no record of going on without the lock: $(cat "$work/err")"
      [ "$(state "$cert" "$key")" = "$before" ] || fail "quota: $action changed the pair"
    done
    runner=tarvik
    umount "$disk" || fail "quota: cannot unmount"
  else
    echo "SKIP: quota: this kernel has no tmpfs quotas: $(cat "$work/err")"
  fi
}

if [ "${2:-}" = --in-mount-namespace ]; then
  work=$3
  source "$(dirname "$0")/testing/credential_test_lib.sh"
  setup_runner
  runner_tarvik() { as_runner timeout 60 "$runner_tool" "$@"; }
  mounted_cases
  exit $((failures != 0))
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
source "$(dirname "$0")/testing/credential_test_lib.sh"
setup_runner
runner_tarvik() { as_runner timeout 60 "$runner_tool" "$@"; }

# 1. Every way verify fails ends with the record of that fault; a file of
# the pair that was not read stops verify before the step it fails, so its
# record comes after the step's own.
runner=tarvik
new_pair cert_missing
rm "$cert"
verify_fails_with "certificate missing" "Verify: no client certificate was read from $cert."
new_pair cert_folder
rm "$cert" && mkdir "$cert"
verify_fails_with "certificate a folder" "Verify: no client certificate was read from $cert."
new_pair cert_unparsable
printf 'not a chain\n' >"$cert"
verify_fails_with "certificate unparsable" "Verify: the client certificate file $cert holds no certificate that can be used."
new_pair key_missing
rm "$key"
verify_fails_with "key missing" "Verify: no private key was read from $key."
new_pair key_folder
rm "$key" && mkdir "$key"
verify_fails_with "key a folder" "Verify: no private key was read from $key."
new_pair chain_missing
verify_fails_with "named chain file missing" "Verify: the certificate chain file $dir/none.pem could not be read." \
  --kelm_client_cert_chain="$dir/none.pem"
new_pair chain_folder
mkdir "$dir/chain"
verify_fails_with "named chain file a folder" "Verify: the certificate chain file $dir/chain could not be read." \
  --kelm_client_cert_chain="$dir/chain"
new_pair chain_and_key_missing
rm "$key"
verify_fails_with "named chain file and key missing" "Verify: the certificate chain file $dir/none.pem could not be read." \
  --kelm_client_cert_chain="$dir/none.pem"
new_pair chain_wrong
cat "$cert" "$cert" >"$dir/twice" && mv "$dir/twice" "$cert"
verify_fails_with "chain not the model's" "Verify: the client certificate chain does not match the model chain."
new_pair signing_fails
KELM_AUTH_DEV_SIGN=fail verify_fails_with "signing fails" "Verify: Failed to create signature."
new_pair other_key
cp "$key" "$dir/old_key"
tarvik --action=create --kelm_client_cert="$cert" --kelm_client_privkey="$key" 2>/dev/null
cp "$dir/old_key" "$key"
verify_fails_with "key of another pair" "Verify: Failed to verify signature"
new_pair no_model_chain
KELM_AUTH_DEV_MODEL_CHAIN=fail verify_fails_with "no model chain" "Verify: no model cert chain available."
new_pair model_chain_garbage
KELM_AUTH_DEV_MODEL_CHAIN=garbage verify_fails_with "model chain unparsable" "Verify: failed to parse model cert chain"
new_pair template_without_placeholder
KELM_AUTH_DEV_MODEL_CHAIN=no_placeholder verify_fails_with "template without placeholder" \
  "Verify: the model template holds no BSSID placeholder."
# A template alone and no pair: the SSID byte of no certificate is wrong,
# and what stopped verify is that there was none.
new_pair template_only
rm "$cert" "$key"
KELM_AUTH_DEV_MODEL_CHAIN=template_only verify_fails_with "template alone, no pair" \
  "Verify: no client certificate was read from $cert."
has_text "$work/err" "Verify: Found wrong value in BSSID field." ||
  fail "template alone, no pair: no record of the SSID byte"
new_pair lock_folder
mkdir "$dir/.tarvik.lock"
verify_fails_with "lock file a folder" "CredentialLock: $dir/.tarvik.lock is not a regular file."

# 2. The same for a user without root's privileges, where permissions
# matter: a file of the pair, or the chain file, that cannot be read.
runner=runner_tarvik
new_pair runner_chain
printf 'chain' >"$dir/chain.pem" && chmod 000 "$dir/chain.pem"
verify_fails_with "the runner: chain file unreadable" \
  "Verify: the certificate chain file $dir/chain.pem could not be read." \
  --kelm_client_cert_chain="$dir/chain.pem"
has_text "$work/err" "ReadCredentialFile: cannot open $dir/chain.pem: Permission denied" ||
  fail "the runner: chain file unreadable: no record with the path and the reason"
chmod 000 "$cert"
verify_fails_with "the runner: certificate unreadable" "Verify: no client certificate was read from $cert."
chmod 644 "$cert" && chmod 000 "$key"
verify_fails_with "the runner: key unreadable" "Verify: no private key was read from $key."
chmod 644 "$key"

# 3. A folder the runner cannot write, without a lock file: the lock file
# cannot be made, so no run holds it, and verify and ensure pass without
# it, saying so. A lock file that is there but cannot be opened may be held
# by a writer that can: reading beside it is refused.
new_pair runner_read_only
chmod 555 "$dir"
for action in verify ensure; do
  run_on_pair $action
  [ "$status" -eq 0 ] || fail "read-only folder: $action: status $status: $(cat "$work/err")"
  has_text "$work/err" "$(without_lock "$dir/.tarvik.lock" "Permission denied")" ||
    fail "read-only folder: $action: no record of going on without the lock: $(cat "$work/err")"
done
chmod 755 "$dir"
install -m 000 /dev/null "$dir/.tarvik.lock"
chmod 555 "$dir"
verify_fails_with "lock file that cannot be opened" \
  "CredentialLock: cannot open $dir/.tarvik.lock: Permission denied"
chmod 755 "$dir"
runner=tarvik

# 4. A full file system and a quota, as root in a mount namespace.
if [ "$(id -u)" -ne 0 ]; then
  echo "SKIP: full disk and quota: mounting needs root"
elif ! unshare -m --propagation private true 2>"$work/err"; then
  echo "SKIP: full disk and quota: no mount namespace: $(cat "$work/err")"
else
  unshare -m --propagation private "$BASH" "$0" "$tarvik_binary" \
    --in-mount-namespace "$work" || fail "full disk and quota (see above)"
fi

if [ "$failures" -ne 0 ]; then
  echo "$failures failure(s)" >&2
  exit 1
fi
echo "tarvik verify faults: all checks passed"
