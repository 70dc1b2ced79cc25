#!/usr/bin/env bash
# Builds zr_mux_drv.ko and zr_platform_stub.ko against the installed Debian kernel headers
# (warnings are errors) into OUT and checks what modinfo reports.
set -euo pipefail
src=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
out=${1:?usage: kbuild.sh OUT}
. "$src/ktest/kernel_env.sh"

rm -rf "$out"
mkdir -p "$out"
# Kbuild writes its objects beside the sources: build from a copy.
cp -r "$src"/Kbuild "$src"/Makefile "$src"/*.c "$src"/*.h "$src"/include "$out"/
make -s -C "$out" KDIR="$KDIR" 2>&1 | grep -v "Skipping BTF generation" || true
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
check zr_mux_drv.ko vermagic "$KVER .*"
check zr_mux_drv.ko depends zr_platform_stub
for p in lcd_width lcd_height cvbs_gui; do
    modinfo -F parm "$out/zr_mux_drv.ko" | grep -q "^$p:.*(int)$" ||
        { echo "kbuild: parameter $p missing" >&2; fail=1; }
done
check zr_platform_stub.ko license GPL
[ "$fail" -eq 0 ] && echo "kbuild: both modules built against $KDIR"
exit "$fail"
