#!/bin/busybox sh
# /init of the test initramfs: loads the modules, runs the checks, unloads, powers off.
/bin/busybox --install -s /bin
export PATH=/bin
echo "ZR_KTEST: init started"
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev
echo 8 > /proc/sys/kernel/printk 2>/dev/null; echo 1 > /proc/sys/kernel/printk

ok=1
fail() { echo "ZR_KTEST: FAIL $*"; ok=0; }

# A short reserved region must fail the load and leave nothing behind.
insmod /zr_platform_stub.ko fb_jpeg_size=4096 || fail "stub load with a short region"
if insmod /zr_mux_drv.ko 2>/dev/null; then
    fail "load with a short fb_jpeg region succeeded"
    rmmod zr_mux_drv
fi
[ -e /proc/mux_message ] && fail "a failed load left /proc/mux_message"
rmmod zr_platform_stub || fail "stub unload"

insmod /zr_platform_stub.ko || fail "stub load"
insmod /zr_mux_drv.ko || fail "zr_mux_drv load"
if [ "$ok" = 1 ]; then
    /zr_mux_ktest || ok=0
    # The statistics timer counted frames pushed and composed on channel 2.
    dmesg | grep -qE "MUX : CH\(2\) C\[ *[1-9][0-9]*\]\[ *[0-9]+\], P\[ *[1-9]" ||
        fail "no statistics line with frames pushed and composed"
    # Unload while a camera feeds frames through the hook.
    echo "2 60" > /proc/zr_stub_frames &
    feeder=$!
    sleep 1
    rmmod zr_mux_drv || fail "rmmod zr_mux_drv"
    wait "$feeder" || fail "the camera failed while the module went away"
    [ -e /dev/zr_mux ] && fail "/dev/zr_mux left after rmmod"
    [ -e /dev/fbrefresh ] && fail "/dev/fbrefresh left after rmmod"
    [ -e /proc/mux_message ] && fail "/proc/mux_message left after rmmod"
    rmmod zr_platform_stub || fail "rmmod zr_platform_stub"
    # A second load after a clean unload must work too.
    insmod /zr_platform_stub.ko && insmod /zr_mux_drv.ko lcd_width=480 lcd_height=800 ||
        fail "reload with 480x800"
    rmmod zr_mux_drv && rmmod zr_platform_stub || fail "second unload"
fi
dmesg | grep -qE "BUG:|WARNING:|Oops|Call Trace" && fail "kernel reported a problem"
if [ "$ok" = 1 ]; then
    echo "ZR_KTEST RESULT: PASS"
else
    echo "---- kernel log ----"
    dmesg | tail -n 200
    echo "ZR_KTEST RESULT: FAIL"
fi
sync
reboot -f
