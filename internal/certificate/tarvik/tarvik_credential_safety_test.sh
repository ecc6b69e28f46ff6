#!/usr/bin/env bash
# Shows that the credential pair survives failures, kills and concurrent
# runs, and that unsafe paths and inputs are refused. Every run has a
# private home, explicit paths where it matters, and a time-out; each case
# compares the files' bytes before and after.
#   tarvik_credential_safety_test.sh <tarvik>
set -uo pipefail
tarvik_binary=$1
work=$(mktemp -d)
background=()
cleanup() {
  for pid in "${background[@]}"; do kill -9 "$pid" 2>/dev/null; done
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
source "$(dirname "$0")/testing/credential_test_lib.sh"

# A home with a good pair at the default paths.
new_home() {
  export HOME=$work/$1
  certs=$HOME/.config/kelm_shell/certs
  cert=$certs/client.crt
  key=$certs/client.key.bin
  mkdir -p "$HOME"
  tarvik --action=create 2>"$work/err" || fail "$1: create: $(cat "$work/err")"
}

# The two slow cases run beside the others: each takes its full bound.
# A run that cannot take the lock within 30 seconds fails and changes
# nothing.
new_home lock_held
lock_cert=$cert lock_key=$key lock_before=$(state "$cert" "$key")
hold_lock -x "$certs/.tarvik.lock" 45
background+=($!)
sleep 0.5
(tarvik --action=create >"$work/lock_out" 2>"$work/lock_err"
 echo $? >"$work/lock_status") &
lock_run=$!
# A platform library that never answers: verify gives up after 60 seconds
# and the process ends without joining the stuck thread.
new_home hang
(KELM_AUTH_DEV_SIGN=hang timeout 90 "$tarvik_binary" --action=verify \
  >"$work/hang_out" 2>"$work/hang_err"
 echo $? >"$work/hang_status") &
hang_run=$!
hang_cert=$cert hang_key=$key hang_before=$(state "$cert" "$key")
# Another home: ensure holds the lock for as long as its verify waits.
new_home hang_ensure
(KELM_AUTH_DEV_SIGN=hang timeout 90 "$tarvik_binary" --action=ensure \
  >/dev/null 2>"$work/hang_ensure_err"
 echo $? >"$work/hang_ensure_status") &
hang_ensure_run=$!
hang_ensure_cert=$cert hang_ensure_key=$key
hang_ensure_before=$(state "$cert" "$key")

# 1. A failed create or ensure keeps the old pair, byte for byte, and leaves
# no temporary file.
new_home keep
before=$(state "$cert" "$key")
# action | environment | record
keep_cases=(
  "ensure|KELM_AUTH_DEV_GENERATE=fail|Create: Failed to create key and cert"
  "create|KELM_AUTH_DEV_MODEL_CHAIN=fail|Create: no model cert chain available\."
  "create|KELM_AUTH_DEV_MODEL_CHAIN=garbage|Create: failed to parse cert chain from PEM to DER"
  "create|KELM_AUTH_DEV_GENERATE=fail|Create: Failed to create key and cert"
  "create|KELM_AUTH_DEV_GENERATE=key_only|Create: Failed to create key and cert"
  "create|KELM_AUTH_DEV_GENERATE=garbage_cert|Failed to format cert chain from DER to PEM"
  "ensure|KELM_AUTH_DEV_RESULT=0x02|Ensure: the platform library gave no model chain that could be parsed; no new credentials are made\."
)
for row in "${keep_cases[@]}"; do
  IFS='|' read -r action environment record <<<"$row"
  # Ensure only creates when verify fails: make it fail on the signature.
  extra=
  [ "$action" = ensure ] && extra=KELM_AUTH_DEV_SIGN=fail
  env $environment $extra timeout 60 "$tarvik_binary" --action=$action \
    2>"$work/err"
  status=$?
  [ "$status" -eq 1 ] || fail "$row: status $status"
  has_record "$work/err" "$record" || fail "$row: no record: $(cat "$work/err")"
  has_record "$work/err" "Tarvik: $action failed\.$" || fail "$row: no closing record"
  [ "$(state "$cert" "$key")" = "$before" ] || fail "$row: the old pair changed"
  [ -z "$(temporaries "$certs")" ] || fail "$row: left $(temporaries "$certs")"
done
tarvik --action=verify 2>/dev/null || fail "the kept pair does not verify"

# 2. Writers are serialised: two creates at once always leave a matching
# pair, and a verify beside creates never sees half of a replacement.
new_home race
for round in $(seq 10); do
  tarvik --action=create 2>"$work/race_a" &
  a=$!
  tarvik --action=create 2>"$work/race_b" &
  b=$!
  wait $a || fail "race $round: first create failed: $(cat "$work/race_a")"
  wait $b || fail "race $round: second create failed: $(cat "$work/race_b")"
  tarvik --action=verify 2>"$work/err" ||
    fail "race $round: the pair does not verify: $(cat "$work/err")"
done
(for round in $(seq 8); do tarvik --action=create 2>/dev/null; done) &
creates=$!
verifies=0
while kill -0 $creates 2>/dev/null; do
  tarvik --action=verify 2>"$work/err" ||
    fail "verify beside creates failed: $(grep '\] ' "$work/err" | tail -3)"
  verifies=$((verifies + 1))
done
wait $creates
[ "$verifies" -gt 0 ] || fail "no verify ran beside the creates"

# 3. A path switch is used as given, whatever its bytes.
new_home switch
before=$(state "$cert" "$key")
named_cert=$work/switch/$'\xc3\xa9'.crt
named_key=$work/switch/$'\xc3\xa9\xff'.key
tarvik --action=create --kelm_client_cert="$named_cert" \
  --kelm_client_privkey="$named_key" 2>"$work/err" || fail "create with non-ASCII paths"
[ -s "$named_cert" ] && [ -s "$named_key" ] || fail "non-ASCII paths were not written"
tarvik --action=verify --kelm_client_cert="$named_cert" \
  --kelm_client_privkey="$named_key" 2>"$work/err" || fail "verify with non-ASCII paths"
has_record "$work/err" "Client certificate file is not specified" &&
  fail "non-ASCII switch fell back to the default"
tarvik --action=delete --kelm_client_cert="$named_cert" \
  --kelm_client_privkey="$named_key" 2>"$work/err" || fail "delete with non-ASCII paths"
[ -e "$named_cert" ] || [ -e "$named_key" ] && fail "delete left a named file"
[ "$(state "$cert" "$key")" = "$before" ] || fail "non-ASCII switches touched the default pair"

# 4. The certificate and the key must be two files, under any names.
mkdir -p "$work/same/a"
printf 'only one' >"$work/same/a/x"
ln -s "$work/same/a/x" "$work/same/link"
same_cases=(
  "$work/same/a/x|$work/same/a/x"
  "$work/same/a/x|$work/same/a/../a/x"
  "$work/same/link|$work/same/a/x"
)
for row in "${same_cases[@]}"; do
  IFS='|' read -r c k <<<"$row"
  for action in create ensure delete; do
    tarvik --action=$action --kelm_client_cert="$c" --kelm_client_privkey="$k" \
      2>"$work/err"
    [ $? -eq 1 ] || fail "same file $row: $action did not fail"
    has_record "$work/err" ".* are one file; nothing was changed\.$" ||
      fail "same file $row: $action: no record: $(cat "$work/err")"
    [ "$(cat "$work/same/a/x")" = "only one" ] || fail "same file $row: $action changed it"
    [ -L "$work/same/link" ] || fail "same file $row: $action removed the link"
  done
done

# 5. A credential file's content never reaches a record.
new_home content
cat >"$work/secret.pem" <<'PEM'
-----BEGIN PRIVATE KEY-----
SECRETSECRETSECRETSECRETSECRETSECRETSECRETSECRET
-----END PRIVATE KEY-----
PEM
printf '%s\n' '-----BEGIN CERTIFICATE-----' 'SECRETSECRET' \
  '-----END CERTIFICATE-----' >"$work/bad.pem"
head -c 900000 /dev/urandom | base64 >"$work/junk.pem"
for file in secret.pem bad.pem junk.pem; do
  tarvik --action=verify --kelm_client_cert="$work/$file" 2>"$work/err"
  [ $? -eq 1 ] || fail "content $file: verify did not fail"
  grep -q SECRET "$work/err" && fail "content $file reached a record"
  [ "$(wc -l <"$work/err")" -lt 40 ] || fail "content $file: $(wc -l <"$work/err") lines of records"
  awk 'length($0) > 400 { bad = 1 } END { exit bad }' "$work/err" ||
    fail "content $file: a record longer than 400 characters"
done
tarvik --action=verify --kelm_client_cert="$work/bad.pem" 2>"$work/err"
has_record "$work/err" "Error reading certificate in GetSignatureLen\. cert_pem=\[67 bytes, first PEM label CERTIFICATE\]$" ||
  fail "no summary of the unreadable certificate: $(cat "$work/err")"

# 6. Credential paths must be regular files: nothing blocks, nothing that is
# not a file is removed.
new_home special
before=$(state "$cert" "$key")
mkfifo "$work/fifo"
mkdir -p "$work/full" && printf x >"$work/full/x"
special_paths=("$work/fifo" "$work/full")
if mknod "$work/device" c 1 3 2>/dev/null; then
  special_paths+=("$work/device")
fi
for path in "${special_paths[@]}"; do
  timeout 10 "$tarvik_binary" --action=verify --kelm_client_cert="$path" 2>"$work/err"
  status=$?
  [ "$status" -eq 1 ] || fail "verify of $path: status $status"
  has_record "$work/err" "ReadCredentialFile: $path is not a regular file\.$" ||
    fail "verify of $path: no record: $(cat "$work/err")"
  timeout 10 "$tarvik_binary" --action=verify --kelm_client_privkey="$path" 2>"$work/err"
  [ $? -eq 1 ] || fail "verify with key $path did not fail"
  for action in create delete; do
    tarvik --action=$action --kelm_client_privkey="$path" 2>"$work/err"
    [ $? -eq 1 ] || fail "$action with key $path did not fail"
    has_record "$work/err" "IsReplaceablePath: $path is .*; it is left as it is\.$" ||
      fail "$action with key $path: no record: $(cat "$work/err")"
    [ -e "$path" ] || fail "$action removed $path"
    [ "$(state "$cert")" = "$(echo "$before" | head -1)" ] ||
      fail "$action with key $path changed the certificate"
  done
done
[ -p "$work/fifo" ] || fail "the FIFO is gone"

# 7. Size bounds: checked before anything is read.
new_home size
head -c $((64 * 1024 + 1)) /dev/zero >"$work/big.key"
head -c $((1024 * 1024 + 1)) /dev/zero >"$work/big.crt"
tarvik --action=verify --kelm_client_privkey="$work/big.key" 2>"$work/err"
[ $? -eq 1 ] || fail "an oversized key was accepted"
has_record "$work/err" "ReadCredentialFile: $work/big.key holds 65537 bytes, more than the 65536 allowed\.$" ||
  fail "oversized key: no record: $(cat "$work/err")"
tarvik --action=verify --kelm_client_cert="$work/big.crt" 2>"$work/err"
has_record "$work/err" "ReadCredentialFile: $work/big.crt holds 1048577 bytes, more than the 1048576 allowed\.$" ||
  fail "oversized certificate: no record: $(cat "$work/err")"

# 8. Leftover temporary files go at the start of every writing run; other
# files stay.
new_home stale
for action in create delete ensure; do
  printf 'old chain' >"$certs/.client.crt.tarvik-Ab12Cd"
  printf 'old key' >"$certs/.client.key.bin.tarvik-99zzYY"
  printf 'mine' >"$certs/.client.key.bin.keep"
  tarvik --action=$action 2>"$work/err" || fail "$action with leftovers failed"
  [ -z "$(temporaries "$certs")" ] || fail "$action left $(temporaries "$certs")"
  [ -f "$certs/.client.key.bin.keep" ] || fail "$action removed a file of another name"
  has_record "$work/err" "RemoveLeftoverTemporaryFiles: removed $certs/\.client\.key\.bin\.tarvik-99zzYY, left by an interrupted run\.$" ||
    fail "$action: no record of the removed leftover"
done

# 9. Every failure says why: the path and the system's reason.
new_home why
mkdir -p "$work/why/cert" && printf x >"$work/why/cert/x"
tarvik --action=delete --kelm_client_cert="$work/why/cert" 2>"$work/err"
[ $? -eq 1 ] || fail "delete of a full folder did not fail"
has_record "$work/err" "IsReplaceablePath: $work/why/cert is a folder that is not empty; it is left as it is\.$" ||
  fail "delete of a full folder: no record"
long=$work/why/$(printf 'n%.0s' $(seq 300))
for action in delete create; do
  tarvik --action=$action --kelm_client_cert="$long" 2>"$work/err"
  [ $? -eq 1 ] || fail "$action with a name too long did not fail"
  has_record "$work/err" "${action^}: the certificate file $long has a name longer than 240 bytes, too long for a temporary file beside it; nothing was changed\.$" ||
    fail "$action with a name too long: no record: $(cat "$work/err")"
done
printf 'file' >"$work/why/blocker"
tarvik --action=create --kelm_client_cert="$work/why/blocker/c.pem" 2>"$work/err"
[ $? -eq 1 ] || fail "create below a file did not fail"
has_record "$work/err" "Create: the certificate file $work/why/blocker/c.pem has a file on its way where a folder should be; nothing was changed\.$" ||
  fail "create below a file: no record: $(cat "$work/err")"
has_record "$work/err" "Tarvik: create failed\.$" || fail "create below a file: no closing record"
tarvik --action=create --kelm_client_privkey="$work/why/blocker/k.bin" 2>"$work/err"
[ $? -eq 1 ] || fail "create with a key below a file did not fail"
has_record "$work/err" "Create: the key file $work/why/blocker/k.bin has a file on its way where a folder should be; nothing was changed\.$" ||
  fail "create with a key below a file: no record: $(cat "$work/err")"
tarvik --action=verify 2>/dev/null || fail "the refused runs broke the pair"

# 10. Kills at random moments of create: the pair is always the old one,
# the new one or no pair; never a torn file or a mixed pair. The next run
# leaves no temporary file and the pair verifies.
new_home kill
for round in $(seq 40); do
  old=$(state "$cert" "$key")
  "$tarvik_binary" --action=create 2>/dev/null &
  pid=$!
  sleep "0.$(printf '%03d' $((RANDOM % 400)))"
  kill -9 $pid 2>/dev/null
  wait $pid 2>/dev/null
  now=$(state "$cert" "$key")
  cert_now=$(echo "$now" | sed -n 1p)
  key_now=$(echo "$now" | sed -n 2p)
  if [ "$now" != "$old" ] && [ "$cert_now" != - ] && [ "$key_now" != - ]; then
    # Both files, and a new pair: it must verify.
    tarvik --action=verify 2>"$work/err" ||
      fail "kill $round: a mixed or torn pair: $(grep '\] ' "$work/err" | tail -2)"
  fi
  if [ "$cert_now" != - ]; then
    openssl crl2pkcs7 -nocrl -certfile "$cert" >/dev/null 2>&1 ||
      fail "kill $round: a torn certificate file"
  fi
  tarvik --action=ensure 2>"$work/err" || fail "kill $round: ensure afterwards failed"
  # An ensure that made a pair held the writers' lock and removed what the
  # kill left; one that found a working pair only read.
  if has_record "$work/err" "GetSSID: value="; then
    [ -z "$(temporaries "$certs")" ] || fail "kill $round: left $(temporaries "$certs")"
  fi
  tarvik --action=verify 2>/dev/null || fail "kill $round: no working pair afterwards"
done
tarvik --action=create 2>"$work/err" || fail "create after the kills failed"
[ -z "$(temporaries "$certs")" ] || fail "create after the kills left $(temporaries "$certs")"

# 11-14: ensure. Its slow case runs beside the others: ensure's verify step
# cannot have the shared lock while a writer holds it, and makes nothing.
new_home ensure_lock
ensure_lock_cert=$cert ensure_lock_key=$key
ensure_lock_before=$(state "$cert" "$key")
hold_lock -x "$certs/.tarvik.lock" 45
background+=($!)
sleep 0.5
(tarvik --action=ensure >/dev/null 2>"$work/ensure_lock_err"
 echo $? >"$work/ensure_lock_status") &
ensure_lock_run=$!
ensure_failed() { # <case> <record>: status 1, the record, the pair as it was
  [ "$status" -eq 1 ] || fail "ensure, $1: status $status"
  has_record "$work/err" "$2" || fail "ensure, $1: no record: $(cat "$work/err")"
  grep -q "^E.*\] $2" "$work/err" || fail "ensure, $1: the record is not an ERROR"
  has_record "$work/err" "GetSSID: value=" && fail "ensure, $1: made a new pair"
  [ "$(state "$cert" "$key")" = "$before" ] || fail "ensure, $1: the pair changed"
  [ -z "$(temporaries "$certs")" ] || fail "ensure, $1: left $(temporaries "$certs")"
}
unreadable_record="Ensure: a credential file could not be read; no new credentials are made\.$"

# 11. Ensure makes a new pair only when it looked and found the credentials
# missing or invalid. What it could not read, a new pair would not mend: it
# fails, says so, and changes nothing.
new_home ensure_refuse
before=$(state "$cert" "$key")
mkfifo "$work/ensure_fifo"
mkdir -p "$work/ensure_folder"
{ cat "$cert"; head -c $((1024 * 1024)) /dev/zero | tr '\0' '\n'; } >"$work/ensure_big.crt"
big_before=$(state "$work/ensure_big.crt")
# case | switch
ensure_refusals=(
  "FIFO at the chain path|--kelm_client_cert_chain=$work/ensure_fifo"
  "folder at the chain path|--kelm_client_cert_chain=$work/ensure_folder"
  "named chain file missing|--kelm_client_cert_chain=$work/no_chain.pem"
  "certificate over its bound|--kelm_client_cert=$work/ensure_big.crt"
)
for row in "${ensure_refusals[@]}"; do
  IFS='|' read -r name switch <<<"$row"
  timeout 10 "$tarvik_binary" --action=ensure "$switch" 2>"$work/err"
  status=$?
  ensure_failed "$name" "$unreadable_record"
done
[ "$(state "$work/ensure_big.crt")" = "$big_before" ] || fail "ensure changed the oversized certificate"
[ -p "$work/ensure_fifo" ] || fail "ensure removed the FIFO"
# A missing certificate file would be made, but the named chain file, which
# no action writes, could not be read afterwards either.
tarvik --action=ensure --kelm_client_cert="$work/no.crt" \
  --kelm_client_cert_chain="$work/no_chain.pem" 2>"$work/err"
status=$?
ensure_failed "certificate and named chain file missing" \
  "Ensure: the certificate chain file could not be read; no new credentials are made\.$"
[ -e "$work/no.crt" ] && fail "ensure wrote a certificate beside a missing chain file"
tarvik --action=verify 2>/dev/null || fail "the pair no longer verifies after the refused ensures"

# What a new pair mends, ensure mends: the new pair verifies.
other=$work/ensure_refuse/other.crt
tarvik --action=create --kelm_client_cert="$other" \
  --kelm_client_privkey="$work/ensure_refuse/other.key" 2>/dev/null || fail "second create failed"
# case | how the pair is broken
ensure_mends=(
  "missing key|rm -f \"\$key\""
  "unparsable certificate|printf 'no certificate here\n' >\"\$cert\""
  "chain not the model's|cat \"\$other\" >>\"\$cert\""
)
for row in "${ensure_mends[@]}"; do
  IFS='|' read -r name break_pair <<<"$row"
  tarvik --action=create 2>/dev/null || fail "ensure mends $name: create failed"
  eval "$break_pair"
  broken=$(state "$cert" "$key")
  tarvik --action=ensure 2>"$work/err" || fail "ensure mends $name: failed: $(cat "$work/err")"
  has_record "$work/err" "GetSSID: value=" || fail "ensure mends $name: no new pair"
  [ "$(state "$cert" "$key")" != "$broken" ] || fail "ensure mends $name: the pair did not change"
  tarvik --action=verify 2>"$work/err" || fail "ensure mends $name: the new pair does not verify"
done

# 12. Two ensures at once on a fresh home make one pair: the second verifies
# again under the writers' lock and finds the first one's pair.
for round in $(seq 10); do
  export HOME=$work/ensure_twice_$round
  mkdir -p "$HOME"
  export KELM_AUTH_DEV_CALL_LOG=$work/ensure_twice_calls_$round
  tarvik --action=ensure 2>"$work/twice_a" &
  a=$!
  tarvik --action=ensure 2>"$work/twice_b" &
  b=$!
  wait $a || fail "two ensures $round: the first failed: $(cat "$work/twice_a")"
  wait $b || fail "two ensures $round: the second failed: $(cat "$work/twice_b")"
  generated=$(grep -c KelmAuth_GenerateDeviceKeyAndCert "$KELM_AUTH_DEV_CALL_LOG")
  [ "$generated" = 1 ] || fail "two ensures $round: $generated pairs generated"
  unset KELM_AUTH_DEV_CALL_LOG
  tarvik --action=verify 2>/dev/null || fail "two ensures $round: the pair does not verify"
done

# 13. Runs of a user who may not write or read the pair. Root ignores
# permissions, so as root the runs are nobody's; the tool and the library
# it loads through its run path must then be reachable by nobody, or are
# copied where they are.
setup_runner
runner_tarvik() { as_runner timeout 60 "$runner_tool" "$@"; }
mkdir -m 755 "$work/runner"
runner_pair() { # <folder>: a good pair there, with no lock file
  mkdir -m 755 "$1"
  cert=$1/client.crt key=$1/client.key.bin certs=$1
  tarvik --action=create --kelm_client_cert="$cert" --kelm_client_privkey="$key" \
    2>"$work/err" || fail "create in $1: $(cat "$work/err")"
  rm -f "$1/.tarvik.lock"
  before=$(state "$cert" "$key")
}
# A pair the runner cannot read, in a folder it may write: replacing it
# would throw away a pair that works for its owner.
runner_pair "$work/runner/unreadable"
chmod 777 "$certs"
chmod 000 "$cert" "$key"
runner_tarvik --action=ensure --kelm_client_cert="$cert" --kelm_client_privkey="$key" \
  2>"$work/err"
status=$?
chmod 644 "$cert" "$key"
ensure_failed "a pair the runner cannot read" "$unreadable_record"
# 14. A working pair in a folder the runner may read but not write, with no
# lock file: ensure succeeds as verify does, and changes nothing.
runner_pair "$work/runner/read_only"
chmod 555 "$certs"
for action in verify ensure; do
  runner_tarvik --action=$action --kelm_client_cert="$cert" \
    --kelm_client_privkey="$key" 2>"$work/err" ||
    fail "$action in a folder the runner cannot write: $(cat "$work/err")"
  [ "$(state "$cert" "$key")" = "$before" ] || fail "$action in a read-only folder changed the pair"
  [ -z "$(ls -A "$certs" | grep -v '^client\.')" ] || fail "$action wrote into a read-only folder: $(ls -A "$certs")"
done
chmod 755 "$certs"
# The same as root on a read-only mount, where mounting is permitted.
if [ "$(id -u)" -eq 0 ]; then
  runner_pair "$work/runner/mount_source"
  mount_point=$work/runner/mount
  mkdir -p "$mount_point"
  if mount --bind "$certs" "$mount_point" 2>/dev/null; then
    trap 'umount "$mount_point" 2>/dev/null; cleanup' EXIT
    if mount -o remount,ro,bind "$mount_point" 2>"$work/err"; then
      cert=$mount_point/client.crt key=$mount_point/client.key.bin
      tarvik --action=ensure --kelm_client_cert="$cert" --kelm_client_privkey="$key" \
        2>"$work/err" || fail "ensure on a read-only mount: $(cat "$work/err")"
      [ "$(state "$cert" "$key")" = "$before" ] || fail "ensure on a read-only mount changed the pair"
      [ ! -e "$mount_point/.tarvik.lock" ] || fail "ensure on a read-only mount made a lock file"
    else
      echo "SKIP: ensure on a read-only mount: remounting read-only is not permitted here: $(cat "$work/err")"
    fi
    umount "$mount_point" || fail "could not unmount $mount_point"
    trap cleanup EXIT
  else
    echo "SKIP: ensure on a read-only mount: mounting is not permitted here"
  fi
fi

# The slow case of ensure.
wait $ensure_lock_run
status=$(cat "$work/ensure_lock_status")
cert=$ensure_lock_cert key=$ensure_lock_key before=$ensure_lock_before
certs=$(dirname "$key")
cp "$work/ensure_lock_err" "$work/err"
ensure_failed "beside a held lock" "Ensure: the credential lock could not be had; no new credentials are made\.$"
has_record "$work/err" "CredentialLock: another tarvik run holds $certs/\.tarvik\.lock; gave up after 30 seconds\.$" ||
  fail "ensure beside a held lock: no lock record: $(cat "$work/err")"

# 15. One file under two spellings is refused where its folder does not
# exist yet too, and so is a credential path that names the lock file;
# nothing is made.
spell=$work/spell
mkdir -p "$spell"
# A link to a folder that is not there: nothing is made through it, so a
# writer refuses it and delete has nothing to remove.
ln -s real "$spell/lnk"
for action in create ensure; do
  (cd "$spell" && tarvik --action=$action --kelm_client_cert=lnk/x \
    --kelm_client_privkey=real/x 2>"$work/err")
  [ $? -eq 1 ] || fail "dangling folder link: $action did not fail"
  has_record "$work/err" "${action^}: the certificate file lnk/x leads through a symbolic link to nothing; nothing was changed\.$" ||
    fail "dangling folder link: $action: no record: $(cat "$work/err")"
  [ "$(ls -A "$spell")" = lnk ] || fail "dangling folder link: $action made $(ls -A "$spell")"
done
(cd "$spell" && tarvik --action=delete --kelm_client_cert=lnk/x \
  --kelm_client_privkey=real/x 2>"$work/err") ||
  fail "dangling folder link: delete failed: $(cat "$work/err")"
[ "$(ls -A "$spell")" = lnk ] || fail "dangling folder link: delete made $(ls -A "$spell")"
# certificate | key | record
spell_cases=(
  "N/x|N/./x|the certificate file N/x and the key file N/\./x are one file"
  "N/x|N//x|the certificate file N/x and the key file N//x are one file"
  "$spell/N/x|$spell/N/./x|the certificate file $spell/N/x and the key file $spell/N/\./x are one file"
  "N/.tarvik.lock|N/./x|the certificate file N/\.tarvik\.lock is the lock file N/\./\.tarvik\.lock"
  "N/x|N/.tarvik.lock|the key file N/\.tarvik\.lock is the lock file N/\.tarvik\.lock"
)
for row in "${spell_cases[@]}"; do
  IFS='|' read -r c k record <<<"$row"
  for action in create ensure delete; do
    (cd "$spell" && tarvik --action=$action --kelm_client_cert="$c" \
      --kelm_client_privkey="$k" 2>"$work/err")
    [ $? -eq 1 ] || fail "spelling $row: $action did not fail"
    has_record "$work/err" "${action^}: $record; nothing was changed\.$" ||
      fail "spelling $row: $action: no record: $(cat "$work/err")"
    [ "$(ls -A "$spell")" = lnk ] || fail "spelling $row: $action made $(ls -A "$spell")"
  done
done

# 16. A path with a ".." component (as the file-path library counts them:
# "..." and ".. " too), which the reader never reads, is refused by every
# action, whether a switch or the environment names it, before it takes a
# lock, reads a file or calls the platform library.
new_home dots
mkdir -p "$certs/x" "$certs/y"
before=$(state "$cert" "$key")
# file | variable or switch | path
dots_cases=(
  "certificate|--kelm_client_cert|$certs/../certs/client.crt"
  "key|--kelm_client_privkey|$certs/new/../client.key.bin"
  "key|--kelm_client_privkey|$certs/x/../y/client.key.bin"
  "chain|--kelm_client_cert_chain|$work/dots/../chain.pem"
  "certificate|KELM_CLIENT_CERT|$certs/../certs/client.crt"
  "chain|KELM_CLIENT_CERT_CHAIN|$work/dots/../chain.pem"
  "certificate|--kelm_client_cert|$certs/.../client.crt"
  "key|KELM_CLIENT_PRIVKEY|$certs/.. /client.key.bin"
)
for row in "${dots_cases[@]}"; do
  IFS='|' read -r file how path <<<"$row"
  for action in create ensure delete verify; do
    rm -f "$work/dots_calls"
    if [ "${how#--}" != "$how" ]; then
      KELM_AUTH_DEV_CALL_LOG=$work/dots_calls tarvik --action=$action "$how=$path" 2>"$work/err"
    else
      env "$how=$path" KELM_AUTH_DEV_CALL_LOG="$work/dots_calls" timeout 60 \
        "$tarvik_binary" --action=$action 2>"$work/err"
    fi
    [ $? -eq 1 ] || fail "dots $row: $action did not fail"
    has_record "$work/err" "${action^}: the $file file $path has a \"\.\.\" component, which is never read; nothing was changed\.$" ||
      fail "dots $row: $action: no record: $(cat "$work/err")"
    [ "$(grep -c '\] ' "$work/err")" -eq 5 ] ||
      fail "dots $row: $action: more than the refusal between start and end: $(cat "$work/err")"
    [ -e "$work/dots_calls" ] && fail "dots $row: $action called the platform library"
    [ "$(state "$cert" "$key")" = "$before" ] || fail "dots $row: $action changed the pair"
    [ -z "$(temporaries "$certs")" ] || fail "dots $row: $action left $(temporaries "$certs")"
    [ -e "$certs/new" ] && fail "dots $row: $action made a folder"
    [ -n "$(ls -A "$certs/y")" ] && fail "dots $row: $action made $(ls -A "$certs/y")"
  done
done
tarvik --action=verify 2>/dev/null || fail "the refused runs broke the pair"

# 17. In sticky folders, a user who may not replace another user's file
# keeps the old pair whole: a key that is not the runner's stops create
# before anything changed, and a certificate that is not the runner's
# brings the old key back, before either new file is in place. Root may replace anything, so this runs as
# nobody.
if [ "$(id -u)" -ne 0 ]; then
  echo "SKIP: the sticky-folder cases need root, to give the files to two users" >&2
else
  sticky=$work/sticky
  mkdir -m 1777 "$sticky"
  s_cert=$sticky/client.crt
  s_key=$sticky/client.key.bin
  tarvik --action=create --kelm_client_cert="$s_cert" \
    --kelm_client_privkey="$s_key" 2>"$work/err" || fail "sticky: create: $(cat "$work/err")"
  # owner of the certificate | owner of the key | record
  sticky_cases=(
    "root|nobody|AsideFile: cannot rename $s_cert to $sticky/\.client\.crt\.tarvik-[[:alnum:]]{6}: Operation not permitted"
    "nobody|root|AsideFile: cannot rename $s_key to $sticky/\.client\.key\.bin\.tarvik-[[:alnum:]]{6}: Operation not permitted"
  )
  for row in "${sticky_cases[@]}"; do
    IFS='|' read -r cert_owner key_owner record <<<"$row"
    chown "$cert_owner" "$s_cert"
    chown "$key_owner" "$s_key"
    before=$(state "$s_cert" "$s_key")
    for action in create ensure; do
      as_runner env HOME="$sticky" KELM_AUTH_DEV_SIGN=fail timeout 60 \
        "$runner_tool" --action=$action --kelm_client_cert="$s_cert" \
        --kelm_client_privkey="$s_key" 2>"$work/err"
      status=$?
      [ $status -eq 1 ] || fail "sticky $cert_owner/$key_owner: $action: status $status: $(cat "$work/err")"
      grep -Eq "\] $record$" "$work/err" ||
        fail "sticky $cert_owner/$key_owner: $action: no record: $(cat "$work/err")"
      [ "$(state "$s_cert" "$s_key")" = "$before" ] ||
        fail "sticky $cert_owner/$key_owner: $action did not keep the old pair"
      [ -z "$(temporaries "$sticky")" ] ||
        fail "sticky $cert_owner/$key_owner: $action left $(temporaries "$sticky")"
      tarvik --action=verify --kelm_client_cert="$s_cert" \
        --kelm_client_privkey="$s_key" 2>/dev/null ||
        fail "sticky $cert_owner/$key_owner: $action: the old pair does not verify"
    done
  done
  # A delete that cannot move the key changes nothing, an empty folder at
  # the certificate's path included.
  chown root "$s_key"
  open_folder=$work/open
  mkdir -m 777 "$open_folder" "$open_folder/c.crt"
  for action in delete create ensure; do
    as_runner env HOME="$sticky" KELM_AUTH_DEV_SIGN=fail timeout 60 \
      "$runner_tool" --action=$action --kelm_client_cert="$open_folder/c.crt" \
      --kelm_client_privkey="$s_key" 2>"$work/err"
    status=$?
    [ $status -eq 1 ] || fail "sticky folder at the certificate: $action: status $status: $(cat "$work/err")"
    [ -d "$open_folder/c.crt" ] ||
      fail "sticky folder at the certificate: $action removed the empty folder"
    [ -z "$(temporaries "$open_folder")" ] ||
      fail "sticky folder at the certificate: $action left $(temporaries "$open_folder")"
  done
fi

# 18. A path never splits a record: every line of standard error is a
# record, and none starts with what followed a newline in a path.
forged='E0000 00:00:1.000000 1 forged.cc:1] forged record'
odd=$work/odd/one$'\n'two$'\n'$forged
mkdir -p "$odd/folder/x" "$odd/pair" "$odd/locked/.tarvik.lock"
printf 'file' >"$odd/blocker"
printf 'stale' >"$odd/pair/.k.tarvik-Ab12Cd"
shown=${odd//$'\n'/\\n}
# The action, the record that names the path, then the switches.
odd_case() {
  local action=$1 record=$2
  shift 2
  tarvik --action=$action "$@" 2>"$work/err"
  grep -Fq "] $record" "$work/err" ||
    fail "odd path: $action: no record: $record: $(cat "$work/err")"
  grep -Evq '^[IWEF][0-9]{4} [0-9]{2}:[0-9]{2}:[0-9]+\.[0-9]{6} +[0-9]+ [^ ]+:[0-9]+\] ' \
    "$work/err" && fail "odd path: $action: a line that is not a record: $(cat "$work/err")"
  grep -q "^E0000 00:00:1\.000000 1 forged" "$work/err" &&
    fail "odd path: $action: a forged record: $(cat "$work/err")"
}
odd_case verify "Couldn't load client certificate from file: $shown/missing.pem" \
  --kelm_client_cert="$odd/missing.pem"
odd_case verify "ReadCredentialFile: $shown/folder is not a regular file." \
  --kelm_client_privkey="$odd/folder"
odd_case delete "IsReplaceablePath: $shown/folder is a folder that is not empty; it is left as it is." \
  --kelm_client_cert="$odd/folder"
odd_case create "Create: the key file $shown/blocker/k has a file on its way where a folder should be; nothing was changed." \
  --kelm_client_privkey="$odd/blocker/k"
odd_case create "Create: the certificate file $shown/x and the key file $shown/./x are one file; nothing was changed." \
  --kelm_client_cert="$odd/x" --kelm_client_privkey="$odd/./x"
odd_case ensure "Ensure: the key file $shown/../k has a \"..\" component, which is never read; nothing was changed." \
  --kelm_client_privkey="$odd/../k"
odd_case create "CredentialLock: cannot open $shown/locked/.tarvik.lock: Is a directory" \
  --kelm_client_privkey="$odd/locked/k"
odd_case ensure "RemoveLeftoverTemporaryFiles: removed $shown/pair/.k.tarvik-Ab12Cd, left by an interrupted run." \
  --kelm_client_cert="$odd/pair/c" --kelm_client_privkey="$odd/pair/k"
# A folder to make whose own name holds the newline, where the runner may
# not make it (root may make anything: the run is nobody's then).
if [ "$(id -u)" -eq 0 ]; then
  mkdir -m 755 "$work/odd_ro"
  odd_name=n$'\n'$forged
  as_runner env HOME="$work/odd_ro" timeout 60 "$runner_tool" --action=create \
    --kelm_client_cert="$work/odd_ro/c" \
    --kelm_client_privkey="$work/odd_ro/$odd_name/k" 2>"$work/err"
  grep -Fq "] MakeFolder: cannot make the folder n\\n$forged for $work/odd_ro/n\\n$forged/k: Permission denied" "$work/err" ||
    fail "odd folder name: no record: $(cat "$work/err")"
  grep -q "^E0000 00:00:1\.000000 1 forged" "$work/err" &&
    fail "odd folder name: a forged record: $(cat "$work/err")"
fi

# 19. Ensure replaces a pair only for a fault of the pair. A model chain
# that cannot be had or parsed, a template without the placeholder, or a
# signing thread that cannot start is no such fault: ensure fails saying
# why, verifies once, never asks for the exclusive lock (a reader holds the
# shared one throughout) and changes nothing, whether the pair works or is
# missing.
new_home platform
before=$(state "$cert" "$key")
hold_lock -s "$certs/.tarvik.lock" 120
reader=$!
background+=($reader)
no_chain='Ensure: the platform library gave no model chain that could be parsed; no new credentials are made\.$'
# setting | verify's record | ensure's record
platform_cases=(
  "fail|Verify: no model cert chain available\.$|$no_chain"
  "empty|Verify: no model cert chain available\.$|$no_chain"
  "garbage|Verify: failed to parse model cert chain$|$no_chain"
  "with_key|Verify: failed to parse model cert chain$|$no_chain"
  "no_placeholder|Verify: the model template holds no BSSID placeholder\.$|Ensure: the platform library's model template holds no BSSID placeholder; no new credentials are made\.$"
)
for pair in working missing; do
  if [ $pair = missing ]; then
    mv "$cert" "$work/platform_cert" && mv "$key" "$work/platform_key"
    before=$(state "$cert" "$key")
  fi
  for row in "${platform_cases[@]}"; do
    IFS='|' read -r setting verify_record ensure_record <<<"$row"
    rm -f "$work/platform_calls"
    KELM_AUTH_DEV_MODEL_CHAIN=$setting KELM_AUTH_DEV_CALL_LOG=$work/platform_calls \
      tarvik --action=ensure 2>"$work/err"
    status=$?
    [ $status -eq 1 ] || fail "platform $pair $setting: status $status"
    has_record "$work/err" "$ensure_record" ||
      fail "platform $pair $setting: no ensure record: $(cat "$work/err")"
    if [ $pair = working ]; then
      [ "$(grep -Ec "\] $verify_record" "$work/err")" -eq 1 ] ||
        fail "platform $pair $setting: not one verify: $(cat "$work/err")"
    fi
    grep -q 'CredentialLock' "$work/err" && fail "platform $pair $setting: asked for the lock"
    grep -q 'KelmAuth_GenerateDeviceKeyAndCert' "$work/platform_calls" 2>/dev/null &&
      fail "platform $pair $setting: generated a key"
    [ "$(state "$cert" "$key")" = "$before" ] || fail "platform $pair $setting: the pair changed"
  done
done
kill "$reader" 2>/dev/null
mv "$work/platform_cert" "$cert" && mv "$work/platform_key" "$key"
tarvik --action=verify 2>/dev/null || fail "platform: the pair no longer verifies"
# The signing thread cannot start when the runner may have no more threads.
# The limit counts every process of the real user, so the run is given a
# user of its own, which runs nothing else (other tests run as nobody
# beside this one), and is allowed two: the main and signing threads.
if [ "$(id -u)" -ne 0 ]; then
  echo "SKIP: the thread-limit case needs root, to run as a user with no other processes" >&2
else
  lone_user=$((200000 + $$ % 100000))
  runner_pair "$work/runner/threads"
  chown -R "$lone_user" "$certs"
  before=$(state "$cert" "$key")
  for action in ensure verify; do
    # LeakSanitizer, in a sanitizer build, needs a thread of its own at exit,
    # which the limit may refuse.
    setpriv --reuid="$lone_user" --regid="$lone_user" --clear-groups \
      env ASAN_OPTIONS="${ASAN_OPTIONS:-}:detect_leaks=0" \
      prlimit --nproc=2 timeout 60 "$runner_tool" --action=$action \
      --kelm_client_cert="$cert" --kelm_client_privkey="$key" 2>"$work/err"
    status=$?
    [ $status -eq 1 ] || fail "thread limit: $action: status $status: $(cat "$work/err")"
    has_record "$work/err" "Verify: Failed to create signature: the thread \"Tarvik Aux Thread\" could not start\.$" ||
      fail "thread limit: $action: no verify record: $(cat "$work/err")"
    if [ $action = verify ]; then
      [ "$(grep '^E' "$work/err" | tail -n 1 | sed 's/^[^]]*\] //')" = 'Verify: Failed to create signature: the thread "Tarvik Aux Thread" could not start.' ] ||
        fail "thread limit: verify's last ERROR record is not the thread's: $(cat "$work/err")"
    fi
    if [ $action = ensure ]; then
      has_record "$work/err" "Ensure: the thread that tests the signature could not start; no new credentials are made\.$" ||
        fail "thread limit: no ensure record: $(cat "$work/err")"
      grep -q 'GetSSID' "$work/err" && fail "thread limit: ensure created"
    fi
    [ "$(state "$cert" "$key")" = "$before" ] || fail "thread limit: $action changed the pair"
  done
  setpriv --reuid="$lone_user" --regid="$lone_user" --clear-groups \
    timeout 60 "$runner_tool" --action=verify --kelm_client_cert="$cert" \
    --kelm_client_privkey="$key" 2>"$work/err" ||
    fail "thread limit: the pair does not verify without the limit: $(cat "$work/err")"
fi

# The slow cases' results.
wait $lock_run
[ "$(cat "$work/lock_status")" = 1 ] || fail "create beside a held lock: status $(cat "$work/lock_status")"
has_record "$work/lock_err" "CredentialLock: another tarvik run holds $(dirname "$lock_key")/\.tarvik\.lock; gave up after 30 seconds\.$" ||
  fail "create beside a held lock: no record: $(cat "$work/lock_err")"
[ "$(state "$lock_cert" "$lock_key")" = "$lock_before" ] || fail "create beside a held lock changed the pair"
wait $hang_run
[ "$(cat "$work/hang_status")" = 1 ] || fail "verify with a hung library: status $(cat "$work/hang_status")"
has_record "$work/hang_err" "Verify: no signature within 60 seconds; the platform library does not answer\.$" ||
  fail "verify with a hung library: no record: $(cat "$work/hang_err")"
has_record "$work/hang_err" "Tarvik: verify failed\.$" || fail "verify with a hung library: no closing record"
wait $hang_ensure_run
[ "$(cat "$work/hang_ensure_status")" = 1 ] || fail "ensure with a hung library: status $(cat "$work/hang_ensure_status")"
has_record "$work/hang_ensure_err" "Ensure: the platform library does not answer; no new credentials are made\.$" ||
  fail "ensure with a hung library: no record: $(cat "$work/hang_ensure_err")"
[ "$(state "$hang_cert" "$hang_key")" = "$hang_before" ] || fail "a hung verify changed the pair"
[ "$(state "$hang_ensure_cert" "$hang_ensure_key")" = "$hang_ensure_before" ] ||
  fail "a hung ensure changed the pair"
[ -s "$work/lock_out" ] || [ -s "$work/hang_out" ] && fail "a run wrote to standard output"

if [ "$failures" -ne 0 ]; then
  echo "$failures failure(s)" >&2
  exit 1
fi
echo "tarvik credential safety: all checks passed"
