#!/usr/bin/env bash
# The Debian package end to end on this machine: install it with dpkg, run
# the installed binary on a spare port on 127.0.0.1, check its options, its
# man page and its unit, then purge it and check that no file of it is left.
# Needs root (dpkg); exits 77 (skipped) otherwise.
#
#   tests/package/package_test.sh BUILD_DIR
set -euo pipefail
build=${1:?usage: package_test.sh BUILD_DIR}
if [ "$(id -u)" != 0 ]; then
    echo "SKIPPED: the package test installs with dpkg and needs root"
    exit 77
fi
for tool in dpkg-deb lintian systemd-analyze man; do
    command -v "$tool" >/dev/null || { echo "SKIPPED: $tool is missing (scripts/test.sh installs it)"; exit 77; }
done
if [[ "$(dpkg-query -W -f='${Status}' hostmon 2>/dev/null || true)" == *"install ok installed"* ]]; then
    echo "SKIPPED: a hostmon package is already installed here; not touching it"
    exit 77
fi

fail() { echo "FAIL: $*"; exit 1; }
# Under pipefail, "cmd | grep -q" fails whenever grep stops at its first match
# before cmd has written everything (cmd dies of SIGPIPE): take the whole
# output first, then search it.
holds() { local out; out=$("${@:2}") || return 1; grep -q -- "$1" <<<"$out"; }
work=$(mktemp -d)
pid=
cleanup() {
    [ -n "$pid" ] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
    dpkg --purge hostmon >/dev/null 2>&1 || true
    rm -rf "$work"
}
trap cleanup EXIT

(cd "$build" && cpack -G DEB >/dev/null) || fail "cpack"
deb=$(ls -t "$build"/hostmon_*.deb | head -1)
echo "package: $deb"

echo "== lintian"
lintian --tag-display-limit 0 "$deb" > "$work/lintian.txt" 2>&1 || true
cat "$work/lintian.txt"
if grep -q '^E:' "$work/lintian.txt"; then fail "lintian reports errors"; fi

echo "== control"
holds libc6 dpkg-deb -f "$deb" Depends || fail "no shared-library dependencies"
[ "$(dpkg-deb -f "$deb" Recommends)" = "iproute2, procps" ] || fail "Recommends"
holds docker dpkg-deb -f "$deb" Suggests || fail "Suggests"
dpkg-deb -e "$deb" "$work/control"
grep -qx /etc/default/hostmon "$work/control/conffiles" || fail "conffile not marked"
grep -qx /etc/hostmon/web.yml "$work/control/conffiles" || fail "web.yml not marked a conffile"
grep -qx /etc/fail2ban/filter.d/hostmon.conf "$work/control/conffiles" || fail "fail2ban filter not a conffile"

echo "== install (no systemd running here: the scripts must not fail)"
dpkg -i "$deb" >/dev/null || fail "dpkg -i"
[ -x /usr/bin/hostmon ] || fail "binary not installed"
grep -qx 'HOST=127.0.0.1' /etc/default/hostmon || fail "a fresh install must answer on this host only"
grep -q '^PORT=9292' /etc/default/hostmon || fail "default file"
grep -q '^#WEB_CONFIG=/etc/hostmon/web.yml' /etc/default/hostmon || fail "WEB_CONFIG not named"
[ -f /etc/hostmon/web.yml ] || fail "no example web configuration"
getent group hostmon >/dev/null || fail "no hostmon group for the TLS key"
[ -f /usr/lib/hostmon/hostmon-access.so ] || fail "access module not installed"

echo "== options"
[ "$(/usr/bin/hostmon --version)" = "hostmon $(dpkg-deb -f "$deb" Version)" ] || fail "--version"
holds "usage: hostmon" /usr/bin/hostmon --help || fail "--help"
holds "--web.listen-address" /usr/bin/hostmon --help || fail "--help lists no flags"
set +e
/usr/bin/hostmon --port 80 > "$work/out" 2> "$work/err"; status=$?
set -e
[ "$status" = 1 ] || fail "a bad argument exits $status, not 1"
[ -s "$work/out" ] && fail "a bad argument printed to standard output"
[ "$(cat "$work/err")" = "hostmon: error: unknown long flag '--port', try --help" ] ||
    fail "a bad argument printed: $(cat "$work/err")"

echo "== the installed service answers"
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
HOST=127.0.0.1 PORT=$port /usr/bin/hostmon 2> "$work/log" &
pid=$!
for _ in $(seq 100); do curl -sf -o /dev/null "http://127.0.0.1:$port/api/health" && break; sleep 0.05; done
holds '"status":"ok"' curl -sf "http://127.0.0.1:$port/api/health" || fail "/api/health"
holds '"usagePercent"' curl -sf "http://127.0.0.1:$port/api/metrics/cpu" || fail "/api/metrics/cpu"
kill "$pid"; wait "$pid" 2>/dev/null || true; pid=

echo "== started as the node exporter is, with a textfile directory"
[ -d /var/lib/prometheus/node-exporter ] || fail "no textfile directory"
grep -q '^ARGS=""' /etc/default/hostmon || fail "no ARGS in /etc/default/hostmon"
grep -q '^ExecStart=/usr/bin/hostmon \$ARGS$' /lib/systemd/system/hostmon.service || fail "the unit does not pass ARGS"
mkdir "$work/tf"
printf '# HELP job_ok A job.\n# TYPE job_ok gauge\njob_ok 1\n' > "$work/tf/job.prom"
/usr/bin/hostmon --web.listen-address=127.0.0.1:$port --collector.textfile.directory="$work/tf" 2> "$work/log" &
pid=$!
for _ in $(seq 100); do curl -sf -o /dev/null "http://127.0.0.1:$port/api/health" && break; sleep 0.05; done
holds '^job_ok 1$' curl -sf "http://127.0.0.1:$port/metrics?collect[]=textfile" || fail "the textfile's series"
kill "$pid"; wait "$pid" 2>/dev/null || true; pid=

echo "== the installed access module: a password, a file, a refusal"
hash=$(printf 'pw\n' | /usr/bin/hostmon --hash-password) || fail "--hash-password"
printf 'basic_auth_users:\n  ops: %s\n' "$hash" > "$work/web.yml"
WEB_CONFIG="$work/web.yml" HOST=127.0.0.1 PORT=$port /usr/bin/hostmon 2> "$work/log" &
pid=$!
for _ in $(seq 100); do curl -s -o /dev/null "http://127.0.0.1:$port/api/health" && break; sleep 0.05; done
[ "$(curl -s -o /dev/null -w '%{http_code}' "http://127.0.0.1:$port/api/health")" = 401 ] || fail "no credentials, no answer"
[ "$(curl -s -o /dev/null -w '%{http_code}' -u ops:pw "http://127.0.0.1:$port/api/health")" = 200 ] || fail "the right password"
kill "$pid"; wait "$pid" 2>/dev/null || true; pid=

echo "== man page"
holds PORT man -l /usr/share/man/man1/hostmon.1.gz || fail "man page"
holds "--web.listen-address" man -l /usr/share/man/man1/hostmon.1.gz || fail "the man page lists no flags"
[ -f /usr/share/doc/hostmon/copyright ] && [ -f /usr/share/doc/hostmon/changelog.gz ] || fail "doc files"

echo "== unit"
systemd-analyze verify /lib/systemd/system/hostmon.service 2>&1 | tee "$work/verify"
[ -s "$work/verify" ] && fail "systemd-analyze verify is not clean"
systemd-analyze security --offline=true /lib/systemd/system/hostmon.service > "$work/security" 2>&1 || true
exposure=$(sed -n 's/.*Overall exposure level for [^:]*: \([0-9.]*\).*/\1/p' "$work/security")
echo "exposure: $exposure"
[ -n "$exposure" ] || fail "no exposure figure"
awk -v e="$exposure" 'BEGIN {exit !(e <= 2.5)}' || fail "exposure $exposure above 2.5"
grep -q "exposure of $exposure" /lib/systemd/system/hostmon.service || fail "the unit's comment does not state $exposure"

echo "== remove keeps the user's settings"
dpkg -L hostmon > "$work/files"
echo "PORT=9393" >> /etc/default/hostmon
dpkg --remove hostmon >/dev/null || fail "dpkg --remove"
[ -x /usr/bin/hostmon ] && fail "binary left after remove"
grep -q '^PORT=9393' /etc/default/hostmon || fail "remove took the user's settings"

echo "== purge leaves nothing"
dpkg --purge hostmon >/dev/null || fail "dpkg --purge"
left=0
while read -r f; do
    [ "$f" = "/." ] && continue
    # Directories such as /lib or /usr/bin belong to others as well.
    if [ -e "$f" ] && [ ! -d "$f" ]; then echo "left behind: $f"; left=1; fi
done < "$work/files"
for f in /etc/default/hostmon /etc/hostmon/web.yml /etc/fail2ban/filter.d/hostmon.conf /etc/systemd/system/multi-user.target.wants/hostmon.service; do
    if [ -e "$f" ] || [ -L "$f" ]; then echo "left behind: $f"; left=1; fi
done
[ "$left" = 0 ] || fail "files left after purge"
echo "1 passed, 0 failed"
