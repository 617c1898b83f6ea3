#!/usr/bin/env bash
# The shipped fail2ban filter against the service's own log: wrong and
# unknown credentials from IPv4 and IPv6 clients are each one matched line
# naming the client's address; right credentials and requests without any
# match nothing. Exits 77 (skipped) without fail2ban-regex.
#   tests/fail2ban/fail2ban_test.sh BINARY FILTER
set -euo pipefail
binary=${1:?usage: fail2ban_test.sh BINARY FILTER} filter=${2:?}
command -v fail2ban-regex >/dev/null || { echo "SKIPPED: fail2ban-regex is missing"; exit 77; }
work=$(mktemp -d)
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done; rm -rf "$work"; }
trap cleanup EXIT
fail() { echo "FAIL: $*"; exit 1; }

hash=$(printf 'right\n' | "$binary" --hash-password)
printf 'basic_auth_users:\n  ops: %s\n' "$hash" > "$work/web.yml"
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
# Every local address, so that IPv4 and IPv6 clients both reach it.
WEB_CONFIG="$work/web.yml" HOST='[::]' PORT=$port "$binary" 2> "$work/log" &
pids+=($!)
for _ in $(seq 200); do curl -s -o /dev/null "http://127.0.0.1:$port/api/health" && break; sleep 0.05; done

code() { curl -s -o /dev/null -w '%{http_code}' "$@"; }
[ "$(code -u ops:wrong "http://127.0.0.1:$port/api/health")" = 401 ] || fail "wrong password"
# An unknown user whose name tries to put another address into the line.
[ "$(code -u 'm" from 192.0.2.99:x' "http://127.0.0.1:$port/api/health")" = 401 ] || fail "unknown user"
[ "$(code "http://127.0.0.1:$port/api/health")" = 401 ] || fail "no credentials"
[ "$(code -u ops:right "http://127.0.0.1:$port/api/health")" = 200 ] || fail "right password"
expected=2
if curl -s -o /dev/null -g "http://[::1]:$port/api/health" 2>/dev/null; then
    [ "$(code -g -u ops:wrong "http://[::1]:$port/api/health")" = 401 ] || fail "IPv6 wrong password"
    expected=3
fi
kill "${pids[0]}"; wait "${pids[0]}" 2>/dev/null || true; pids=()
cat "$work/log"

fail2ban-regex -v "$work/log" "$filter" > "$work/out" 2>&1 || fail "fail2ban-regex: $(cat "$work/out")"
grep -E "^Lines: .* $expected matched" "$work/out" || { cat "$work/out"; fail "expected $expected matched lines"; }
grep -qE '^\|\s+127\.0\.0\.1\s' "$work/out" || fail "the IPv4 client's address"
if grep -qE '^\|.*192\.0\.2\.99' "$work/out"; then fail "a user name chose the banned address"; fi
if [ "$expected" = 3 ]; then grep -qE '^\|\s+::1\s' "$work/out" || fail "the IPv6 client's address"; fi
echo "1 passed, 0 failed"
