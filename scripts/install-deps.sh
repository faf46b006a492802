#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Installs whatever Debian packages from debian-packages.txt are missing, then
# tries to install the aarch64 cross tools of debian-packages-arm64.txt
# (optional: the aarch64 leg of the tests is skipped without them).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
sudo_cmd=()
[[ $(id -u) -ne 0 ]] && sudo_cmd=(sudo)

# Prints the packages of list file $1 that are not installed.
missing_from() {
  local pkg
  while read -r pkg; do
    [[ -z "$pkg" || "$pkg" == \#* ]] && continue
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || echo "$pkg"
  done < "$1"
}

apt_install() {
  echo "installing: $*"
  "${sudo_cmd[@]}" apt-get update -q
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "$@"
}

mapfile -t missing < <(missing_from "$here/debian-packages.txt")
if ((${#missing[@]})); then
  apt_install "${missing[@]}"
fi

mapfile -t missing < <(missing_from "$here/debian-packages-arm64.txt")
if ((${#missing[@]})); then
  if ! { dpkg --print-foreign-architectures | grep -qx arm64 ||
         "${sudo_cmd[@]}" dpkg --add-architecture arm64; } ||
     ! (apt_install "${missing[@]}"); then
    echo "aarch64 cross tools not installed (${missing[*]}): the aarch64 leg will be skipped"
  fi
fi
