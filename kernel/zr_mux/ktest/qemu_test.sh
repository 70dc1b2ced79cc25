#!/usr/bin/env bash
# Boots the installed Debian kernel under qemu with a small initramfs (busybox, the two
# modules from kbuild.sh's OUT, a static test program) and checks the module in a real kernel.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
kb=${1:?usage: qemu_test.sh KBUILD_OUT WORK}
work=${2:?usage: qemu_test.sh KBUILD_OUT WORK}
. "$here/kernel_env.sh"

for f in "$kb/zr_mux_drv.ko" "$kb/zr_platform_stub.ko"; do
    [ -f "$f" ] || { echo "qemu test: $f missing (run kbuild.sh first)" >&2; exit 1; }
done
[ -r "$KIMAGE" ] || { echo "qemu test: cannot read $KIMAGE" >&2; exit 1; }
busybox=/bin/busybox # busybox-static: the initramfs has no libraries
rm -rf "$work"
mkdir -p "$work/root/bin" "$work/root/proc" "$work/root/sys" "$work/root/dev"
cp "$busybox" "$work/root/bin/busybox"
cp "$kb/zr_mux_drv.ko" "$kb/zr_platform_stub.ko" "$work/root/"
install -m 755 "$here/init.sh" "$work/root/init"
gcc -static -O2 -Wall -Wextra -Werror -I"$here/../include" -o "$work/root/zr_mux_ktest" \
    "$here/zr_mux_ktest.c"
(cd "$work/root" && find . | cpio -o -H newc --quiet | gzip -1) > "$work/initramfs.gz"

log="$work/console.log"
status=0
# boot SECONDS [STARTUP_SECONDS] QEMU_ARGS...: a boot whose /init has not spoken within
# STARTUP_SECONDS is given up (status 125).
boot() {
    local limit=$1 startup=$2
    shift 2
    status=0
    qemu-system-x86_64 "$@" -m 256 -smp 2 -nographic -no-reboot \
        -kernel "$KIMAGE" -initrd "$work/initramfs.gz" \
        -append "console=ttyS0 panic=-1 rdinit=/init quiet" </dev/null >"$log" 2>&1 &
    local pid=$! t=0
    while kill -0 "$pid" 2>/dev/null; do
        if [ "$t" -ge "$limit" ] || { [ "$t" -ge "$startup" ] && ! grep -q "ZR_KTEST" "$log"; }; then
            kill "$pid" 2>/dev/null || true
            wait "$pid" 2>/dev/null || true
            status=125
            return
        fi
        sleep 1
        t=$((t + 1))
    done
    wait "$pid" || status=$?
}
# Some hosts offer /dev/kvm but cannot run a guest on it (nested virtualisation): a guest
# that does not reach /init soon falls back to emulation.
accel=tcg
if [ -r /dev/kvm ] && [ -w /dev/kvm ]; then
    accel=kvm
    boot 120 15 -accel kvm -cpu host
    grep -q "ZR_KTEST" "$log" || accel=tcg
fi
[ "$accel" = tcg ] && boot 200 90 -accel tcg -cpu max

if grep -q "ZR_KTEST RESULT: PASS" "$log"; then
    grep "ZR_KTEST" "$log"
    echo "qemu test: passed under $accel on $KVER"
    exit 0
fi
echo "qemu test: failed (qemu status $status); console:" >&2
tail -n 300 "$log" >&2
exit 1
