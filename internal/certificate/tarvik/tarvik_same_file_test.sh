#!/usr/bin/env bash
# Shows that the certificate and the key are never one file, whatever the
# paths say (bind mounts, links that loop), that the cleanup of leftovers
# never takes a credential file of the run, and that a folder that cannot be
# flushed is found out before the old pair is touched. Each case compares
# the files' bytes before and after.
#   tarvik_same_file_test.sh <tarvik>
# The bind-mount cases run in a private mount namespace, where the script
# calls itself as
#   tarvik_same_file_test.sh <tarvik> --mount-cases <work folder>
set -uo pipefail
# Absolute, as some runs start in another folder.
tarvik_binary=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
source "$(dirname "$0")/testing/credential_test_lib.sh"
# Everything below a folder: names, link texts and the files' hashes.
tree_state() {
  (cd "$1" && find . -mindepth 1 | LC_ALL=C sort | while read -r entry; do
    if [ -L "$entry" ]; then
      echo "$entry -> $(readlink "$entry")"
    elif [ -d "$entry" ]; then
      echo "$entry/"
    else
      echo "$entry $(sha256sum <"$entry" | cut -c1-64)"
    fi
  done)
}
# <case> <record>: the run failed with the ERROR record and the closing one.
refused() {
  [ "$status" -eq 1 ] || fail "$1: status $status: $(cat "$work/err")"
  grep -q "^E.*\] $2" "$work/err" || fail "$1: no ERROR record: $(cat "$work/err")"
  has_record "$work/err" "Tarvik: $action failed\.$" || fail "$1: no closing record"
}

# 1. Two folders that are one through a bind mount: the certificate and the
# key under the same name in both are one file, the folder below there or
# not, the files there or not. Run in a private mount namespace.
if [ "${2:-}" = --mount-cases ]; then
  work=$3
  bind=$work/bind
  mkdir -p "$bind/A" "$bind/B" || exit 1
  if ! mount --bind "$bind/A" "$bind/B" 2>"$work/err"; then
    echo "SKIP: the bind-mount cases: mounting is not permitted here: $(cat "$work/err")"
    exit 0
  fi
  printf 'only one' >"$bind/A/existing"
  # certificate | key
  mount_cases=(
    "A/N/x|B/N/x"
    "A/x|B/x"
    "A/N/./x|B//N/x"
    "B/N/x|A/N/x"
    "A/existing|B/existing"
  )
  for row in "${mount_cases[@]}"; do
    IFS='|' read -r c k <<<"$row"
    for action in create ensure delete; do
      before=$(tree_state "$bind/A")
      tarvik --action=$action --kelm_client_cert="$bind/$c" \
        --kelm_client_privkey="$bind/$k" 2>"$work/err"
      status=$?
      refused "bind mount $row: $action" \
        "${action^}: the certificate file $bind/$c and the key file $bind/$k are one file; nothing was changed\.$"
      [ "$(tree_state "$bind/A")" = "$before" ] ||
        fail "bind mount $row: $action changed $(tree_state "$bind/A")"
    done
  done
  # Two names in the one folder are two files.
  tarvik --action=create --kelm_client_cert="$bind/A/pair.crt" \
    --kelm_client_privkey="$bind/B/pair.key" 2>"$work/err" ||
    fail "bind mount: a pair of two names: $(cat "$work/err")"
  tarvik --action=verify --kelm_client_cert="$bind/B/pair.crt" \
    --kelm_client_privkey="$bind/A/pair.key" 2>"$work/err" ||
    fail "bind mount: the pair of two names does not verify: $(cat "$work/err")"
  umount "$bind/B" || fail "could not unmount $bind/B"
  exit "$failures"
fi

work=$(mktemp -d) || { echo "FAIL: no temporary folder" >&2; exit 1; }
trap 'rm -rf "$work"' EXIT
export HOME=$work/home
mkdir -p "$HOME" || { echo "FAIL: cannot make $HOME" >&2; exit 1; }

if unshare -m --propagation private true 2>"$work/err"; then
  unshare -m --propagation private "$0" "$tarvik_binary" --mount-cases "$work"
  mount_failures=$?
  failures=$((failures + mount_failures))
else
  echo "SKIP: the bind-mount cases: no private mount namespace here: $(cat "$work/err")"
fi

# 2. A link that loops through itself at the certificate's last name, and
# the key that reaches the same entry through a folder link: one file. A
# path whose links cannot be followed may be any file: refused too.
loop=$work/loop
mkdir -p "$loop/certs"
ln -s client.crt/x "$loop/certs/client.crt"
ln -s certs "$loop/alias"
ln -s self "$loop/self"
# certificate | key | record
loop_cases=(
  "certs/client.crt|alias/client.crt|the certificate file certs/client.crt and the key file alias/client.crt are one file"
  "alias/./client.crt|$loop/certs/client.crt|the certificate file alias/\./client\.crt and the key file $loop/certs/client\.crt are one file"
  "self/client.crt|certs/client.key|the certificate file self/client\.crt has a folder that cannot be found out: Too many levels of symbolic links"
  "certs/client.key|certs/client.crt/k|the key file certs/client\.crt/k has a folder that cannot be found out: Too many levels of symbolic links"
)
for row in "${loop_cases[@]}"; do
  IFS='|' read -r c k record <<<"$row"
  for action in create ensure delete; do
    before=$(tree_state "$loop")
    (cd "$loop" && tarvik --action=$action --kelm_client_cert="$c" \
      --kelm_client_privkey="$k" 2>"$work/err")
    status=$?
    refused "loop $c $k: $action" "${action^}: $record; nothing was changed\.$"
    [ "$(tree_state "$loop")" = "$before" ] ||
      fail "loop $c $k: $action changed $(tree_state "$loop")"
  done
done

# 3. A key whose name is a leftover's name beside the certificate is no
# leftover: a create or ensure that fails keeps the pair, whatever the
# spelling of the key, and changes nothing else either (a real leftover
# stays), while one that succeeds removes the real leftover only.
clean=$work/clean
mkdir -p "$clean/certs"
ln -s certs "$clean/alias"
clean_cert=$clean/certs/client.crt
clean_key=$clean/certs/.client.crt.tarvik-abc123
tarvik --action=create --kelm_client_cert="$clean_cert" \
  --kelm_client_privkey="$clean_key" 2>"$work/err" ||
  fail "leftover-named key: create: $(cat "$work/err")"
for key_spelling in certs/.client.crt.tarvik-abc123 \
  alias/.client.crt.tarvik-abc123 "$clean/certs/./.client.crt.tarvik-abc123"; do
  for action in create ensure; do
    printf 'stale' >"$clean/certs/.client.crt.tarvik-Zz9999"
    before=$(state "$clean_cert" "$clean_key")
    (cd "$clean" && KELM_AUTH_DEV_GENERATE=fail KELM_AUTH_DEV_SIGN=fail \
      tarvik --action=$action --kelm_client_cert=certs/client.crt \
      --kelm_client_privkey="$key_spelling" 2>"$work/err")
    status=$?
    refused "leftover-named key $key_spelling: $action" \
      "Create: Failed to create key and cert$"
    [ "$(state "$clean_cert" "$clean_key")" = "$before" ] ||
      fail "leftover-named key $key_spelling: $action did not keep the pair"
    [ -e "$clean/certs/.client.crt.tarvik-Zz9999" ] ||
      fail "leftover-named key $key_spelling: $action that failed removed a leftover"
    tarvik --action=verify --kelm_client_cert="$clean_cert" \
      --kelm_client_privkey="$clean_key" 2>"$work/err" ||
      fail "leftover-named key $key_spelling: $action: the pair does not verify"
    (cd "$clean" && tarvik --action=create --kelm_client_cert=certs/client.crt \
      --kelm_client_privkey="$key_spelling" 2>"$work/err") ||
      fail "leftover-named key $key_spelling: create: $(cat "$work/err")"
    [ -e "$clean/certs/.client.crt.tarvik-Zz9999" ] &&
      fail "leftover-named key $key_spelling: a create kept the real leftover"
    tarvik --action=verify --kelm_client_cert="$clean_cert" \
      --kelm_client_privkey="$clean_key" 2>"$work/err" ||
      fail "leftover-named key $key_spelling: create: the pair does not verify"
  done
done

# A chain file of such a name stays through every writing action.
chain_dir=$work/chain
mkdir -p "$chain_dir"
ln -s "$chain_dir" "$work/chain_alias"
chain=$chain_dir/.client.crt.tarvik-abc123
printf '# the model chain is in the certificate file\n' >"$chain"
chain_before=$(state "$chain")
# how the chain is named
chain_names=(
  "--kelm_client_cert_chain=$chain"
  "KELM_CLIENT_CERT_CHAIN=$work/chain_alias/.client.crt.tarvik-abc123"
)
for how in "${chain_names[@]}"; do
  for action in ensure create delete; do
    printf 'stale' >"$chain_dir/.client.crt.tarvik-Zz9999"
    if [ "${how#--}" != "$how" ]; then
      tarvik --action=$action --kelm_client_cert="$chain_dir/client.crt" \
        --kelm_client_privkey="$chain_dir/client.key" "$how" 2>"$work/err"
    else
      env "$how" timeout 60 "$tarvik_binary" --action=$action \
        --kelm_client_cert="$chain_dir/client.crt" \
        --kelm_client_privkey="$chain_dir/client.key" 2>"$work/err"
    fi
    status=$?
    [ $status -eq 0 ] || fail "chain ${how%%=*}: $action: status $status: $(cat "$work/err")"
    [ "$(state "$chain")" = "$chain_before" ] ||
      fail "chain ${how%%=*}: $action did not keep the chain file"
    [ -e "$chain_dir/.client.crt.tarvik-Zz9999" ] &&
      fail "chain ${how%%=*}: $action kept the real leftover"
    if [ $action != delete ]; then
      tarvik --action=verify --kelm_client_cert="$chain_dir/client.crt" \
        --kelm_client_privkey="$chain_dir/client.key" \
        --kelm_client_cert_chain="$chain" 2>"$work/err" ||
        fail "chain ${how%%=*}: $action: the pair does not verify: $(cat "$work/err")"
    fi
  done
done

# 4. A folder that cannot be flushed (written and searched, not read) is
# found out before anything changes: create and ensure fail saying why, and
# the old pair stays. Root may open any folder, so the runs are nobody's;
# the tool and the library it loads through its run path must then be
# reachable by nobody, or are copied where they are.
setup_runner
flush=$work/flush
mkdir -m 755 "$flush"
flush_certs=$flush/certs
mkdir -m 755 "$flush_certs"
flush_cert=$flush_certs/client.crt
flush_key=$flush_certs/client.key.bin
[ "$(id -u)" -eq 0 ] && chown nobody "$flush_certs"
tarvik --action=create --kelm_client_cert="$flush_cert" \
  --kelm_client_privkey="$flush_key" 2>"$work/err" ||
  fail "flush: create: $(cat "$work/err")"
for action in create ensure; do
  before=$(state "$flush_cert" "$flush_key")
  chmod 333 "$flush_certs"
  as_runner env HOME="$flush" KELM_AUTH_DEV_SIGN=fail timeout 60 \
    "$runner_tool" --action=$action --kelm_client_cert="$flush_cert" \
    --kelm_client_privkey="$flush_key" 2>"$work/err"
  status=$?
  chmod 755 "$flush_certs"
  refused "flush: $action" \
    "MakeFolder: cannot open the folder of $flush_key: Permission denied$"
  [ "$(state "$flush_cert" "$flush_key")" = "$before" ] ||
    fail "flush: $action changed the pair"
  [ -z "$(temporaries "$flush_certs")" ] || fail "flush: $action left $(temporaries "$flush_certs")"
done

# 5. Paths that the second rename could not follow: a trailing slash, a
# path through the other's entry or its own, a chain reached through one of
# them, the chain itself. Every writer refuses them before anything is
# touched; the tree stays byte for byte.
route=$work/route
mkdir -p "$route/p" "$route/D"
tarvik --action=create --kelm_client_cert="$route/p/c.crt" \
  --kelm_client_privkey="$route/p/k.bin" 2>"$work/err" ||
  fail "route: create: $(cat "$work/err")"
printf 'old key' >"$route/D/k"
printf '# the model chain is in the certificate file\n' >"$route/D/chain.pem"
ln -s D "$route/L"
ln -s . "$route/D/self"
# A chain reached through a link at its end that runs through L.
ln -s L/chain.pem "$route/chain_link"
# certificate | key | chain | record
route_cases=(
  "p/c.crt|p/keys/||the key file p/keys/ does not end in a file name"
  "p/c.crt/|p/k.bin||the certificate file p/c\.crt/ does not end in a file name"
  "p/c.crt|p/.||the key file p/\. does not end in a file name"
  "L|L/k||the key file L/k is reached through the certificate file L, which this run replaces"
  "L/c|L||the certificate file L/c is reached through the key file L, which this run replaces"
  "D/self/self|p/k.bin||the certificate file D/self/self is reached through its own folder entry, which this run replaces"
  "N|N/k||the key file N/k is reached through the certificate file N, which this run replaces"
  "p/c.crt|L|L/chain.pem|the certificate chain file L/chain\.pem is reached through the key file L, which this run replaces"
  "L|p/k.bin|chain_link|the certificate chain file chain_link is reached through the certificate file L, which this run replaces"
  "p/c.crt|p/k.bin|p//c.crt|the certificate file p/c\.crt is the certificate chain file p//c\.crt, which tarvik only reads"
  "/proc/self/cwd/p/c.crt|p/c.crt||the certificate file /proc/self/cwd/p/c\.crt and the key file p/c\.crt are one file"
)
for row in "${route_cases[@]}"; do
  IFS='|' read -r c k chain record <<<"$row"
  for action in create ensure delete; do
    before=$(tree_state "$route")
    (cd "$route" && tarvik --action=$action --kelm_client_cert="$c" \
      --kelm_client_privkey="$k" ${chain:+--kelm_client_cert_chain="$chain"} \
      2>"$work/err")
    status=$?
    refused "route $row: $action" "${action^}: $record; nothing was changed\.$"
    [ "$(tree_state "$route")" = "$before" ] ||
      fail "route $row: $action changed $(tree_state "$route")"
  done
done
tarvik --action=verify --kelm_client_cert="$route/p/c.crt" \
  --kelm_client_privkey="$route/p/k.bin" 2>"$work/err" ||
  fail "route: the pair does not verify after the refusals: $(cat "$work/err")"
# Through /proc, the folder is the one the kernel finds: the pair written
# there verifies under the plain path.
(cd "$route" && tarvik --action=create --kelm_client_cert=/proc/self/cwd/p/c.crt \
  --kelm_client_privkey=p/k.bin 2>"$work/err" &&
  tarvik --action=verify --kelm_client_cert=p/c.crt \
    --kelm_client_privkey=/proc/self/cwd/p/k.bin 2>"$work/err") ||
  fail "route: a pair through /proc: $(cat "$work/err")"

# A descriptor of the run itself (/proc/self/fd/N) is no place the next run
# finds: whatever N, a writer that succeeds leaves a pair that verify passes
# with the same switches, and one that fails changes nothing. The numbers
# of the folders the run holds open are refused as such.
fd_refusals=0
for n in $(seq 3 24); do
  for action in create ensure; do
    before=$(tree_state "$route")
    (cd "$route" && tarvik --action=$action --kelm_client_cert=p/c.crt \
      --kelm_client_privkey=/proc/self/fd/$n/k.bin 2>"$work/err")
    status=$?
    if [ $status -eq 0 ]; then
      (cd "$route" && tarvik --action=verify --kelm_client_cert=p/c.crt \
        --kelm_client_privkey=/proc/self/fd/$n/k.bin 2>"$work/err") ||
        fail "descriptor $n: $action succeeded, verify fails: $(cat "$work/err")"
    else
      [ "$(tree_state "$route")" = "$before" ] ||
        fail "descriptor $n: $action failed and changed the tree"
      grep -q "descriptor of this run" "$work/err" &&
        fd_refusals=$((fd_refusals + 1))
    fi
  done
done
[ $fd_refusals -gt 0 ] || fail "descriptor: no run refused a descriptor of its own"

# A path longer than the system opens is refused, even where its existing
# folders are short enough for the writer to reach.
deep=$work/deep
mkdir "$deep"
segment=$(printf 'd%.0s' $(seq 250))
(cd "$deep" && for _ in $(seq 16); do mkdir "$segment" && cd "$segment" || exit 1; done) ||
  fail "deep: cannot make the folders"
deep_path=$deep$(printf "/$segment%.0s" $(seq 16))/$(printf 'c%.0s' $(seq 100))
for action in create ensure delete; do
  before=$(tree_state "$route")
  tarvik --action=$action --kelm_client_cert="$deep_path" \
    --kelm_client_privkey="$route/p/k.bin" 2>"$work/err"
  status=$?
  refused "deep: $action" \
    "${action^}: the certificate file $deep_path is ${#deep_path} bytes long, longer than the 4095 bytes of a path that the system opens; nothing was changed\.$"
  [ "$(tree_state "$route")" = "$before" ] || fail "deep: $action changed the tree"
  [ -z "$(find "$deep" ! -type d)" ] || fail "deep: $action wrote $(find "$deep" ! -type d)"
done
rm -rf "$deep"

# A leftover-named link on the chain's way stays: the chain is read through
# it after the run.
chain_way=$work/chain_way
mkdir -p "$chain_way/p" "$chain_way/real"
printf '# the model chain is in the certificate file\n' >"$chain_way/real/chain.pem"
ln -s ../real "$chain_way/p/.c.tarvik-abc123"
ln -s .c.tarvik-abc123/chain.pem "$chain_way/p/chain.pem"
printf 'stale' >"$chain_way/p/.c.tarvik-Zz9999"
for action in create ensure delete; do
  tarvik --action=$action --kelm_client_cert="$chain_way/p/c" \
    --kelm_client_privkey="$chain_way/p/k" \
    --kelm_client_cert_chain="$chain_way/p/chain.pem" 2>"$work/err" ||
    fail "chain way: $action: $(cat "$work/err")"
  [ -L "$chain_way/p/.c.tarvik-abc123" ] || fail "chain way: $action removed the chain's link"
  # (An ensure that finds the pair working writes nothing and removes
  # nothing.)
  [ $action != ensure ] && [ -e "$chain_way/p/.c.tarvik-Zz9999" ] &&
    fail "chain way: $action kept the real leftover"
  if [ $action != delete ]; then
    tarvik --action=verify --kelm_client_cert="$chain_way/p/c" \
      --kelm_client_privkey="$chain_way/p/k" \
      --kelm_client_cert_chain="$chain_way/p/chain.pem" 2>"$work/err" ||
      fail "chain way: $action: the pair does not verify: $(cat "$work/err")"
  fi
  printf 'stale' >"$chain_way/p/.c.tarvik-Zz9999"
done

# A delete that cannot remove its targets changes nothing, leftovers
# included.
stuck=$work/stuck
mkdir -p "$stuck/k/sub"
printf 'stale' >"$stuck/.c.tarvik-abc123"
printf 'cert' >"$stuck/c"
# (The lock file, made where there was none, aside.)
before=$(tree_state "$stuck" | grep -v '^\./\.tarvik\.lock ')
tarvik --action=delete --kelm_client_cert="$stuck/c" \
  --kelm_client_privkey="$stuck/k" 2>"$work/err"
status=$?
[ $status -eq 1 ] || fail "stuck: delete: status $status: $(cat "$work/err")"
[ "$(tree_state "$stuck" | grep -v '^\./\.tarvik\.lock ')" = "$before" ] ||
  fail "stuck: a delete that failed changed the folder: $(tree_state "$stuck")"

# 6. Leftovers at any name length: a run removes only the leftovers of its
# own targets' whole names, so another target whose name is a prefix of a
# long one keeps its own; a name too long for a temporary file beside it is
# refused up front.
names=$work/names
mkdir -p "$names"
short=$(printf 'n%.0s' $(seq 200))
long=${short}tail
printf 'theirs' >"$names/.$short.tarvik-Ab12Cd"
printf 'stale' >"$names/.$long.tarvik-Ab12Cd"
tarvik --action=create --kelm_client_cert="$names/$long" \
  --kelm_client_privkey="$names/k.bin" 2>"$work/err" ||
  fail "names: create with a long name: $(cat "$work/err")"
[ "$(cat "$names/.$short.tarvik-Ab12Cd" 2>/dev/null)" = theirs ] ||
  fail "names: the leftover of a prefix name was removed"
[ ! -e "$names/.$long.tarvik-Ab12Cd" ] || fail "names: the run's own leftover stayed"
tarvik --action=verify --kelm_client_cert="$names/$long" \
  --kelm_client_privkey="$names/k.bin" 2>"$work/err" ||
  fail "names: the pair of a long name does not verify: $(cat "$work/err")"
too_long=$(printf 'n%.0s' $(seq 241))
for action in create ensure delete; do
  before=$(tree_state "$names")
  tarvik --action=$action --kelm_client_cert="$names/$too_long" \
    --kelm_client_privkey="$names/k.bin" 2>"$work/err"
  status=$?
  refused "names: $action of a name too long" \
    "${action^}: the certificate file $names/$too_long has a name longer than 240 bytes, too long for a temporary file beside it; nothing was changed\.$"
  [ "$(tree_state "$names")" = "$before" ] || fail "names: $action of a name too long changed the folder"
done

if [ "$failures" -ne 0 ]; then
  echo "$failures failure(s)" >&2
  exit 1
fi
echo "tarvik same file: all checks passed"
