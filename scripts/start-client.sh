#!/usr/bin/env bash
# Starts a built client.
#
#   start-client.sh [--second-client] [client arguments...]
#
# When the client's working folder configures a server ("udserver.txt" or "ccserver.txt"), the client is
# started there and uses it as it is. When neither file is there, a fake cloud (tests/support/fakecloud) is
# started on loopback with the demo users of scripts/demo-seed.txt, their logins and passwords are printed,
# the client is pointed at it, and the fake cloud is stopped when the client quits. The demo client gets a
# home of its own (HOME and XDG_CONFIG_HOME) under the demo folder, so the demo never writes into the
# person's own Trav.ex folder or settings; a new fake cloud remembers nothing, so the demo homes start
# afresh with it.
#
# --second-client starts one more client as another user, with a home of its own and its own peer port,
# against the fake cloud the first client's start left running.
#
# Environment:
#   TRAVEX_BUILD_DIR   build folder holding widget/travex and the fakecloud program (default: build-client,
#                      else build, under the repository)
#   TRAVEX_WORK_DIR    the client's working folder (default: the current folder)
#   TRAVEX_DEMO_DIR    where the demo's server files, logs and the demo clients' homes (first-home,
#                      second-home) live (default: ${XDG_RUNTIME_DIR:-/tmp}/travex-demo-<uid>)
#   TRAVEX_SECOND_PEER_PORT  peer port of the second client (default 4546)
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
seed="$repo/scripts/demo-seed.txt"

second=0
if [ "${1:-}" = "--second-client" ]; then
  second=1
  shift
fi

build=${TRAVEX_BUILD_DIR:-}
if [ -z "$build" ]; then
  if [ -x "$repo/build-client/widget/travex" ]; then build="$repo/build-client"; else build="$repo/build"; fi
fi
client="$build/widget/travex"
[ -x "$client" ] || { echo "start-client.sh: no client at $client (build it first, or set TRAVEX_BUILD_DIR)" >&2; exit 2; }

work=${TRAVEX_WORK_DIR:-$PWD}
demo=${TRAVEX_DEMO_DIR:-${XDG_RUNTIME_DIR:-/tmp}/travex-demo-$(id -u)}
pidfile="$demo/fakecloud.pid"

# "login password" of the n-th user of the seed.
demo_user() {
  awk -v n="$1" '$1 == "user" { if (++seen == n) { print $2, $3; exit } }' "$seed"
}

# True when the pid file names a live fake cloud (not a process that took over a stale pid).
fake_cloud_running() {
  local pid
  [ -f "$pidfile" ] || return 1
  pid=$(cat "$pidfile")
  [[ "$pid" =~ ^[0-9]+$ ]] && kill -0 "$pid" 2>/dev/null && tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null | grep -q fakecloud
}

# A working folder of its own for a demo client, holding the fake cloud's server files.
demo_work_dir() {
  local dir="$demo/$1"
  mkdir -p "$dir"
  cp "$demo/udserver.txt" "$demo/ccserver.txt" "$dir/"
  echo "$dir"
}

# A home of its own for a demo client; the mark tells a later start that it may start it afresh.
demo_home() {
  local home="$demo/$1"
  mkdir -p "$home/.config"
  touch "$home/.travex-demo-home"
  echo "$home"
}

# A new fake cloud knows none of the sessions and devices an earlier demo remembered. Only folders this
# script made (and marked) are removed.
reset_demo_homes() {
  local name
  for name in first-home second-home; do
    if [ -f "$demo/$name/.travex-demo-home" ]; then rm -rf "${demo:?}/$name"; fi
  done
}

print_login() {
  local who
  who=$(demo_user "$1")
  echo "Trav.ex demo: log in as ${who% *} with the password ${who#* }"
}

if [ "$second" = 1 ]; then
  if fake_cloud_running; then
    dir=$(demo_work_dir client-2)
    print_login 2
  elif [ -e "$work/udserver.txt" ] || [ -e "$work/ccserver.txt" ]; then
    dir=$work
  else
    echo "start-client.sh: no fake cloud is running and $work configures no server: start the first client first" >&2
    exit 2
  fi
  home2=$(demo_home second-home)
  cd "$dir"
  HOME="$home2" XDG_CONFIG_HOME="$home2/.config" TRAVEX_PEER_PORT="${TRAVEX_SECOND_PEER_PORT:-4546}" \
    exec "$client" "$@"
fi

if [ -e "$work/udserver.txt" ] || [ -e "$work/ccserver.txt" ]; then
  cd "$work"
  exec "$client" "$@"
fi

mkdir -p "$demo"
if fake_cloud_running; then
  # Left by another start that is still running: use it, and leave stopping it to that start.
  echo "Trav.ex demo: using the fake cloud already running (pid $(cat "$pidfile"))"
  dir=$(demo_work_dir client-1)
  home1=$(demo_home first-home)
  print_login 1
  echo "Trav.ex demo: the client's home is $home1"
  cd "$dir"
  HOME="$home1" XDG_CONFIG_HOME="$home1/.config" exec "$client" "$@"
fi

fakecloud="$build/tests/support/fakecloud/fakecloud"
[ -x "$fakecloud" ] || fakecloud=$(find "$build" -type f -name fakecloud -perm -u+x 2>/dev/null | head -n 1)
[ -n "$fakecloud" ] && [ -x "$fakecloud" ] ||
  { echo "start-client.sh: no server is configured and the fakecloud program is not built in $build" >&2; exit 2; }

rm -f "$demo/udserver.txt" "$demo/ccserver.txt"
reset_demo_homes
"$fakecloud" --seed "$seed" --endpoints "$demo" >"$demo/fakecloud.out" 2>&1 &
cloud_pid=$!
echo "$cloud_pid" >"$pidfile"
stop_cloud() {
  kill "$cloud_pid" 2>/dev/null || true
  wait "$cloud_pid" 2>/dev/null || true
  rm -f "$pidfile"
}
trap stop_cloud EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

for _ in $(seq 1 100); do
  grep -qx ready "$demo/fakecloud.out" 2>/dev/null && break
  kill -0 "$cloud_pid" 2>/dev/null || break
  sleep 0.1
done
if ! grep -qx ready "$demo/fakecloud.out" 2>/dev/null; then
  echo "start-client.sh: the fake cloud did not start:" >&2
  cat "$demo/fakecloud.out" >&2
  exit 2
fi

echo "Trav.ex demo: no server is configured, so a fake cloud runs on loopback (pid $cloud_pid) until the client quits"
print_login 1
echo "Trav.ex demo: a second client: bash scripts/start-client.sh --second-client"
echo "Trav.ex demo:   (it logs in as $(demo_user 2 | cut -d' ' -f1) with the password $(demo_user 2 | cut -d' ' -f2))"
dir=$(demo_work_dir client-1)
home1=$(demo_home first-home)
echo "Trav.ex demo: the client's home is $home1"
cd "$dir"
# The client runs as a child the script waits for, so a signal to the script reaches the client too and
# the fake cloud is stopped after it, whichever way the client ends.
HOME="$home1" XDG_CONFIG_HOME="$home1/.config" "$client" "$@" &
client_pid=$!
trap 'kill -TERM "$client_pid" 2>/dev/null || true' INT TERM
status=0
while :; do
  wait "$client_pid" && status=0 || status=$?
  kill -0 "$client_pid" 2>/dev/null || break
done
exit "$status"
