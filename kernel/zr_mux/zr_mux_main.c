// SPDX-License-Identifier: GPL-2.0-or-later
/*
 * zr_mux_drv: load and unload, parameters, the character device, /proc/mux_message, the
 * fbrefresh misc device, the statistics timer and the two kernel threads.
 */
#include <linux/delay.h>
#include <linux/device.h>
#include <linux/err.h>
#include <linux/fs.h>
#include <linux/init.h>
#include <linux/jiffies.h>
#include <linux/kernel.h>
#include <linux/kthread.h>
#include <linux/miscdevice.h>
#include <linux/module.h>
#include <linux/proc_fs.h>
#include <linux/string.h>
#include <linux/timer.h>
#include <linux/uaccess.h>

#include "zr_kcompat.h"
#include "zr_mux.h"

// Brings the video mux up and tears it down. Loading fills zr_mux, maps the reserved regions,
// installs the frame hooks, opens the scaler and the G2D, starts two threads and the statistics
// timer, and registers the nodes last. Unloading takes the nodes away first and the mapped memory
// last, so that callers are gone before what they use. zr_mux is the state shared by hooks,
// threads, timer and device calls, and flags that cross between them go through READ_ONCE and
// WRITE_ONCE. Pointers and flags record what has been set up, which lets the same teardown serve a
// failed load and an unload.
MODULE_LICENSE("GPL");
MODULE_DESCRIPTION("ZR_MUX Driver");

// Permission 0 keeps the parameters out of sysfs, so they cannot change after load and one size
// check in mux_init is enough.
static int lcd_width = 800;
static int lcd_height = 480;
static int cvbs_gui;
module_param(lcd_width, int, 0);
MODULE_PARM_DESC(lcd_width, "LCD width in pixels");
module_param(lcd_height, int, 0);
MODULE_PARM_DESC(lcd_height, "LCD height in pixels");
module_param(cvbs_gui, int, 0);
MODULE_PARM_DESC(cvbs_gui, "Show the GUI on the TV output at load");

// Static storage starts at zero, so mapping and release pointers are null until they are set up;
// teardown relies on that. Debug messages start switched on.
struct zr_mux_state zr_mux = { .debug_msg = 1 };

static const char mux_usage[] = "usage : echo e(enable)/d(disable) > /proc/mux_message\n";

// Null or 0 means not created. mux_register_devices turns error pointers back into null, since
// mux_remove_devices tests for null alone.
static struct class *mux_class;
static struct device *mux_device;
static struct proc_dir_entry *mux_proc;
static int mux_misc_registered, mux_chrdev_registered;
// Set only after kthread_run has succeeded, so that kthread_stop never gets an error pointer.
static struct task_struct *mux_thread_out, *mux_thread_compose;
static struct timer_list mux_timer;
static int mux_timer_stopping;

/* Hook values found at load, put back at unload. */
static zr_frame_hook_t *const mux_hooks[] = {
	&fcn_tcc_live_push0, &fcn_tcc_live_push1, &fcn_tcc_live_push2,
	&fcn_tcc_live_push3, &fcn_tcc_dec_push,	  &fcn_tcc_jpeg_push0,
	&fcn_tcc_jpeg_push1, &fcn_tcc_jpeg_push2, &fcn_tcc_jpeg_push3,
};
#define MUX_HOOKS ARRAY_SIZE(mux_hooks)
// The order of mux_hooks matters: entries 0 to 3 get mux_push_queue, entry 4 gets
// mux_push_dec_queue, and the JPEG entries 5 to 8 are cleared.
#define MUX_LIVE_HOOKS 5 /* live 0..3 and the decoder */
static zr_frame_hook_t mux_saved_hooks[MUX_HOOKS];
// Nonzero while mux_saved_hooks holds values to put back. Without it, a load that fails in
// mux_map_regions would overwrite the platform's hooks with nulls.
static int mux_hooks_set;

/* ---- /dev/zr_mux ---- */

static int mux_open(struct inode *inode, struct file *filp)
{
	MUX_DBG("[ZR_MUX Driver :  OPEN OK]\n");
	return 0;
}

/* Nothing is held per open: the mapping and the state outlive any descriptor. */
static int mux_release(struct inode *inode, struct file *filp)
{
	return 0;
}

// The owner field holds a module reference for each open descriptor, so the module cannot be
// unloaded under one.
static const struct file_operations mux_fops = {
	.owner = THIS_MODULE,
	.open = mux_open,
	.release = mux_release,
	.unlocked_ioctl = mux_ioctl,
	.mmap = mux_mmap,
};

/* ---- /proc/mux_message ---- */

static ssize_t mux_proc_read(struct file *filp, char __user *buf, size_t count, loff_t *pos)
{
	// The terminating null is left out. The position advances with each read, so the next read
	// after the whole text returns 0 and a reader such as cat stops.
	return simple_read_from_buffer(buf, count, pos, mux_usage, sizeof(mux_usage) - 1);
}

// The first byte alone decides, but the whole count is reported as consumed; otherwise the newline
// that echo adds would come back as a second write.
static ssize_t mux_proc_write(struct file *filp, const char __user *buf, size_t count, loff_t *pos)
{
	char c;

	if (count == 0)
		return 0;
	if (copy_from_user(&c, buf, 1))
		return -EFAULT;
	if (c == 'e') {
		WRITE_ONCE(zr_mux.debug_msg, 1);
		pr_info("MUX : Setting Debug Mode to %s\n", "Enable");
	} else if (c == 'd') {
		WRITE_ONCE(zr_mux.debug_msg, 0);
	} else {
		return -EFAULT;
	}
	return count;
}

static const ZR_PROC_OPS mux_proc_ops = ZR_PROC_OPS_INIT(mux_proc_read, mux_proc_write);

/* ---- /dev/fbrefresh ---- */

static int fbrefresh_open(struct inode *inode, struct file *filp)
{
	pr_info("Open FB-Refresh Function\n");
	return 0;
}

static int fbrefresh_release(struct inode *inode, struct file *filp)
{
	return 0;
}

// The data is not looked at: a write just raises the request flag, and returning count keeps the
// caller from retrying.
static ssize_t fbrefresh_write(struct file *filp, const char __user *buf, size_t count, loff_t *pos)
{
	WRITE_ONCE(zr_mux.fbrefresh_req, 1);
	return count;
}

static long fbrefresh_ioctl(struct file *filp, unsigned int cmd, unsigned long arg)
{
	if (cmd == IOCTL_FBREFRESH_AUTO_OFF)
		WRITE_ONCE(zr_mux.fbrefresh_auto, 0);
	else if (cmd == IOCTL_FBREFRESH_AUTO_ON)
		WRITE_ONCE(zr_mux.fbrefresh_auto, 1);
	return 0;
}

static const struct file_operations fbrefresh_fops = {
	.owner = THIS_MODULE,
	.open = fbrefresh_open,
	.release = fbrefresh_release,
	.write = fbrefresh_write,
	.unlocked_ioctl = fbrefresh_ioctl,
};

static struct miscdevice fbrefresh_misc = {
	.minor = MISC_DYNAMIC_MINOR,
	.name = ZR_FBREFRESH_NAME,
	.fops = &fbrefresh_fops,
};

/* ---- statistics timer ---- */

static void kerneltimer_reg_timer(void)
{
	// mod_timer serves both the first start and the re-arming from the callback. HZ jiffies are
	// one second, so the printed counts are roughly per second.
	mod_timer(&mux_timer, jiffies + HZ);
}

// Runs in timer context and must not sleep. The counters are cleared even while messages are off,
// so the first line after switching them on covers about one second and not the whole silence.
static ZR_TIMER_CALLBACK(kerneltimer_timeover)
{
	if (READ_ONCE(zr_mux.debug_msg))
		pr_info("MUX : CH(%d) C[%2d][%2d], P[%2d][%2d], V[%2d]\n", get_mux_full_channel(),
			READ_ONCE(zr_mux.mux_cnt[0]), READ_ONCE(zr_mux.mux_cnt[1]),
			READ_ONCE(zr_mux.mux_pop[0]), READ_ONCE(zr_mux.mux_pop[1]),
			READ_ONCE(zr_mux.mux_vsync));
	WRITE_ONCE(zr_mux.mux_cnt[0], 0);
	WRITE_ONCE(zr_mux.mux_cnt[1], 0);
	WRITE_ONCE(zr_mux.mux_pop[0], 0);
	WRITE_ONCE(zr_mux.mux_pop[1], 0);
	WRITE_ONCE(zr_mux.mux_vsync, 0);
	if (!READ_ONCE(mux_timer_stopping))
		kerneltimer_reg_timer();
}

static void kerneltimer_init(void)
{
	memset(&mux_timer, 0, sizeof(mux_timer));
	mux_timer_stopping = 0;
	zr_timer_setup(&mux_timer, kerneltimer_timeover);
	kerneltimer_reg_timer();
}

static void kerneltimer_exit(void)
{
	// The flag comes first: del_timer_sync waits for a callback that is already running, and the
	// flag stops that callback from arming the timer again.
	WRITE_ONCE(mux_timer_stopping, 1);
	del_timer_sync(&mux_timer);
}

/* ---- state and regions ---- */

void mux_reset_rings(void)
{
	// The output ring and the period counters are changed without a lock here, so the caller must
	// keep the output side quiet; mux_period_check does so with mux_pause_begin and mux_pause_end.
	unsigned long flags;

	zr_mux.disp_vsync_cnt = 0;
	zr_mux.disp_show_cnt = 0;
	zr_mux.mux_disp_out.push = 0;
	zr_mux.mux_disp_out.pop = 0;
	atomic_set(&zr_mux.mux_disp_out.valid, 0);
	// Count and indices change together under the lock. A holder of it thus never sees a positive
	// count with equal indices halfway through, which mux_period_check would take for a broken
	// ring.
	spin_lock_irqsave(&zr_mux.queue_push_lock, flags);
	zr_mux.mux_queueing_push = 0;
	zr_mux.mux_queueing_pop = 0;
	WRITE_ONCE(zr_mux.mux_queueing_valid, 0);
	zr_mux.mux_queueing_mask = 0;
	spin_unlock_irqrestore(&zr_mux.queue_push_lock, flags);
}

// Needs zr_mux.lcd_width and lcd_height, so mux_init stores them first. At 800 x 480, pip becomes
// 400, 240, 400, 240 and both windows are 400 x 240 at the origin.
static void mux_set_defaults(void)
{
	const int w = zr_mux.lcd_width, h = zr_mux.lcd_height;

	zr_mux.mux_disp.mode = ZR_MUX_MODE_FULL;
	zr_mux.mux_disp.ch[0] = 0;
	zr_mux.mux_disp.ch[1] = 1;
	zr_mux.mux_disp.pip[0] = w / 2;
	zr_mux.mux_disp.pip[1] = h / 2;
	zr_mux.mux_disp.pip[2] = w / 2;
	zr_mux.mux_disp.pip[3] = h / 2;
	zr_mux.lcd = (struct mux_output){ .on = 1, .disp = 0, .fmt = 24, .width = w, .height = h };
	// The TV size is fixed and does not follow the LCD parameters.
	zr_mux.cvbs =
		(struct mux_output){ .on = 0, .disp = 1, .fmt = 24, .width = 720, .height = 576 };
	zr_mux.mux_zoom = (struct mux_window){ .on = 0, .x = 0, .y = 0, .w = w / 2, .h = h / 2 };
	zr_mux.mux_full = zr_mux.mux_zoom;
	zr_mux.mux_rotation = 3;
	zr_mux.mux_flip_mode = 0;
	// While this is 0 the output thread only polls and clears its counters, so loading the module
	// shows no frames by itself.
	zr_mux.mux_onoff = 0;
	zr_mux.mux_dec_mode = 0;
	zr_mux.mux_fps = 30;
	zr_mux.mux_redraw = 0;
	zr_mux.jpeg_snap_in = (struct zr_mux_rect){ 0, 0, w, h };
	zr_mux.jpeg_snap_out = zr_mux.jpeg_snap_in;
	zr_mux.gui_rect = zr_mux.jpeg_snap_in;
	zr_mux.gui_rotate_req = 0;
	zr_mux.gui_buf_index = 0;
	zr_mux.algo_top_line = 0;
	zr_mux.algo_bottom_line = 272;
	memset(zr_mux.mux_cur, 0, sizeof(zr_mux.mux_cur));
}

/*
 * Looks a region up and maps `map` bytes of it from `offset`; a missing or short region
 * fails, since everything after it would write outside the memory the platform reserved.
 */
static u8 *mux_map_region(const char *name, u32 offset, u32 map, u32 *base)
{
	struct zr_pmap pm;
	u8 *virt;

	if (pmap_get_info(name, &pm) != 0) {
		pr_err("ZR_MUX[Err] : no reserved region \"%s\"\n", name);
		return NULL;
	}
	// Testing the offset first keeps the subtraction from wrapping: with size 100 and offset 200,
	// the unsigned difference would be huge and pass the second test.
	if (pm.size < offset || pm.size - offset < map) {
		pr_err("ZR_MUX[Err] : region \"%s\" is %u bytes, %u needed\n", name, pm.size,
		       offset + map);
		return NULL;
	}
	// The mapping starts at offset, but base reports the start of the whole region. A caller with
	// an offset adds it to the physical address itself, as mux_map_regions does for fb_g2d0.
	virt = zr_region_map(pm.base + offset, map);
	if (!virt)
		pr_err("ZR_MUX[Err] : cannot map region \"%s\"\n", name);
	*base = pm.base;
	return virt;
}

static void mux_unmap_regions(void)
{
	// Element 0 is the address the mapping returned; the other elements point into the same
	// mapping and must not be unmapped on their own.
	if (zr_mux.fb_video_vbuf[0])
		zr_region_unmap(zr_mux.fb_video_vbuf[0]);
	if (zr_mux.fb_scaler_vbuf[0])
		zr_region_unmap(zr_mux.fb_scaler_vbuf[0]);
	if (zr_mux.fb_grp_vbuf)
		zr_region_unmap(zr_mux.fb_grp_vbuf);
	memset(zr_mux.fb_video_vbuf, 0, sizeof(zr_mux.fb_video_vbuf));
	memset(zr_mux.fb_scaler_vbuf, 0, sizeof(zr_mux.fb_scaler_vbuf));
	zr_mux.fb_grp_vbuf = NULL;
}

// Returns at the first failure and leaves earlier regions mapped. Their pointers are stored
// straight after each mapping, so mux_unmap_regions, reached through mux_init's failure path,
// finds them.
static int mux_map_regions(void)
{
	const u32 wh = (u32)zr_mux.lcd_width * (u32)zr_mux.lcd_height;
	struct zr_pmap jpeg;
	u32 base;
	u8 *v;
	int i;

	v = mux_map_region("fb_video", 0, 6 * wh, &base);
	if (!v)
		return -ENOMEM;
	// Indices 1 and 2 are swapped in memory: at 800 x 480, where wh is 384000, buffer 1 starts at
	// byte 1536000 and buffer 2 at 768000. Physical and virtual arrays must keep the same order.
	zr_mux.fb_video_pbuf[0] = base;
	zr_mux.fb_video_pbuf[1] = base + 4 * wh;
	zr_mux.fb_video_pbuf[2] = base + 2 * wh;
	zr_mux.fb_video_vbuf[0] = v;
	zr_mux.fb_video_vbuf[1] = v + 4 * wh;
	zr_mux.fb_video_vbuf[2] = v + 2 * wh;

	v = mux_map_region("fb_scale", 0, MUX_SCALE_MAP_SIZE, &base);
	if (!v)
		return -ENOMEM;
	pr_info(" ++++++ fb_scaler : pbuf = %08X\n", base);
	pr_info(" ++++++ fb_scaler : size = %08X\n", MUX_SCALE_MAP_SIZE);
	for (i = 0; i < MUX_OUT_BUFS; i++) {
		// The stride is fixed whatever the LCD size; the size check in mux_init is what makes a
		// composed frame fit its slot.
		zr_mux.fb_scaler_pbuf[i] = base + i * ZR_MUX_OUT_BUF_SIZE;
		zr_mux.fb_scaler_vbuf[i] = v + i * ZR_MUX_OUT_BUF_SIZE;
		MUX_DBG("fb_scaler_pbuf[%d] = %p\n", i,
			(void *)(unsigned long)zr_mux.fb_scaler_pbuf[i]);
		MUX_DBG("fb_scaler_vbuf[%d] = %p\n", i, zr_mux.fb_scaler_vbuf[i]);
		memset(zr_mux.fb_scaler_vbuf[i], 0, ZR_MUX_OUT_BUF_SIZE);
	}

	// The lower half is skipped and the upper half mapped, so the region must hold 8 * wh bytes:
	// 3072000 at 800 x 480.
	v = mux_map_region("fb_g2d0", 4 * wh, 4 * wh, &base);
	if (!v)
		return -ENOMEM;
	zr_mux.fb_grp_pbuf = base + 4 * wh;
	zr_mux.fb_grp_vbuf = v;

	/* Mapped to user space by mmap only; checked now so a short one fails the load. */
	if (pmap_get_info("fb_jpeg", &jpeg) != 0 || jpeg.size < ZR_MUX_REGION_SIZE) {
		pr_err("ZR_MUX[Err] : region \"fb_jpeg\" missing or shorter than %u\n",
		       ZR_MUX_REGION_SIZE);
		return -ENOMEM;
	}
	return 0;
}

static void mux_set_hooks(void)
{
	unsigned int i;

	mux_hooks_go_live();
	for (i = 0; i < MUX_HOOKS; i++) {
		mux_saved_hooks[i] = *mux_hooks[i];
		if (i < MUX_LIVE_HOOKS - 1)
			*mux_hooks[i] = mux_push_queue;
		else if (i == MUX_LIVE_HOOKS - 1)
			*mux_hooks[i] = mux_push_dec_queue;
		else
			*mux_hooks[i] = NULL;
	}
	mux_hooks_set = 1;
}

static void mux_restore_hooks(void)
{
	unsigned int i;

	if (!mux_hooks_set)
		return;
	// A feeder may read a hook at this moment; WRITE_ONCE lets it see either the old pointer or
	// the restored one, never a mixture.
	for (i = 0; i < MUX_HOOKS; i++)
		WRITE_ONCE(*mux_hooks[i], mux_saved_hooks[i]);
	mux_hooks_set = 0;
	mux_hooks_quiesce();
}

// kthread_stop returns only when the thread function has ended, so mux_exit can close the engines
// and unmap the buffers afterwards.
static void mux_stop_threads(void)
{
	if (mux_thread_compose)
		kthread_stop(mux_thread_compose);
	if (mux_thread_out)
		kthread_stop(mux_thread_out);
	mux_thread_compose = NULL;
	mux_thread_out = NULL;
}

static void mux_close_engines(void)
{
	// The release pointer is set only after its open succeeded, so an engine that failed to open
	// is not released.
	if (zr_mux.scaler_release)
		zr_mux.scaler_release(&zr_mux.scaler_inode, &zr_mux.scaler_filp);
	if (zr_mux.g2d_release)
		zr_mux.g2d_release(&zr_mux.g2d_inode, &zr_mux.g2d_filp);
	zr_mux.scaler_release = NULL;
	zr_mux.g2d_release = NULL;
}

/* Everything mux_init set up, in reverse; safe on a partial set-up. */
static void mux_exit(void)
{
	// Hooks go first, to stop new frames from entering while the threads, engines and buffers are
	// taken away.
	mux_restore_hooks();
	WRITE_ONCE(zr_mux.mux_onoff, 0); /* lets a decoder waiting in the hook go */
	mux_stop_threads();
	mux_close_engines();
	mux_unmap_regions();
}

// A rejected size returns at once, as nothing is set up yet; later failures go through mux_exit.
// The size check widens to 64 bits before multiplying, and a frame needs W x H x 3 / 2 bytes,
// 576000 at 800 x 480.
static int mux_init(void)
{
	struct task_struct *t;
	int ret;

	/* Every W x H quantity must fit the composed-frame buffers. */
	if (lcd_width <= 0 || lcd_height <= 0 ||
	    (u64)lcd_width * lcd_height * 3 / 2 > ZR_MUX_OUT_BUF_SIZE) {
		pr_err("ZR_MUX[Err] : LCD size %dx%d does not fit the frame buffers\n", lcd_width,
		       lcd_height);
		return -EINVAL;
	}
	zr_mux.lcd_width = lcd_width;
	zr_mux.lcd_height = lcd_height;
	mux_set_defaults();

	ret = mux_map_regions();
	if (ret)
		goto fail;

	// The buffers are mapped and the lock is ready before the hooks go in, because a frame may
	// arrive as soon as they do.
	spin_lock_init(&zr_mux.queue_push_lock);
	mux_set_hooks();

	zr_mux.scaler_ioctl = tccxxx_scaler_ioctl;
	zr_mux.scaler_open = tccxxx_scaler_open;
	zr_mux.g2d_ioctl = tccxxx_grp_ioctl;
	zr_mux.g2d_open = tccxxx_grp_open;
	ret = zr_mux.scaler_open(&zr_mux.scaler_inode, &zr_mux.scaler_filp);
	if (ret) {
		pr_err("ZR_MUX[Err] : cannot open the scaler (%d)\n", ret);
		goto fail;
	}
	zr_mux.scaler_release = tccxxx_scaler_release;
	ret = zr_mux.g2d_open(&zr_mux.g2d_inode, &zr_mux.g2d_filp);
	if (ret) {
		pr_err("ZR_MUX[Err] : cannot open the G2D (%d)\n", ret);
		goto fail;
	}
	zr_mux.g2d_release = tccxxx_grp_release;

	// Must follow mux_map_regions, since the setup points the GUI layer at fb_video_pbuf[0].
	if (cvbs_gui)
		mux_cvbs_gui_setup();

	t = kthread_run(mux_disp_processing, NULL, "zr_mux_thread");
	if (IS_ERR(t)) {
		pr_err("ZR_MUX[Err] : unable to create thread!! - Mux processing\n");
		ret = PTR_ERR(t);
		goto fail;
	}
	mux_thread_out = t;
	t = kthread_run(mux_disp_queueing, NULL, "zr_mux_thread2");
	if (IS_ERR(t)) {
		pr_err("ZR_MUX[Err] : unable to create thread!! - Mux queueing\n");
		ret = PTR_ERR(t);
		goto fail;
	}
	mux_thread_compose = t;
	return 0;

fail:
	mux_exit();
	return ret;
}

/* ---- load and unload ---- */

static void mux_remove_devices(void)
{
	// Each step tests its own mark and clears it, so this also works after a registration that
	// stopped halfway. The device goes before the class it belongs to.
	if (mux_misc_registered)
		misc_deregister(&fbrefresh_misc);
	mux_misc_registered = 0;
	if (mux_proc)
		remove_proc_entry(ZR_MUX_PROC_NAME, NULL);
	mux_proc = NULL;
	if (mux_device)
		device_destroy(mux_class, MKDEV(ZR_MUX_MAJOR, ZR_MUX_MINOR));
	mux_device = NULL;
	if (mux_class)
		class_destroy(mux_class);
	mux_class = NULL;
	if (mux_chrdev_registered)
		__unregister_chrdev(ZR_MUX_MAJOR, 0, 256, ZR_MUX_DEV_NAME);
	mux_chrdev_registered = 0;
}

/*
 * The nodes come last and go first: a node must never lead into a module that is not (or no
 * longer) set up.
 */
static int mux_register_devices(void)
{
	// A failure leaves the earlier registrations in place; mux_drv_init then calls
	// mux_remove_devices.
	int ret;

	// Claims minors 0 to 255 although one node is created; __unregister_chrdev must be given the
	// same range.
	ret = __register_chrdev(ZR_MUX_MAJOR, 0, 256, ZR_MUX_DEV_NAME, &mux_fops);
	if (ret < 0) {
		pr_err("ZR_MUX[Err] : unable to get major %d for ZR_MUX device \n", ZR_MUX_MAJOR);
		return ret;
	}
	mux_chrdev_registered = 1;
	mux_class = zr_class_create(ZR_MUX_DEV_NAME);
	if (IS_ERR(mux_class)) {
		ret = PTR_ERR(mux_class);
		mux_class = NULL;
		return ret;
	}
	mux_device = device_create(mux_class, NULL, MKDEV(ZR_MUX_MAJOR, ZR_MUX_MINOR), NULL,
				   ZR_MUX_DEV_NAME);
	if (IS_ERR(mux_device)) {
		ret = PTR_ERR(mux_device);
		mux_device = NULL;
		return ret;
	}

	/* The proc switch and the GUI refresh are conveniences: the module works without them. */
	mux_proc = proc_create(ZR_MUX_PROC_NAME, 0666, NULL, &mux_proc_ops);
	if (!mux_proc)
		pr_info("MUX : create /proc/mux_message failed!\n");
	if (misc_register(&fbrefresh_misc))
		pr_err("fbrefresh: can't misc_register on %s\n", "mux_drv_init");
	else
		mux_misc_registered = 1;
	return 0;
}

static int __init mux_drv_init(void)
{
	int ret;

	pr_info("### ZR MUX Driver Ver 2.4.2 2014-03-24 ###\n");

	// Set before mux_init, which starts the threads and installs the hooks, so that they find
	// these values in place.
	zr_mux.fbrefresh_req = 1;
	zr_mux.fbrefresh_auto = 0;
	zr_mux.motion_ready[0] = 0;
	zr_mux.motion_ready[1] = 0;
	zr_mux.algo_ready = 0;

	ret = mux_init();
	// mux_init has undone its own work when it fails, so nothing is left to clean up here.
	if (ret)
		return ret;
	kerneltimer_init();
	ret = mux_register_devices();
	if (ret) {
		// Same order as in mux_drv_exit: the nodes, then the timer, then everything mux_init made.
		mux_remove_devices();
		kerneltimer_exit();
		mux_exit();
	}
	return ret;
}

static void __exit mux_drv_exit(void)
{
	mux_remove_devices();
	kerneltimer_exit();
	mux_exit();
}

module_init(mux_drv_init);
module_exit(mux_drv_exit);
