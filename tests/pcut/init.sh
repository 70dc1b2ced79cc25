#!/bin/busybox sh
# /init of the power-cut machine: mounts the card image (the first virtio disk) as the board
# root's mnt/SD0 and runs pcut_rec with the arguments after "pcut=" on the kernel command line
# (commas for blanks). A recording run ends when the machine's process is killed; a repair
# run unmounts the card and powers off.
/bin/busybox --install -s /bin
export PATH=/bin
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev
mkdir -p /dev/shm /tmp && mount -t tmpfs shm /dev/shm && mount -t tmpfs tmp /tmp
for m in virtio_ring virtio virtio_pci_modern_dev virtio_pci_legacy_dev virtio_pci virtio_blk \
    fat vfat nls_cp437 nls_ascii; do
    insmod /modules/$m.ko 2>/dev/null
done
args=""
for w in $(cat /proc/cmdline); do
    case $w in pcut=*) args=$(echo "${w#pcut=}" | tr , ' ') ;; esac
done
export BOARD_ROOT=/board TZ=UTC ZR_VPU_REPLAY=/units.bin
mkdir -p /board/mnt/SD0 /board/run
ln -s /proc /board/proc  # the repair reads the card's mount options there
i=0
while [ ! -b /dev/vda ] && [ $i -lt 50 ]; do sleep 0.1; i=$((i + 1)); done
if mount -t vfat /dev/vda /board/mnt/SD0; then
    echo "PCUT card mounted"
    /pcut_rec $args
    echo "PCUT pcut_rec ended: $?"
    umount /board/mnt/SD0 && echo "PCUT card unmounted"
else
    echo "PCUT cannot mount the card"
fi
sync
poweroff -f
