#!/usr/bin/env bash
# The file-transfer demo against copying and checking by hand, side by side
# in one run on tmpfs: the demo sends a file over an encrypted session on
# 127.0.0.1 (hashing it before the offer, its receiver checking the digest),
# against scp over loopback (AES-128-GCM) to an sshd of our own followed by
# SHA-256 of both copies at once. Rounds alternate the two; the figures are
# the best and the median of each and their ratio (goal: at most 0.85).
#
#   bench/transfer_vs_scp.sh [DEMO]     # DEMO: build/examples/quarn-file-transfer-demo
#   MIB=1024 ROUNDS=3 bench/transfer_vs_scp.sh
#
# Needs root (sshd's privilege-separation directory and a login as the
# calling user on our own sshd), openssh-server and openssh-client. The sshd
# listens on 127.0.0.1 only, with host and client keys made here, reads no
# system configuration, and is stopped by its process id on every way out,
# as the work directory is removed.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
demo="${1:-$here/build/examples/quarn-file-transfer-demo}"
mib="${MIB:-1024}"
rounds="${ROUNDS:-3}"
tmpfs="${TMPFS_DIR:-/dev/shm}"

fail() { echo "transfer_vs_scp: $*" >&2; exit 1; }
[[ -x "$demo" ]] || fail "no demo at $demo (cmake --build build --target quarn-file-transfer-demo)"
[[ -x /usr/sbin/sshd ]] || fail "needs /usr/sbin/sshd (openssh-server)"
command -v scp > /dev/null || fail "needs scp (openssh-client)"
[[ $(id -u) == 0 ]] || fail "needs root for sshd's /run/sshd"
[[ "$mib" =~ ^[1-9][0-9]*$ ]] || fail "MIB must be a whole number of MiB"
[[ "$rounds" =~ ^[1-9][0-9]*$ ]] || fail "ROUNDS must be a whole number"
findmnt -n -o FSTYPE --target "$tmpfs" | grep -qx tmpfs || fail "$tmpfs is not tmpfs"

work="$(mktemp -d "$tmpfs/transfer-vs-scp.XXXXXX")"
sshd_pid=""
cleanup() {
  if [[ -n "$sshd_pid" ]]; then
    kill "$sshd_pid" 2> /dev/null || true
    wait "$sshd_pid" 2> /dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP

# Our own sshd on a free loopback port.
ssh-keygen -q -t ed25519 -N '' -f "$work/host_ed25519"
ssh-keygen -q -t ed25519 -N '' -f "$work/client_ed25519"
cp "$work/client_ed25519.pub" "$work/authorized_keys"
port="$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')"
cat > "$work/sshd_config" << EOF
ListenAddress 127.0.0.1
Port $port
HostKey $work/host_ed25519
PidFile $work/sshd.pid
AuthorizedKeysFile $work/authorized_keys
AllowUsers $(id -un)
PermitRootLogin prohibit-password
PubkeyAuthentication yes
PasswordAuthentication no
KbdInteractiveAuthentication no
UsePAM no
StrictModes no
Subsystem sftp internal-sftp
EOF
mkdir -p /run/sshd
/usr/sbin/sshd -D -e -f "$work/sshd_config" 2> "$work/sshd.log" &
sshd_pid=$!
ssh_options=(-F /dev/null -i "$work/client_ed25519" -o BatchMode=yes -o IdentitiesOnly=yes
  -o UserKnownHostsFile="$work/known_hosts" -o StrictHostKeyChecking=accept-new -o Ciphers=aes128-gcm@openssh.com)
for _ in $(seq 50); do
  ssh "${ssh_options[@]}" -p "$port" 127.0.0.1 true 2> /dev/null && break
  kill -0 "$sshd_pid" 2> /dev/null || { cat "$work/sshd.log" >&2; fail "sshd did not start"; }
  sleep 0.1
done
ssh "${ssh_options[@]}" -p "$port" 127.0.0.1 true || { cat "$work/sshd.log" >&2; fail "cannot log in to our sshd"; }

# The file: random bytes, so that nothing on the way can shortcut zeros.
head -c "$((mib * 1024 * 1024))" /dev/urandom > "$work/source.bin"
expected="$(sha256sum "$work/source.bin" | cut -d' ' -f1)"

now() { date +%s.%N; }
seconds() { python3 -c "import sys; print(f'{float(sys.argv[2]) - float(sys.argv[1]):.3f}')" "$1" "$2"; }

demo_times=()
scp_times=()
for round in $(seq "$rounds"); do
  rm -rf "$work/inbox" "$work/copy.bin"
  mkdir "$work/inbox"
  start="$(now)"
  "$demo" "$work/source.bin" "$work/inbox" > "$work/demo.log" 2>&1 || { cat "$work/demo.log" >&2; fail "the demo failed"; }
  end="$(now)"
  grep -q "receiver SHA-256 $expected" "$work/demo.log" || fail "the demo's receiver printed another SHA-256"
  demo_times+=("$(seconds "$start" "$end")")
  rm -rf "$work/inbox"

  start="$(now)"
  scp -q "${ssh_options[@]}" -P "$port" "$work/source.bin" "127.0.0.1:$work/copy.bin"
  sha256sum "$work/source.bin" > "$work/source.sum" &
  first=$!
  sha256sum "$work/copy.bin" > "$work/copy.sum" &
  second=$!
  wait "$first" "$second"
  end="$(now)"
  [[ "$(cut -d' ' -f1 "$work/copy.sum")" == "$expected" ]] || fail "scp's copy differs"
  scp_times+=("$(seconds "$start" "$end")")
  echo "round $round: demo ${demo_times[-1]} s, scp + sha256 ${scp_times[-1]} s"
done
rate_line="$(grep '^Transferred' "$work/demo.log" || true)"

python3 - "$mib" "${demo_times[*]}" "${scp_times[*]}" "$rate_line" << 'EOF'
import statistics, sys
mib, demo, scp, rate = int(sys.argv[1]), [float(x) for x in sys.argv[2].split()], [float(x) for x in sys.argv[3].split()], sys.argv[4]
print(f"{mib} MiB on tmpfs, {len(demo)} rounds")
print(f"demo end to end:           best {min(demo):.2f} s, median {statistics.median(demo):.2f} s")
print(f"scp + sha256 of both:      best {min(scp):.2f} s, median {statistics.median(scp):.2f} s")
print(f"ratio demo / (scp+sha256): best {min(demo) / min(scp):.2f}, median {statistics.median(demo) / statistics.median(scp):.2f} (goal <= 0.85)")
if rate:
    print(f"last demo run: {rate}")
EOF
echo "load: $(uptime)"
