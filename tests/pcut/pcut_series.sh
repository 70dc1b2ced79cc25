#!/usr/bin/env bash
# The power-cut series: pcut_series.sh WORK CUTS [SEED]. Records a stream of encoded units with
# a normal run of the simulated board (once; kept in WORK), makes the machine's initramfs
# (busybox, pcut_rec and its libraries, the card's kernel modules, the units) and runs
# pcut_cut.py. Two cuts take a few minutes under emulation; the long series: CUTS=12 or more.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
src=${ZR_SOURCE_DIR:-$(cd "$here/../.." && pwd)}
build=${ZR_BUILD_DIR:-$src/build}
work=${1:?usage: pcut_series.sh WORK CUTS [SEED]}
cuts=${2:?usage: pcut_series.sh WORK CUTS [SEED]}
. "$src/kernel/zr_mux/ktest/kernel_env.sh"
export PATH=$PATH:/usr/sbin:/sbin
for t in qemu-system-x86_64 mkfs.fat fsck.fat mcopy busybox ffprobe; do
    command -v "$t" >/dev/null || { echo "pcut: $t missing (scripts/setup)" >&2; exit 1; }
done
rec=$build/tests/pcut/pcut_rec
[ -x "$rec" ] || { echo "pcut: $rec missing (build first)" >&2; exit 1; }
mkdir -p "$work"

units=$work/units.bin
if [ ! -s "$units" ]; then
    # 25 s of both cameras and audio from the simulated encoder, as a normal run makes them.
    printf 'at 0s scene road\nat 0s speed 60\n' >"$work/drive.scn"
    rm -rf "$work/rec-root"
    ZR_VPU_RECORD=$units.part "$src/board/run" --root "$work/rec-root" \
        --scenario "$work/drive.scn" --seconds 25 >"$work/rec.log" 2>&1 ||
        { tail -n 50 "$work/rec.log" >&2; exit 1; }
    mv "$units.part" "$units"
    rm -rf "$work/rec-root"
fi

root=$work/initramfs
rm -rf "$root"
mkdir -p "$root/bin" "$root/proc" "$root/sys" "$root/dev" "$root/modules"
cp /bin/busybox "$root/bin/busybox"
install -m 755 "$here/init.sh" "$root/init"
cp "$rec" "$root/pcut_rec"
for lib in $(ldd "$rec" | grep -o '/[^ ]*'); do cp -L --parents "$lib" "$root"; done
for m in virtio_ring virtio virtio_pci_modern_dev virtio_pci_legacy_dev virtio_pci virtio_blk \
    fat vfat nls_cp437 nls_ascii; do
    cp "$(modinfo -k "$KVER" -F filename "$m")" "$root/modules/"
done
cp "$units" "$root/units.bin"
(cd "$root" && find . | cpio -o -H newc --quiet | gzip -1) >"$work/initramfs.gz"
rm -rf "$root"

ZR_KIMAGE=$KIMAGE exec python3 "$here/pcut_cut.py" "$work" "$cuts" ${3:+"$3"}
