#!/usr/bin/env bash
# Installs the Debian packages named on the command line that are not
# installed yet, as root; does nothing when all of them are. A package of
# another architecture (name:i386) has that architecture added first.
#
#   install-packages.sh PACKAGE...
set -euo pipefail

missing=()
for package in "$@"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
        missing+=("$package")
done
[ "${#missing[@]}" -gt 0 ] || exit 0

for package in "${missing[@]}"; do
    case "$package" in
    *:*)
        architecture=${package##*:}
        dpkg --print-foreign-architectures | grep -qx "$architecture" ||
            dpkg --add-architecture "$architecture"
        ;;
    esac
done
apt-get update
DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
