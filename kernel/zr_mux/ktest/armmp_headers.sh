#!/usr/bin/env bash
# Unpacks Debian's kernel headers for the ARMv7 "armmp" flavour, of the same kernel release as
# the installed linux-headers-amd64, into DEST (default /opt/zr-kernel), so that zr_mux_drv.ko
# builds for the board's architecture. The armhf package cannot be installed next to the PC's
# compiler (it pulls in the armhf gcc), but it needs nothing of its own to build modules: the
# kbuild tools (linux-kbuild, Multi-Arch: foreign) and the common headers come with
# linux-headers-amd64, and the cross compiler with gcc-arm-linux-gnueabihf. Idempotent.
set -euo pipefail
dest=${1:-/opt/zr-kernel}

hdr_pkg=$(dpkg-query -W -f='${Depends}' linux-headers-amd64 2>/dev/null | tr ',' '\n' |
    sed 's/^ *//; s/ .*//' | grep -m1 '^linux-headers-' || true)
[ -n "$hdr_pkg" ] || { echo "armmp headers: linux-headers-amd64 is not installed" >&2; exit 1; }
abi=${hdr_pkg#linux-headers-}
abi=${abi%-amd64}
common=linux-headers-$abi-common
version=$(dpkg-query -W -f='${Version}' "$common")
kbuild=$(readlink -f "/usr/src/$hdr_pkg/scripts")
pkg=linux-headers-$abi-armmp
tree=$dest/$pkg

if [ -f "$tree/Makefile" ] && [ "$(cat "$tree/.zr-version" 2>/dev/null)" = "$version" ]; then
    exit 0
fi
dpkg --print-foreign-architectures | grep -qx armhf ||
    { echo "armmp headers: the armhf architecture is not enabled (scripts/setup)" >&2; exit 1; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
chmod 777 "$tmp" # apt's download user writes there
(cd "$tmp" && apt-get download -q "$pkg:armhf=$version")
dpkg-deb -x "$tmp"/"$pkg"_*.deb "$tmp/x"
mkdir -p "$dest"
rm -rf "$tree"
mv "$tmp/x/usr/src/$pkg" "$tree"
# The package's links are relative to /usr/src.
ln -sfn "$kbuild" "$tree/scripts"
ln -sfn "$(dirname "$kbuild")/tools" "$tree/tools"
echo "$version" > "$tree/.zr-version"
echo "armmp headers: $pkg $version in $tree"
