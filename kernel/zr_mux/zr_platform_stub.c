// SPDX-License-Identifier: GPL-2.0-or-later
/*
 * zr_platform_stub: the SoC services zr_mux_drv calls, for a PC kernel without the SoC. The
 * reserved regions are real kernel memory; the scaler really scales (nearest pixel, between
 * the regions), the display and G2D calls only log (with dynamic debug), and vsync is a 60 Hz
 * sleep. /proc/zr_stub_frames plays a camera: writing "CH N" feeds N test frames at 30 fps
 * through live hook CH; reading reports what the module did with them.
 */
#include <linux/delay.h>
#include <linux/errno.h>
#include <linux/gfp.h>
#include <linux/io.h>
#include <linux/kernel.h>
#include <linux/mm.h>
#include <linux/module.h>
#include <linux/proc_fs.h>
#include <linux/string.h>
#include <linux/uaccess.h>

#include "zr_kcompat.h"
#include "zr_platform.h"

// Lends contiguous kernel pages as named regions and hands out their 32-bit physical addresses
// through pmap_get_info; stub_virt turns such an address back into a pointer when the scaler or
// the report needs the bytes. A write to the proc file passes the fixed test frame to a live hook,
// scaler requests copy pixels between regions, and setting the base of layer 2 or 6 records the
// buffer being shown. Atomic counters and the stub_shown fields carry the results to the proc
// read. The regions must exist before the proc file appears and be freed after it has gone.
MODULE_LICENSE("GPL");
MODULE_DESCRIPTION("ZR platform services stub");

// Used once, in stub_init, and read-only in sysfs afterwards. The default is exactly 900 pages of
// 4096 bytes.
static unsigned int fb_jpeg_size = 3686400;
/* The test frame: Y 50 on the left half, 200 on the right, 20 more on the bottom half. */
#define STUB_FRAME_W 320
#define STUB_FRAME_H 240
// YUV 4:2:0: 76800 bytes of Y, then U and V with 19200 each, 115200 in all.
#define STUB_FRAME_SIZE (STUB_FRAME_W * STUB_FRAME_H * 3 / 2)
module_param(fb_jpeg_size, uint, 0444);
MODULE_PARM_DESC(fb_jpeg_size, "Size of the \"fb_jpeg\" region in bytes (0: no region)");

// The hooks are null until another module fills them; frames fed before that are counted but go
// nowhere.
zr_frame_hook_t fcn_tcc_live_push0;
EXPORT_SYMBOL(fcn_tcc_live_push0);
zr_frame_hook_t fcn_tcc_live_push1;
EXPORT_SYMBOL(fcn_tcc_live_push1);
zr_frame_hook_t fcn_tcc_live_push2;
EXPORT_SYMBOL(fcn_tcc_live_push2);
zr_frame_hook_t fcn_tcc_live_push3;
EXPORT_SYMBOL(fcn_tcc_live_push3);
zr_frame_hook_t fcn_tcc_dec_push;
EXPORT_SYMBOL(fcn_tcc_dec_push);
zr_frame_hook_t fcn_tcc_jpeg_push0;
EXPORT_SYMBOL(fcn_tcc_jpeg_push0);
zr_frame_hook_t fcn_tcc_jpeg_push1;
EXPORT_SYMBOL(fcn_tcc_jpeg_push1);
zr_frame_hook_t fcn_tcc_jpeg_push2;
EXPORT_SYMBOL(fcn_tcc_jpeg_push2);
zr_frame_hook_t fcn_tcc_jpeg_push3;
EXPORT_SYMBOL(fcn_tcc_jpeg_push3);

/* Sized for the default 800 x 480 LCD. */
static struct stub_region {
	const char *name;
	// Used alike for allocating, bounds checks and freeing, so it must not change while virt is
	// set. 0 means the region is not allocated.
	size_t size;
	// Null marks an absent region, which the lookups skip.
	void *virt;
} regions[] = {
	{ "fb_video", 6 * 800 * 480 },	      { "fb_scale", 6 * 622080 },
	{ "fb_g2d0", 8 * 800 * 480 },	      { "fb_jpeg", 0 },
	{ "zr_test_frame", STUB_FRAME_SIZE },
};
// Index into regions; stub_init also reaches fb_jpeg by its index 3, so new entries belong at the
// end of the table.
#define STUB_REGION_FRAME 4

/* What the module did with the test frames, for /proc/zr_stub_frames. */
static atomic_t stub_fed, stub_scaled, stub_shown;
// Physical address and size of the picture last given to a video layer. They stay 0 until the mux
// sets them, and the report then gives -1 for the quarters.
static u32 stub_shown_y, stub_shown_w, stub_shown_h;
static struct proc_dir_entry *stub_proc;

// A region without memory is reported like an unknown name. The cast to u32 loses nothing, because
// the pages are allocated below 4 GiB.
int pmap_get_info(const char *name, struct zr_pmap *out)
{
	size_t i;

	for (i = 0; i < ARRAY_SIZE(regions); i++) {
		if (regions[i].virt && strcmp(regions[i].name, name) == 0) {
			out->base = (u32)virt_to_phys(regions[i].virt);
			out->size = regions[i].size;
			return 0;
		}
	}
	return -ENOENT;
}
EXPORT_SYMBOL(pmap_get_info);

void VIOC_DISP_GetSize(struct vioc_disp *disp, unsigned int *width, unsigned int *height)
{
	/* Display 0 is the LCD, display 1 the PAL TV encoder. */
	if (disp == ZR_VIOC_DISP(0)) {
		*width = 800;
		*height = 480;
	} else {
		*width = 720;
		*height = 576;
	}
}
EXPORT_SYMBOL(VIOC_DISP_GetSize);

// The ## drops the comma before an empty argument list.
#define STUB_LOG(fmt, ...) pr_debug("zr_platform_stub: " fmt "\n", ##__VA_ARGS__)

void VIOC_DISP_TurnOff(struct vioc_disp *disp)
{
	STUB_LOG("DISP %p off", disp);
}
EXPORT_SYMBOL(VIOC_DISP_TurnOff);

void VIOC_RDMA_SetImageBase(struct vioc_rdma *rdma, unsigned int y, unsigned int u, unsigned int v)
{
	STUB_LOG("RDMA %p base %08x %08x %08x", rdma, y, u, v);
	/* The video layers of displays 0 and 1 */
	if (rdma == ZR_VIOC_RDMA(2) || rdma == ZR_VIOC_RDMA(6)) {
		// Y is enough, since the report samples brightness only. The counter counts calls, so
		// showing the same buffer twice adds 2.
		WRITE_ONCE(stub_shown_y, y);
		atomic_inc(&stub_shown);
	}
}
EXPORT_SYMBOL(VIOC_RDMA_SetImageBase);

void VIOC_RDMA_SetImageEnable(struct vioc_rdma *rdma)
{
	STUB_LOG("RDMA %p enable", rdma);
}
EXPORT_SYMBOL(VIOC_RDMA_SetImageEnable);

void VIOC_RDMA_SetImageDisable(struct vioc_rdma *rdma)
{
	STUB_LOG("RDMA %p disable", rdma);
}
EXPORT_SYMBOL(VIOC_RDMA_SetImageDisable);

void VIOC_RDMA_SetImageFormat(struct vioc_rdma *rdma, unsigned int fmt)
{
	STUB_LOG("RDMA %p format %u", rdma, fmt);
}
EXPORT_SYMBOL(VIOC_RDMA_SetImageFormat);

void VIOC_RDMA_SetImageOffset(struct vioc_rdma *rdma, unsigned int fmt, unsigned int width)
{
	STUB_LOG("RDMA %p offset %u %u", rdma, fmt, width);
}
EXPORT_SYMBOL(VIOC_RDMA_SetImageOffset);

void VIOC_RDMA_SetImageSize(struct vioc_rdma *rdma, unsigned int width, unsigned int height)
{
	STUB_LOG("RDMA %p size %ux%u", rdma, width, height);
	// The same two layers as in VIOC_RDMA_SetImageBase, so that the size belongs to the address
	// recorded there.
	if (rdma == ZR_VIOC_RDMA(2) || rdma == ZR_VIOC_RDMA(6)) {
		stub_shown_w = width;
		stub_shown_h = height;
	}
}
EXPORT_SYMBOL(VIOC_RDMA_SetImageSize);

void VIOC_RDMA_SetImageScale(struct vioc_rdma *rdma, unsigned int sx, unsigned int sy)
{
	STUB_LOG("RDMA %p scale %u %u", rdma, sx, sy);
}
EXPORT_SYMBOL(VIOC_RDMA_SetImageScale);

void VIOC_RDMA_SetImageIntl(struct vioc_rdma *rdma, unsigned int interlaced)
{
	STUB_LOG("RDMA %p interlace %u", rdma, interlaced);
}
EXPORT_SYMBOL(VIOC_RDMA_SetImageIntl);

void VIOC_RDMA_SetImageY2REnable(struct vioc_rdma *rdma, unsigned int enable)
{
	STUB_LOG("RDMA %p y2r %u", rdma, enable);
}
EXPORT_SYMBOL(VIOC_RDMA_SetImageY2REnable);

void VIOC_RDMA_SetImageY2RMode(struct vioc_rdma *rdma, unsigned int mode)
{
	STUB_LOG("RDMA %p y2r mode %u", rdma, mode);
}
EXPORT_SYMBOL(VIOC_RDMA_SetImageY2RMode);

void VIOC_WMIX_SetPosition(struct vioc_wmix *wmix, unsigned int layer, unsigned int x,
			   unsigned int y)
{
	STUB_LOG("WMIX %p layer %u at %u,%u", wmix, layer, x, y);
}
EXPORT_SYMBOL(VIOC_WMIX_SetPosition);

void VIOC_WMIX_SetChromaKey(struct vioc_wmix *wmix, unsigned int layer, unsigned int on,
			    unsigned int r, unsigned int g, unsigned int b, unsigned int mask_r,
			    unsigned int mask_g, unsigned int mask_b)
{
	STUB_LOG("WMIX %p layer %u key %u %u,%u,%u / %u,%u,%u", wmix, layer, on, r, g, b, mask_r,
		 mask_g, mask_b);
}
EXPORT_SYMBOL(VIOC_WMIX_SetChromaKey);

void VIOC_WMIX_SetUpdate(struct vioc_wmix *wmix)
{
	STUB_LOG("WMIX %p update", wmix);
}
EXPORT_SYMBOL(VIOC_WMIX_SetUpdate);

/* A 60 Hz display; usleep_range, since msleep(16) lasts up to 24 ms on a 250 Hz tick. */
void tca_vsync0_wait(void)
{
	usleep_range(16667, 16700);
}
EXPORT_SYMBOL(tca_vsync0_wait);

// The TV output is paced like the LCD, so the mux output thread runs at the same rate whichever
// one it waits on.
void tca_vsync1_wait(void)
{
	usleep_range(16667, 16700);
}
EXPORT_SYMBOL(tca_vsync1_wait);

// The output thread calls this when a frame is due but none is waiting; there is nothing to do for
// it here.
void set_nocapture(void)
{
}
EXPORT_SYMBOL(set_nocapture);

/* Kernel address of [phys, phys + len) when it lies inside one region, else NULL. */
static u8 *stub_virt(u32 phys, u32 len)
{
	size_t i;

	for (i = 0; i < ARRAY_SIZE(regions); i++) {
		u32 base;

		if (!regions[i].virt)
			continue;
		base = (u32)virt_to_phys(regions[i].virt);
		// Working with differences avoids computing phys + len, which could wrap at 32 bits. In a
		// region of 115200 bytes, offset 76800 with length 38400 passes and 38401 fails.
		if (phys >= base && phys - base <= regions[i].size &&
		    len <= regions[i].size - (phys - base))
			return (u8 *)regions[i].virt + (phys - base);
	}
	return NULL;
}

/* Window (l, t, r, b) of a w-wide plane at src into window (dl, dt, dr, db) of dst. */
static void stub_scale_plane(const u8 *src, u32 w, u32 l, u32 t, u32 r, u32 b, u8 *dst, u32 dw,
			     u32 dl, u32 dt, u32 dr, u32 db)
{
	// Each target pixel takes the source pixel at its proportional place, rounded down: going from
	// 320 to 400 columns, x = 399 reads column 399 * 320 / 400 = 319, the last one. The divisions
	// sit inside the loops, so an empty target window does not divide by zero.
	u32 x, y;

	for (y = dt; y < db; y++) {
		const u8 *row = src + (t + (y - dt) * (b - t) / (db - dt)) * w;

		for (x = dl; x < dr; x++)
			dst[y * dw + x] = row[l + (x - dl) * (r - l) / (dr - dl)];
	}
}

long tccxxx_scaler_ioctl(struct file *filp, unsigned int cmd, unsigned long arg)
{
	// arg is a kernel pointer, as the mux calls this function directly, so no copy from user space
	// is made. It must point to a request whatever cmd is, since the sizes are read first.
	const struct zr_scaler_req *q = (const struct zr_scaler_req *)arg;
	const u32 sy = q->src_w * q->src_h, dy = q->dst_w * q->dst_h;
	u8 *sp[3], *dp[3];
	int i;

	STUB_LOG("scaler cmd %u", cmd);
	// Both windows must be non-empty and lie inside their frames, because stub_scale_plane makes
	// no checks of its own.
	if (cmd != ZR_SCALER_IOCTL_KERNEL || q->src_fmt != ZR_FMT_YUV420P ||
	    q->dst_fmt != ZR_FMT_YUV420P || q->src_left >= q->src_right ||
	    q->src_top >= q->src_bottom || q->src_right > q->src_w || q->src_bottom > q->src_h ||
	    q->dst_left >= q->dst_right || q->dst_top >= q->dst_bottom || q->dst_right > q->dst_w ||
	    q->dst_bottom > q->dst_h)
		return -EINVAL;
	sp[0] = stub_virt(q->src_y, sy);
	sp[1] = stub_virt(q->src_u, sy / 4);
	sp[2] = stub_virt(q->src_v, sy / 4);
	dp[0] = stub_virt(q->dst_y, dy);
	dp[1] = stub_virt(q->dst_u, dy / 4);
	dp[2] = stub_virt(q->dst_v, dy / 4);
	// All six planes are resolved before the first byte is written, so a bad address leaves the
	// target unchanged.
	for (i = 0; i < 3; i++)
		if (!sp[i] || !dp[i])
			return -EFAULT;
	stub_scale_plane(sp[0], q->src_w, q->src_left, q->src_top, q->src_right, q->src_bottom,
			 dp[0], q->dst_w, q->dst_left, q->dst_top, q->dst_right, q->dst_bottom);
	// The U and V planes are half as wide and high, so each coordinate is halved and rounded down.
	// A target window from 4 to 5 becomes 2 to 2 and gets no colour written.
	for (i = 1; i < 3; i++)
		stub_scale_plane(sp[i], q->src_w / 2, q->src_left / 2, q->src_top / 2,
				 q->src_right / 2, q->src_bottom / 2, dp[i], q->dst_w / 2,
				 q->dst_left / 2, q->dst_top / 2, q->dst_right / 2,
				 q->dst_bottom / 2);
	// Rejected requests returned earlier, so this counts completed copies only.
	atomic_inc(&stub_scaled);
	return 0;
}
EXPORT_SYMBOL(tccxxx_scaler_ioctl);

int tccxxx_scaler_open(struct inode *inode, struct file *filp)
{
	return 0;
}
EXPORT_SYMBOL(tccxxx_scaler_open);

int tccxxx_scaler_release(struct inode *inode, struct file *filp)
{
	return 0;
}
EXPORT_SYMBOL(tccxxx_scaler_release);

// Accepts any command and reports success without touching memory, so a G2D operation leaves its
// target as it was.
long tccxxx_grp_ioctl(struct file *filp, unsigned int cmd, unsigned long arg)
{
	STUB_LOG("g2d cmd %u", cmd);
	return 0;
}
EXPORT_SYMBOL(tccxxx_grp_ioctl);

int tccxxx_grp_open(struct inode *inode, struct file *filp)
{
	return 0;
}
EXPORT_SYMBOL(tccxxx_grp_open);

int tccxxx_grp_release(struct inode *inode, struct file *filp)
{
	return 0;
}
EXPORT_SYMBOL(tccxxx_grp_release);

/* ---- the test camera ---- */

static void stub_fill_frame(u8 *f)
{
	// The quarters come out as 50 and 200 on top, 70 and 220 below. As all four differ, the report
	// can reveal a flip or a wrong window. U and V at 128 are neutral, which makes the picture
	// grey.
	u32 x, y;

	for (y = 0; y < STUB_FRAME_H; y++)
		for (x = 0; x < STUB_FRAME_W; x++)
			f[y * STUB_FRAME_W + x] =
				(x < STUB_FRAME_W / 2 ? 50 : 200) + (y < STUB_FRAME_H / 2 ? 0 : 20);
	memset(f + STUB_FRAME_W * STUB_FRAME_H, 128, STUB_FRAME_W * STUB_FRAME_H / 2);
}

// The position in this table is the channel number written to the proc file.
static zr_frame_hook_t *const stub_live_hooks[] = { &fcn_tcc_live_push0, &fcn_tcc_live_push1,
						    &fcn_tcc_live_push2, &fcn_tcc_live_push3 };

// The writer sleeps through the whole run: 30 frames take about a second, and the limit of 1000
// about 33 seconds.
static ssize_t stub_frames_write(struct file *filp, const char __user *buf, size_t count,
				 loff_t *pos)
{
	const u32 y = (u32)virt_to_phys(regions[STUB_REGION_FRAME].virt);
	struct zr_frame_desc d;
	unsigned int ch, n, i;
	char line[32];
	zr_frame_hook_t hook;

	// Leaves room for the terminator that sscanf needs, so at most 31 bytes are accepted.
	if (count >= sizeof(line))
		return -EINVAL;
	if (copy_from_user(line, buf, count))
		return -EFAULT;
	line[count] = 0;
	if (sscanf(line, "%u %u", &ch, &n) != 2 || ch >= ARRAY_SIZE(stub_live_hooks) || n > 1000)
		return -EINVAL;
	for (i = 0; i < n; i++) {
		// Rebuilt for every frame, so that nothing a hook may leave in the descriptor reaches the
		// next one.
		memset(&d, 0, sizeof(d));
		d.ch = ch;
		d.y = y;
		// U starts at byte 76800 and V at 96000, matching the sizes in stub_fill_frame.
		d.u = y + STUB_FRAME_W * STUB_FRAME_H;
		d.v = d.u + STUB_FRAME_W * STUB_FRAME_H / 4;
		d.width = STUB_FRAME_W;
		d.height = STUB_FRAME_H;
		// Read anew for every frame, as the mux may come or go during a run. The local copy makes
		// the null test and the call use the same pointer.
		hook = READ_ONCE(*stub_live_hooks[ch]);
		if (hook)
			hook(&d);
		// Counts frames offered, including those for which no hook was installed.
		atomic_inc(&stub_fed);
		usleep_range(33333, 33400);
	}
	return count;
}

/* Y of the shown frame at the middle of each quarter, left to right, top to bottom. */
static ssize_t stub_frames_read(struct file *filp, char __user *buf, size_t count, loff_t *pos)
{
	const u32 w = stub_shown_w, h = stub_shown_h;
	// Null when no size has been set or the address lies outside the regions; the loop below then
	// does not run.
	const u8 *f = w && h ? stub_virt(READ_ONCE(stub_shown_y), w * h) : NULL;
	int q[4] = { -1, -1, -1, -1 }, i;
	char text[160];
	int len;

	// At 800 x 480, i = 3 reads row 120 + 240 = 360 and column 200 + 400 = 600, the middle of the
	// lower right quarter.
	for (i = 0; f && i < 4; i++)
		q[i] = f[(h / 4 + (i / 2) * h / 2) * w + w / 4 + (i % 2) * w / 2];
	// scnprintf returns the length really stored, so len cannot exceed the buffer even if the text
	// were cut.
	len = scnprintf(text, sizeof(text),
			"fed %d scaled %d shown %d size %ux%u quarters %d %d %d %d\n",
			atomic_read(&stub_fed), atomic_read(&stub_scaled), atomic_read(&stub_shown),
			w, h, q[0], q[1], q[2], q[3]);
	return simple_read_from_buffer(buf, count, pos, text, len);
}

static const ZR_PROC_OPS stub_frames_ops = ZR_PROC_OPS_INIT(stub_frames_read, stub_frames_write);

static void stub_free(void)
{
	size_t i;

	for (i = 0; i < ARRAY_SIZE(regions); i++) {
		if (regions[i].virt)
			free_pages_exact(regions[i].virt, regions[i].size);
		regions[i].virt = NULL;
	}
}

static int __init stub_init(void)
{
	size_t i;

	// Must come before the loop, which allocates by size. With 4096-byte pages 5000 becomes 8192,
	// while 0 stays 0 and leaves the region out.
	regions[3].size = PAGE_ALIGN(fb_jpeg_size);
	for (i = 0; i < ARRAY_SIZE(regions); i++) {
		if (!regions[i].size)
			continue;
		/* Physically contiguous and below 4 GiB: the SoC's addresses are 32-bit. */
		regions[i].virt =
			alloc_pages_exact(regions[i].size, GFP_KERNEL | GFP_DMA32 | __GFP_ZERO);
		if (!regions[i].virt) {
			pr_err("zr_platform_stub: no memory for \"%s\"\n", regions[i].name);
			// Frees the regions obtained so far; the one that failed is null and is passed over.
			stub_free();
			return -ENOMEM;
		}
	}
	// Filled before the proc file exists, since a write to that file can feed the frame at once.
	stub_fill_frame(regions[STUB_REGION_FRAME].virt);
	stub_proc = proc_create("zr_stub_frames", 0600, NULL, &stub_frames_ops);
	if (!stub_proc) {
		stub_free();
		return -ENOMEM;
	}
	pr_info("zr_platform_stub: regions reserved\n");
	return 0;
}

static void __exit stub_exit(void)
{
	// proc_remove waits for reads and writes in progress, so no camera run still uses the pages
	// when they are freed.
	proc_remove(stub_proc);
	stub_free();
}

module_init(stub_init);
module_exit(stub_exit);
