#!/usr/bin/env bash
# Two network namespaces joined by a veth pair, each with its own private
# system bus and avahi-daemon allowed only on the veth, so that multicast
# never leaves them. The daemons and buses are stopped by their process ids.
#   dnssd_namespaces.sh up DIR TAG     (exit 0 once both daemons are ready)
#   dnssd_namespaces.sh down DIR TAG
#   dnssd_namespaces.sh start-daemon DIR TAG SIDE   (again, after its pid was stopped)
# Each daemon reads its static services from DIR/SIDE/services (in place of
# /etc/avahi/services); after a change there, SIGHUP to its pid reloads them.
set -u
action=$1 dir=$2 tag=$3
names=(A B)
# Starts side $1's avahi-daemon on its own bus; its pid goes to avahi.pid.
start_daemon() {
  local side=$1 ns="qd${tag}$1"
  : > "$dir/$side/avahi.log"
  mkdir -p "$dir/$side/services"
  ip netns exec "$ns" unshare --mount --propagation private sh -c \
    "mkdir -p /run/avahi-daemon && mount -t tmpfs tmpfs /run/avahi-daemon && mount --bind $dir/$side/services /etc/avahi/services && DBUS_SYSTEM_BUS_ADDRESS=unix:path=$dir/$side/bus.sock exec avahi-daemon -f $dir/$side/avahi.conf --no-drop-root --no-chroot --no-rlimits" \
    > "$dir/$side/avahi.log" 2>&1 &
  echo $! > "$dir/$side/avahi.pid"
}
wait_daemon() {
  for _ in $(seq 300); do
    grep -q "Server startup complete" "$dir/$1/avahi.log" 2>/dev/null && return 0
    sleep 0.1
  done
  echo "avahi-daemon $1 did not start"
  return 1
}
if [[ $action == start-daemon ]]; then
  start_daemon "$4"
  wait_daemon "$4"
  exit $?
fi
if [[ $action == down ]]; then
  for side in "${names[@]}"; do
    for pidfile in "$dir/$side/avahi.pid" "$dir/$side/dbus.pid"; do
      [[ -s $pidfile ]] && kill "$(cat "$pidfile")" 2>/dev/null
    done
  done
  sleep 0.2
  ip netns del "qd${tag}A" 2>/dev/null
  ip netns del "qd${tag}B" 2>/dev/null
  exit 0
fi
set -e
ip netns add "qd${tag}A"
ip netns add "qd${tag}B"
ip link add "qa$tag" type veth peer name "qb$tag"
ip link set "qa$tag" netns "qd${tag}A"
ip link set "qb$tag" netns "qd${tag}B"
ip -n "qd${tag}A" addr add 10.77.0.1/24 dev "qa$tag"
ip -n "qd${tag}B" addr add 10.77.0.2/24 dev "qb$tag"
for side in A B; do
  ns="qd${tag}${side}"
  link=$([[ $side == A ]] && echo "qa$tag" || echo "qb$tag")
  ip -n "$ns" link set lo up
  ip -n "$ns" link set "$link" up
  mkdir -p "$dir/$side"
  cat > "$dir/$side/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN" "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig><type>system</type><listen>unix:path=$dir/$side/bus.sock</listen><auth>EXTERNAL</auth>
<policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/><allow own="*"/><allow user="*"/></policy></busconfig>
CONF
  # Each daemon has a host name of its own: with the machine's name on both
  # sides they collide and rename until one gives way, which under load can
  # outlast the wait below.
  printf '[server]\nhost-name=%s\nallow-interfaces=%s\nenable-dbus=yes\ncache-entries-max=16384\n[wide-area]\nenable-wide-area=no\n[publish]\npublish-workstation=no\npublish-hinfo=no\n' \
    "$ns" "$link" > "$dir/$side/avahi.conf"
  dbus-daemon --config-file="$dir/$side/bus.conf" --fork --print-pid > "$dir/$side/dbus.pid"
  start_daemon "$side"
done
for side in A B; do
  wait_daemon "$side" || exit 1
done
