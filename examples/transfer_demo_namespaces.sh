#!/usr/bin/env bash
# The file transfer demo with real discovery: two network namespaces joined
# by a veth pair, each with its own bus and avahi-daemon (so that multicast
# never leaves them); the demo's receiver advertises itself in A, its sender
# finds it by browsing in B, dials it and sends FILE. Checks that both sides
# completed, that both print FILE's SHA-256, and (with Python's hashlib) that
# the received file is FILE's bytes. Daemons and demos are stopped by their
# process ids and the namespaces deleted on every way out.
#   transfer_demo_namespaces.sh DEMO FILE
# Exit 77 (skipped) without root; where the namespaces can be made, any
# failure is exit 1.
set -u
demo=$1 file=$2
if [[ $(id -u) != 0 ]]; then
  echo "network namespaces need root: skipped"
  exit 77
fi
here=$(cd "$(dirname "$0")" && pwd)
namespaces="$here/../QuarnPlatformAdapters/tests/dnssd_namespaces.sh"
dir=$(mktemp -d "${TMPDIR:-/tmp}/quarn-transfer-demo.XXXXXX")
tag="t$(($$ % 10000))"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
  "$namespaces" down "$dir" "$tag"
  rm -rf "$dir"
}
trap cleanup EXIT
fail() {
  echo "FAILED: $*"
  for log in "$dir"/*.out; do [[ -f $log ]] && { echo "--- $log"; cat "$log"; }; done
  exit 1
}
"$namespaces" up "$dir" "$tag" || fail "the namespaces and their daemons did not start"
mkdir -p "$dir/cards" "$dir/inbox"
# One side's demo in its namespace, on its own bus, for at most 90 s.
run_side() {
  local side=$1
  shift
  ip netns exec "qd${tag}${side}" env "DBUS_SYSTEM_BUS_ADDRESS=unix:path=$dir/$side/bus.sock" timeout 90 "$demo" "$@"
}
run_side A --discovery receive "$dir/inbox" "$dir/cards" > "$dir/receiver.out" 2>&1 &
pids+=($!)
run_side B --discovery send "$file" "$dir/cards" > "$dir/sender.out" 2>&1 &
pids+=($!)
wait "${pids[1]}"
sender=$?
wait "${pids[0]}"
receiver=$?
pids=()
cat "$dir/sender.out" "$dir/receiver.out"
[[ $sender == 0 ]] || fail "the sender ended with status $sender"
[[ $receiver == 0 ]] || fail "the receiver ended with status $receiver"
grep -q '^Sender discovered "Receiver"' "$dir/sender.out" || fail "the sender did not find the receiver by discovery"
received="$dir/inbox/$(basename "$file")"
expected=$(python3 -c 'import hashlib,sys; print(hashlib.sha256(open(sys.argv[1],"rb").read()).hexdigest())' "$file")
actual=$(python3 -c 'import hashlib,sys; print(hashlib.sha256(open(sys.argv[1],"rb").read()).hexdigest())' "$received") ||
  fail "nothing was received"
[[ $actual == "$expected" ]] || fail "the received file's SHA-256 is $actual, not $expected"
grep -q "sender   SHA-256 $expected" "$dir/sender.out" || fail "the sender printed another SHA-256"
grep -q "receiver SHA-256 $expected" "$dir/receiver.out" || fail "the receiver printed another SHA-256"
echo "The receiver in one namespace holds the file the sender in the other found it to send (SHA-256 $expected)."
