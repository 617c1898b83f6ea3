#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, only when missing.
# Packages that ship a system service (nginx, the node exporter used as a
# benchmark peer) are installed without starting it: the project runs them
# itself, on 127.0.0.1 only, when it needs them.
set -euo pipefail
need=()
for pkg in "$@"; do
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
    need+=("$pkg")
  fi
done
if [ ${#need[@]} -gt 0 ]; then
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
