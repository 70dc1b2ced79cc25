#!/usr/bin/env bash
# Builds zr_mux_drv.ko and zr_platform_stub.ko against the installed Debian kernel headers
# (warnings are errors) into OUT and checks what modinfo reports. With "arm": for the board's
# ARMv7, against the armmp headers of the same release, with the cross compiler.
set -euo pipefail
src=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
out=${1:?usage: kbuild.sh OUT [arm]}
arch=${2:-}
. "$src/ktest/kernel_env.sh"
make_args=()
vermagic="$KVER .*"
if [ "$arch" = arm ]; then
    [ -f "$ARM_KDIR/Makefile" ] ||
        { echo "kbuild: no ARM headers at $ARM_KDIR (scripts/setup runs armmp_headers.sh)" >&2; exit 1; }
    KDIR=$ARM_KDIR
    make_args=(ARCH=arm CROSS_COMPILE=arm-linux-gnueabihf-)
    vermagic="$ARM_KVER .*ARMv7.*"
fi

rm -rf "$out"
mkdir -p "$out"
# Kbuild writes its objects beside the sources: build from a copy.
cp -r "$src"/Kbuild "$src"/Makefile "$src"/*.c "$src"/*.h "$src"/include "$out"/
log=$(make -s -C "$out" KDIR="$KDIR" "${make_args[@]}" 2>&1 | grep -v "Skipping BTF generation" || true)
[ -z "$log" ] || echo "$log"
# A symbol no kernel exports (a 64-bit division on ARM, say) is only a modpost warning.
if grep -q "undefined!" <<<"$log"; then
    echo "kbuild: the module uses symbols the kernel does not export" >&2
    exit 1
fi
for ko in zr_mux_drv.ko zr_platform_stub.ko; do
    [ -f "$out/$ko" ] || { echo "kbuild: $ko was not built" >&2; exit 1; }
done

fail=0
check() {
    if ! modinfo -F "$2" "$out/$1" | grep -qx -- "$3"; then
        echo "kbuild: modinfo $1 $2: expected '$3', got '$(modinfo -F "$2" "$out/$1" | tr '\n' ' ')'" >&2
        fail=1
    fi
}
check zr_mux_drv.ko license GPL
check zr_mux_drv.ko description "ZR_MUX Driver"
check zr_mux_drv.ko vermagic "$vermagic"
check zr_mux_drv.ko depends zr_platform_stub
for p in lcd_width lcd_height cvbs_gui; do
    modinfo -F parm "$out/zr_mux_drv.ko" | grep -q "^$p:.*(int)$" ||
        { echo "kbuild: parameter $p missing" >&2; fail=1; }
done
check zr_platform_stub.ko license GPL
[ "$fail" -eq 0 ] && echo "kbuild: both modules built against $KDIR"
exit "$fail"
