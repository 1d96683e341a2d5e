#!/usr/bin/env bash
# A NAT lab in test-made network namespaces, never routed out: a `wan`
# namespace whose bridge holds the documentation addresses 198.51.100.1 and
# .9 (two coturn STUN servers, on 3478 and 19302), two routers masquerading
# onto it from 198.51.100.10 and .20, and one host behind each (10.0.1.2 and
# 10.0.2.2, the router's LAN address as the default route). Every daemon's
# pid is kept in DIR and stopped by it at `down`.
#   nat_lab.sh up DIR TAG                  (exit 0 once both STUN servers listen)
#   nat_lab.sh nat DIR TAG plain|fully-random
#   nat_lab.sh miniupnpd DIR TAG           (router 1 answers NAT-PMP; exit 0 once it does)
#   nat_lab.sh down DIR TAG
# Namespaces: qn${TAG}w (wan), qn${TAG}r1, qn${TAG}r2, qn${TAG}h1, qn${TAG}h2.
set -u
action=$1 dir=$2 tag=$3
ns() { echo "qn${tag}$1"; }

# Starts coturn's STUN-only server in the wan namespace as nobody; its pid goes to DIR/NAME.pid.
start_stun() {
  local name=$1
  shift
  mkdir -p "$dir/$name"
  chmod 777 "$dir/$name"
  ip netns exec "$(ns w)" setpriv --reuid=nobody --regid=nogroup --clear-groups \
    /usr/bin/turnserver --stun-only --no-tls --no-dtls --no-cli --simple-log \
    --log-file="$dir/$name/turn.log" --pidfile="$dir/$name/turn.pid" "$@" > "$dir/$name.out" 2>&1 &
  echo $! > "$dir/$name.pid"
}
# Waits until the server answers a binding request from the wan side at each ADDRESS:PORT.
wait_stun() {
  local name=$1
  shift
  for _ in $(seq 100); do
    local missing=0
    for target in "$@"; do
      ip netns exec "$(ns w)" /usr/bin/python3 - "${target%:*}" "${target#*:}" << 'PY' || missing=1
import os, socket, sys
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.settimeout(0.2)
s.sendto(b"\x00\x01\x00\x00\x21\x12\xa4\x42" + os.urandom(12), (sys.argv[1], int(sys.argv[2])))
try:
    sys.exit(0 if len(s.recv(1500)) >= 20 else 1)
except OSError:
    sys.exit(1)
PY
    done
    ((missing == 0)) && return 0
    sleep 0.1
  done
  echo "the STUN server $name did not answer"
  return 1
}

# Router N's rules: masquerade onto wan (with `fully-random`, a new port per
# destination); forward only LAN to wan and what answers it (and what a
# NAT-PMP mapping redirected); and no new flow from wan into the router
# itself, or conntrack would hold a punched port and remap the host's.
router_rules() {
  local n=$1 random=$2 input=${3:-closed}
  local input_rule='iifname "wan" ct state new drop'
  [[ $input == open ]] && input_rule=''
  ip netns exec "$(ns r$n)" nft -f - <<NFT
table ip lab_nat
delete table ip lab_nat
table inet lab_filter
delete table inet lab_filter
table ip lab_nat {
  chain postrouting {
    type nat hook postrouting priority 100;
    oifname "wan" masquerade $random
  }
}
table inet lab_filter {
  chain forward {
    type filter hook forward priority 0; policy drop;
    ct state established,related accept
    ct status dnat accept
    iifname "lan" oifname "wan" accept
  }
  chain input {
    type filter hook input priority 0; policy accept;
    $input_rule
  }
}
NFT
}

if [[ $action == down ]]; then
  for pidfile in "$dir"/*.pid; do
    [[ -s $pidfile ]] && kill "$(cat "$pidfile")" 2> /dev/null
  done
  for _ in $(seq 50); do
    alive=0
    for pidfile in "$dir"/*.pid; do
      [[ -s $pidfile ]] && kill -0 "$(cat "$pidfile")" 2> /dev/null && alive=1
    done
    ((alive == 0)) && break
    sleep 0.1
  done
  for pidfile in "$dir"/*.pid; do
    [[ -s $pidfile ]] && kill -9 "$(cat "$pidfile")" 2> /dev/null
  done
  for name in w r1 r2 h1 h2; do ip netns del "$(ns $name)" 2> /dev/null; done
  exit 0
fi

set -e
if [[ $action == nat ]]; then
  random=""
  [[ $4 == fully-random ]] && random="fully-random"
  router_rules 1 "$random"
  router_rules 2 "$random"
  exit 0
fi

if [[ $action == miniupnpd ]]; then
  # miniupnpd refuses a documentation address outside unless a STUN server
  # with RFC 5780 on (two addresses) finds it reachable from there; the
  # router's input stays open for that check.
  start_stun stun5780 --listening-ip=198.51.100.1 --listening-ip=198.51.100.9 --listening-port=3490
  wait_stun stun5780 198.51.100.1:3490 198.51.100.9:3490
  router_rules 1 "" open
  # Its nftables structure (the package lacks the script that makes it).
  ip netns exec "$(ns r1)" nft -f - <<NFT
table inet miniupnpd {
  chain forward { type filter hook forward priority 0; policy accept; ct status dnat accept; }
  chain miniupnpd { }
  chain prerouting { type nat hook prerouting priority -100; policy accept; jump prerouting_miniupnpd; }
  chain postrouting { type nat hook postrouting priority 100; policy accept; jump postrouting_miniupnpd; }
  chain prerouting_miniupnpd { }
  chain postrouting_miniupnpd { }
}
NFT
  cat > "$dir/miniupnpd.conf" << CONF
ext_ifname=wan
listening_ip=lan
enable_natpmp=yes
enable_upnp=no
ext_perform_stun=yes
ext_stun_host=198.51.100.1
ext_stun_port=3490
secure_mode=yes
upnp_table_name=miniupnpd
upnp_nat_table_name=miniupnpd
upnp_forward_chain=miniupnpd
upnp_nat_chain=prerouting_miniupnpd
upnp_nat_postrouting_chain=postrouting_miniupnpd
lease_file=$dir/miniupnpd.leases
allow 1024-65535 10.0.1.0/24 1024-65535
deny 0-65535 0.0.0.0/0 0-65535
CONF
  # -d keeps it in the foreground, so the pid below is the daemon's.
  ip netns exec "$(ns r1)" /usr/sbin/miniupnpd -d -f "$dir/miniupnpd.conf" -P "$dir/miniupnpd.daemon-pid" \
    > "$dir/miniupnpd.log" 2>&1 &
  echo $! > "$dir/miniupnpd.pid"
  for _ in $(seq 150); do
    if grep -qs "Listening for NAT-PMP" "$dir/miniupnpd.log"; then
      router_rules 1 ""
      exit 0
    fi
    kill -0 "$(cat "$dir/miniupnpd.pid")" 2> /dev/null || break
    sleep 0.1
  done
  echo "miniupnpd did not start:"
  cat "$dir/miniupnpd.log"
  exit 1
fi

# up
mkdir -p "$dir"
for name in w r1 r2 h1 h2; do
  ip netns add "$(ns $name)"
  ip -n "$(ns $name)" link set lo up
done
ip -n "$(ns w)" link add wan type bridge
ip -n "$(ns w)" addr add 198.51.100.1/24 dev wan
ip -n "$(ns w)" addr add 198.51.100.9/24 dev wan
ip -n "$(ns w)" link set wan up
for n in 1 2; do
  router=$(ns r$n) host=$(ns h$n)
  ip link add wan netns "$router" type veth peer name "r$n" netns "$(ns w)"
  ip -n "$(ns w)" link set "r$n" master wan
  ip -n "$(ns w)" link set "r$n" up
  ip -n "$router" addr add "198.51.100.${n}0/24" dev wan
  ip -n "$router" link set wan up
  ip link add lan netns "$router" type veth peer name eth0 netns "$host"
  ip -n "$router" addr add "10.0.$n.1/24" dev lan
  ip -n "$router" link set lan up
  ip -n "$host" addr add "10.0.$n.2/24" dev eth0
  ip -n "$host" link set eth0 up
  ip -n "$host" route add default via "10.0.$n.1"
  ip netns exec "$router" sysctl -qw net.ipv4.ip_forward=1
  router_rules "$n" ""
done
start_stun stun1 --no-rfc5780 --listening-ip=198.51.100.1 --listening-port=3478
start_stun stun2 --no-rfc5780 --listening-ip=198.51.100.9 --listening-port=19302
wait_stun stun1 198.51.100.1:3478
wait_stun stun2 198.51.100.9:19302
