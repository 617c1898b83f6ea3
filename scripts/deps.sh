#!/usr/bin/env bash
# Installs the Debian packages of the named purposes (see scripts/packages.txt:
# build, test, fuzz, package, browser, screenshots, bench), only those missing.
# Packages that ship a system service (nginx, the node exporter used as a
# benchmark peer) are installed without starting it: the project runs them
# itself, on 127.0.0.1 only, when it needs them.
set -euo pipefail
manifest="$(dirname "$0")/packages.txt"
wanted=()
for purpose in "$@"; do
  line=$(grep -E "^${purpose}:" "$manifest" || true)
  if [ -z "$line" ]; then
    echo "deps.sh: no purpose '$purpose' in $manifest" >&2
    exit 2
  fi
  read -r -a names <<<"${line#*:}"
  wanted+=("${names[@]}")
done
need=()
for pkg in "${wanted[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
    need+=("$pkg")
  fi
done
if [ ${#need[@]} -gt 0 ]; then
  mapfile -t need < <(printf '%s\n' "${need[@]}" | sort -u)
  echo "installing: ${need[*]}"
  export DEBIAN_FRONTEND=noninteractive
  policy=/usr/sbin/policy-rc.d
  placed=0
  if [ ! -e "$policy" ]; then
    printf '#!/bin/sh\nexit 101\n' > "$policy"
    chmod +x "$policy"
    placed=1
  fi
  trap '[ "$placed" = 1 ] && rm -f "$policy"' EXIT
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${need[@]}" >/dev/null
fi
