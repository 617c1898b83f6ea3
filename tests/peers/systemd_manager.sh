#!/bin/bash
# Runs a command beside a real systemd manager, in a private mount namespace
# of its own: a user manager (this machine booted without systemd, so the
# namespace gets a /run/systemd/system of its own) whose private socket is
# at /run/systemd/private, where a system manager's would be, with the
# test's units started. The machine's own /run is left as it was.
#   systemd_manager.sh UNIT_DIR COMMAND...
# Exits 77 when the manager cannot be started here.
set -euo pipefail
if [ "${1:-}" != "--inside" ]; then
  exec unshare --mount --propagation private "$0" --inside "$@"
fi
shift
units=$1
shift
config=$(mktemp -d)
manager=
# The manager stops its units and leaves on SIGTERM; one that has not left
# after five seconds is killed. Also when this script is itself ended.
finish() {
  if [ -n "$manager" ]; then
    kill "$manager" 2>/dev/null || true
    for _ in $(seq 50); do kill -0 "$manager" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$manager" 2>/dev/null || true
    wait "$manager" 2>/dev/null || true
  fi
  rm -rf "$config"
}
trap finish EXIT
trap 'exit 143' TERM INT
mount -t tmpfs tmpfs /run/systemd 2>/dev/null || mount -t tmpfs tmpfs /run
mkdir -p /run/systemd/system "$config/systemd/user"
cp "$units"/* "$config/systemd/user/"
# Killed with this script even when the script itself is killed outright
# (a test's timeout): the manager never outlives the namespace's owner.
XDG_RUNTIME_DIR=/run XDG_CONFIG_HOME="$config" setpriv --pdeathsig KILL \
  /usr/lib/systemd/systemd --user >"$config/manager.log" 2>&1 &
manager=$!
for _ in $(seq 100); do
  [ -S /run/systemd/private ] && break
  sleep 0.05
done
if [ ! -S /run/systemd/private ]; then
  echo "no systemd manager could be started here" >&2
  exit 77
fi
ctl() { XDG_RUNTIME_DIR=/run systemctl --user "$@"; }
# Every unit file's unit, started; the ones that fail are meant to.
for unit in "$units"/*; do
  name=$(basename "$unit")
  case "$name" in *.service) grep -q '^\[Install\]' "$unit" || continue ;; esac
  ctl start "$name" 2>/dev/null || true
done
# Until no job is left and no unit is between states: restarts have run
# into their limit and the timer's job has ended.
for _ in $(seq 100); do
  [ -z "$(ctl list-jobs --no-legend 2>/dev/null)" ] &&
    [ -z "$(ctl list-units --all --no-legend --state=activating,deactivating 2>/dev/null)" ] && break
  sleep 0.1
done
"$@"
