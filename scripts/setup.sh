#!/usr/bin/env bash
# Installs the Debian packages that are missing, then configures and builds.
# Safe to run again: with everything present it only rebuilds what changed.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${ZAV_BUILD_DIR:-$root/build}

wanted=$(sed -e 's/#.*//' -e 's/[[:space:]]//g' "$root/scripts/packages.txt" | grep -v '^$')
# The machine may carry its own Node.js build; Debian's is only a fallback.
command -v node >/dev/null 2>&1 || wanted="$wanted nodejs npm"

missing=()
for pkg in $wanted; do
  status=$(dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$pkg")
done
if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  sudo_cmd=()
  [[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The interop clients: installed again whenever the lock file differs from
# the one of the last install (a copy kept inside node_modules).
interop=$root/tests/interop
if [[ -f "$interop/package-lock.json" ]] && ! cmp -s "$interop/package-lock.json" "$interop/node_modules/.zav-installed-lock.json"; then
  (cd "$interop" && npm ci --no-audit --no-fund --loglevel=error && cp package-lock.json node_modules/.zav-installed-lock.json)
fi

cmake -S "$root" -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build_dir" -j "$(nproc)"
