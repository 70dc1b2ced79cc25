# Sourced by the in-kernel test scripts: the kernel headers and image of the installed
# linux-headers-amd64 and linux-image-amd64 packages (never the running kernel's), and the
# ARMv7 headers of the same release that armmp_headers.sh unpacked (ARM_KVER, ARM_KDIR).
dep_of() {
    dpkg-query -W -f='${Depends}' "$1" 2>/dev/null | tr ',' '\n' | sed 's/^ *//; s/ .*//' |
        grep -m1 "^$2" || true
}
hdr_pkg=$(dep_of linux-headers-amd64 linux-headers-)
img_pkg=$(dep_of linux-image-amd64 linux-image-)
if [ -z "$hdr_pkg" ] || [ -z "$img_pkg" ]; then
    echo "kernel test: linux-headers-amd64 and linux-image-amd64 must be installed (scripts/setup)" >&2
    exit 1
fi
KVER=${hdr_pkg#linux-headers-}
if [ "${img_pkg#linux-image-}" != "$KVER" ]; then
    echo "kernel test: headers $KVER and image ${img_pkg#linux-image-} differ" >&2
    exit 1
fi
if [ -d "/usr/src/$hdr_pkg" ]; then
    KDIR=/usr/src/$hdr_pkg
else
    KDIR=/lib/modules/$KVER/build
fi
KIMAGE=/boot/vmlinuz-$KVER
[ -f "$KDIR/Makefile" ] || { echo "kernel test: no kernel build tree at $KDIR" >&2; exit 1; }
ARM_KVER=${KVER%-amd64}-armmp
ARM_KDIR=${ZR_ARMMP_ROOT:-/opt/zr-kernel}/linux-headers-$ARM_KVER
