// SPDX-License-Identifier: GPL-2.0-or-later
/* The ioctl table of /dev/zr_mux and the mapping of the shared image region. */
#include <linux/delay.h>
#include <linux/errno.h>
#include <linux/fs.h>
#include <linux/jiffies.h>
#include <linux/kernel.h>
#include <linux/mm.h>
#include <linux/mutex.h>
#include <linux/string.h>
#include <linux/uaccess.h>

#include "zr_kcompat.h"
#include "zr_mux.h"

// Handles the control commands of the device: each copies its argument in, checks it and changes
// the shared zr_mux state that the display pipeline works from. Layout changes run between
// mux_pause and mux_resume, which stop the drawing, wait, and hold the pipeline lock; smaller
// updates take only that lock or use a single WRITE_ONCE. Output switches also program the VIOC
// hardware directly. mux_mmap maps the "fb_jpeg" region for the caller and records its addresses,
// which the JPEG commands then need before they can show a picture.
static int get_int(unsigned long arg, int *v)
{
	return copy_from_user(v, (const void __user *)arg, sizeof(*v)) ? -EFAULT : 0;
}

// copy_to_user returns the number of bytes it could not copy, so even a partial copy becomes
// -EFAULT. The same holds for the two readers.
static int put_int(unsigned long arg, int v)
{
	return copy_to_user((void __user *)arg, &v, sizeof(v)) ? -EFAULT : 0;
}

static int get_block(unsigned long arg, void *block, size_t size)
{
	return copy_from_user(block, (const void __user *)arg, size) ? -EFAULT : 0;
}

/*
 * Pauses nest: the recorder changes the layout from several threads, and the value of
 * mux_onoff from before the first pause comes back when the last one ends. A switch of the
 * display (0x301, 0x403) during a pause is what the last one puts back.
 */
static DEFINE_MUTEX(mux_pause_lock);
// Number of pauses now open; guarded by mux_pause_lock, as is mux_pause_saved.
static int mux_pause_depth;
// The mux_onoff value to restore; it has a meaning only while mux_pause_depth is above 0.
static u32 mux_pause_saved;

// Only the step from 0 to 1 saves mux_onoff. A nested pause that saved again would record the 0
// written here, and the display would stay off after the last mux_pause_end.
void mux_pause_begin(void)
{
	mutex_lock(&mux_pause_lock);
	if (mux_pause_depth++ == 0) {
		mux_pause_saved = READ_ONCE(zr_mux.mux_onoff);
		WRITE_ONCE(zr_mux.mux_onoff, 0);
	}
	mutex_unlock(&mux_pause_lock);
}

void mux_pause_end(void)
{
	mutex_lock(&mux_pause_lock);
	// The depth test comes first, so an end without a begin changes nothing and cannot drive the
	// count below 0.
	if (mux_pause_depth > 0 && --mux_pause_depth == 0)
		WRITE_ONCE(zr_mux.mux_onoff, mux_pause_saved);
	mutex_unlock(&mux_pause_lock);
}

// Example: mux_onoff is 1 and one pause is open, so 1 is saved. A call with 0 replaces the saved
// value, mux_onoff stays 0 during the pause, and mux_pause_end writes 0 instead of 1.
void mux_set_onoff(u32 on)
{
	mutex_lock(&mux_pause_lock);
	if (mux_pause_depth)
		mux_pause_saved = on;
	else
		WRITE_ONCE(zr_mux.mux_onoff, on);
	mutex_unlock(&mux_pause_lock);
}

/*
 * The threads skip their work while mux_onoff is 0; the sleep lets a frame in flight reach
 * the screen, and the pipeline lock keeps the threads out while the layout changes.
 */
static void mux_pause(const char *name)
{
	// The order matters: mux_onoff goes to 0 first, so that the sleep covers only work already
	// begun, and the pipeline lock is taken last, so that the threads are not blocked by it while
	// they finish.
	mux_pause_begin();
	if (name)
		MUX_DBG("%s\n", name);
	msleep(MUX_PAUSE_MS);
	mux_pipeline_lock();
}

static void mux_resume(void)
{
	// Undoes mux_pause in reverse. The pipeline lock is dropped before mux_pause_lock is taken, so
	// the two are not held together here and set up no lock order.
	mux_pipeline_unlock();
	mux_pause_end();
}

// Rounds an odd size up: 101 becomes 102, 100 stays.
static u32 even(u32 v)
{
	return v + (v & 1);
}

/* Keeps a window inside a frame of fw x fh, sizes still even. */
static void clamp_window(u32 *x, u32 *y, u32 *w, u32 *h, u32 fw, u32 fh)
{
	// Below 2 the subtractions that follow would wrap around in unsigned arithmetic, so such a
	// frame leaves the window as given.
	if (fw < 2 || fh < 2)
		return;
	// The origin is limited before the size, which leaves at least 2 pixels for the width. With fw
	// = 800, x = 799 and w = 100, x becomes 798 and w becomes 2.
	if (*x > fw - 2)
		*x = fw - 2;
	if (*y > fh - 2)
		*y = fh - 2;
	// Clearing the low bit rounds down, since rounding up could pass the edge: fw = 800 and x =
	// 101 leave 699, so a larger w becomes 698.
	if (*w > fw - *x)
		*w = (fw - *x) & ~1u;
	if (*h > fh - *y)
		*h = (fh - *y) & ~1u;
}

// Fills a window and turns it on. With clamp set it is limited to the current output size; without
// it only the sizes are rounded to even. Callers hold the pipeline lock through mux_pause, as the
// fields are written one by one.
static void set_window(struct mux_window *win, const struct zr_mux_rect *r, int clamp)
{
	u32 x = r->x, y = r->y, w = even(r->w), h = even(r->h), ow, oh;

	if (clamp) {
		mux_output_size(&ow, &oh);
		clamp_window(&x, &y, &w, &h, ow, oh);
	}
	win->x = x;
	win->y = y;
	win->w = w;
	win->h = h;
	win->on = 1;
}

// Works like set_window with clamping, but stores into the pip array in the order x, y, width,
// height, which has no on flag. The callers have the pipeline paused.
static void set_pip(const struct zr_mux_rect *r)
{
	u32 x = r->x, y = r->y, w = even(r->w), h = even(r->h), ow, oh;

	mux_output_size(&ow, &oh);
	clamp_window(&x, &y, &w, &h, ow, oh);
	zr_mux.mux_disp.pip[0] = x;
	zr_mux.mux_disp.pip[1] = y;
	zr_mux.mux_disp.pip[2] = w;
	zr_mux.mux_disp.pip[3] = h;
}

/*
 * Zoom block of 0x108 and 0x300. The source crop is kept as given: only the composer knows
 * the frame it is cut from.
 */
static void apply_zoom(const struct zr_mux_zoom *z)
{
	// Only when all four sizes are 0 is the zoom switched off; the memset also clears the on
	// flags. One nonzero size is enough to turn both windows on, and the offsets play no part in
	// the choice.
	if (!z->crop.w && !z->crop.h && !z->out.w && !z->out.h) {
		memset(&zr_mux.mux_zoom, 0, sizeof(zr_mux.mux_zoom));
		memset(&zr_mux.mux_full, 0, sizeof(zr_mux.mux_full));
		return;
	}
	set_window(&zr_mux.mux_zoom, &z->crop, 0);
	set_window(&zr_mux.mux_full, &z->out, 1);
}

// A picture takes w * h luma bytes plus half as many for the two chroma planes, and each half of
// the shared region holds one. For 640 x 480 that is 460800 bytes. A size of 0 passes.
static int fits_half(u32 w, u32 h)
{
	return (u64)w * h * 3 / 2 <= ZR_MUX_REGION_HALF;
}

// Same 3/2 rule against an output frame buffer, but a zero width or height is refused here.
static int fits_out_buf(u32 w, u32 h)
{
	return w && h && (u64)w * h * 3 / 2 <= ZR_MUX_OUT_BUF_SIZE;
}

// Shows the stored picture of a channel again, for instance after a zoom change. A descriptor
// without a luma address has no picture yet and is only logged.
static void mux_compose_jpeg(int ch)
{
	struct zr_frame_desc *d = &zr_mux.jpeg_desc[ch];

	if (!d->y) {
		pr_info("JPEG_IMAGE_BUFFER is NULL!!!!!\n");
		return;
	}
	mux_display_image(d, NULL);
}

static int mux_set_jpeg(unsigned long arg)
{
	struct zr_mux_jpeg block;
	int chs[2], i, ret;

	ret = get_block(arg, &block, sizeof(block));
	if (ret)
		return ret;
	pr_info("IOCTL_SET_MUX_JPEG\n");
	chs[0] = 0;
	// The second picture belongs to the channel now in ch[1]. It serves as an array index below,
	// which relies on mux_set_disp refusing values from ZR_MUX_CHANNELS up.
	chs[1] = zr_mux.mux_disp.ch[1];
	// Both sizes are checked before the lock and before any state changes, so a refused block
	// leaves the current layout as it was.
	for (i = 0; i < 2; i++)
		if (!fits_half(block.desc[chs[i]].width, block.desc[chs[i]].height))
			return -EINVAL;
	mux_pipeline_lock();
	WRITE_ONCE(zr_mux.mux_disp.ch[0], 0);
	zr_mux.mux_disp.mode = ZR_MUX_MODE_FULL;
	memcpy(zr_mux.jpeg_desc, block.desc, sizeof(zr_mux.jpeg_desc));
	for (i = 0; i < 2; i++) {
		struct zr_frame_desc *d = &zr_mux.jpeg_desc[chs[i]];
		u32 wh = d->width * d->height;

		// The plane addresses are worked out from the shared region and replace those in the
		// caller's block. For 640 x 480, wh is 307200, so u starts at y + 307200 and v at y +
		// 384000.
		d->y = zr_mux.snap_pbuf[chs[i]];
		d->u = d->y + wh;
		d->v = d->u + wh / 4;
	}
	mux_pipeline_unlock();
	// _mmap_phy_buf stays 0 until mux_mmap has run; before that snap_pbuf gives no picture to
	// show. The call is made after the pipeline lock is released.
	if (zr_mux._mmap_phy_buf)
		mux_display_image(&zr_mux.jpeg_desc[0], NULL);
	return 0;
}

static int mux_set_disp(unsigned long arg)
{
	struct zr_mux_layout l;
	struct zr_mux_rect pip;
	int ret;

	ret = get_block(arg, &l, sizeof(l));
	if (ret)
		return ret;
	// Checked before mux_pause, so a bad layout costs no pause and changes nothing.
	if (l.mode > ZR_MUX_MODE_PIP || l.ch[0] >= ZR_MUX_CHANNELS || l.ch[1] >= ZR_MUX_CHANNELS)
		return -EINVAL;
	mux_pause("IOCTL_SET_MUX_DISP");
	zr_mux.mux_disp.mode = l.mode;
	WRITE_ONCE(zr_mux.mux_disp.ch[0], l.ch[0]);
	WRITE_ONCE(zr_mux.mux_disp.ch[1], l.ch[1]);
	// The signed fields are brought into range before they go into the rectangle: -5 becomes 0 and
	// 70000 becomes 65535. Sizes stop at 0xfffe because set_pip rounds odd ones up, and 0xffff
	// would become 0x10000.
	pip.x = l.pip_x < 0 ? 0 : min_t(s32, l.pip_x, 0xffff);
	pip.y = l.pip_y < 0 ? 0 : min_t(s32, l.pip_y, 0xffff);
	pip.w = l.pip_w < 0 ? 0 : min_t(s32, l.pip_w, 0xfffe);
	pip.h = l.pip_h < 0 ? 0 : min_t(s32, l.pip_h, 0xfffe);
	set_pip(&pip);
	MUX_DBG("mux_disp.mode = %s\n", l.mode == ZR_MUX_MODE_FULL ? "FULL" : "PIP");
	MUX_DBG("mux_disp.ch = %d, %d\n", l.ch[0], l.ch[1]);
	MUX_DBG("mux_disp.pip = %d,%d -> %d x %d\n", zr_mux.mux_disp.pip[0], zr_mux.mux_disp.pip[1],
		zr_mux.mux_disp.pip[2], zr_mux.mux_disp.pip[3]);
	mux_resume();
	/* The composer reads both under its lock. */
	mux_pipeline_lock();
	zr_mux.mux_rotation = 1;
	// The flip is used only for channel 1 shown full screen; every other layout clears it.
	zr_mux.mux_flip_mode = (l.mode == ZR_MUX_MODE_FULL && l.ch[0] == 1) ? 1 : 0;
	mux_pipeline_unlock();
	return 0;
}

// Called with the pipeline locked, which stays held through the 50 ms sleeps. The output is marked
// off before its plane is touched and marked on only after the whole setup. The value of disp
// selects plane 6 with mixer 1, or plane 2 with mixer 0.
static void mux_lcd_onoff(int on)
{
	const int d = zr_mux.lcd.disp;
	struct vioc_rdma *rdma = ZR_VIOC_RDMA(d ? 6 : 2);
	struct vioc_wmix *wmix = ZR_VIOC_WMIX(d ? 1 : 0);
	struct mux_output *lcd = &zr_mux.lcd;

	if (!on) {
		lcd->on = 0;
		msleep(50);
		VIOC_RDMA_SetImageDisable(rdma);
		VIOC_WMIX_SetUpdate(wmix);
		MUX_DBG("IOCTL_SET_MUX_LCD_ONOFF - LCD OFF\n");
		return;
	}
	lcd->on = 0;
	// Turning the LCD on turns the TV output off; mux_cvbs_onoff does the reverse, so these two
	// calls leave at most one of them on.
	zr_mux.cvbs.on = 0;
	msleep(50);
	VIOC_WMIX_SetPosition(wmix, 2, 0, 0);
	if (zr_mux.mux_rotation == 0 || zr_mux.mux_rotation == 2) {
		pr_info(">>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>!!!!!!!!!!!!!!!!!!!!!!!!!!!!!\n");
		pr_info("lcd.width = %d\n", lcd->width);
		pr_info("lcd.heigth = %d\n", lcd->height);
		VIOC_RDMA_SetImageSize(rdma, lcd->width, lcd->height);
		VIOC_RDMA_SetImageOffset(rdma, lcd->fmt, lcd->width);
	} else {
		// For a quarter turn the image is read with its sides swapped: a 480 x 800 panel gets an
		// 800 x 480 image, and the line offset follows the new width.
		VIOC_RDMA_SetImageSize(rdma, lcd->height, lcd->width);
		VIOC_RDMA_SetImageOffset(rdma, lcd->fmt, lcd->height);
	}
	VIOC_RDMA_SetImageFormat(rdma, lcd->fmt);
	VIOC_RDMA_SetImageY2REnable(rdma, 1);
	lcd->on = 1;
	mux_reset_rings();
	MUX_DBG("IOCTL_SET_MUX_LCD_ONOFF - LCD ON\n");
}

static int mux_cvbs_onoff(int on)
{
	const int ld = zr_mux.lcd.disp, td = zr_mux.cvbs.disp;
	struct vioc_rdma *rdma = ZR_VIOC_RDMA(td ? 6 : 2);
	struct vioc_wmix *wmix = ZR_VIOC_WMIX(td ? 1 : 0);
	struct mux_output *cvbs = &zr_mux.cvbs;
	// Starting from 0 means that a size the display does not report is refused by fits_out_buf.
	unsigned int w = 0, h = 0;

	cvbs->on = 0;
	if (!on)
		return 0;
	zr_mux.lcd.on = 0;
	msleep(50);
	// The LCD plane is stopped through the LCD's own disp number, since the two outputs can sit on
	// different planes and mixers.
	VIOC_RDMA_SetImageDisable(ZR_VIOC_RDMA(ld ? 6 : 2));
	VIOC_WMIX_SetUpdate(ZR_VIOC_WMIX(ld ? 1 : 0));
	VIOC_DISP_GetSize(ZR_VIOC_DISP(td ? 1 : 0), &w, &h);
	// On this error both outputs are already marked off and stay so until a later command turns
	// one on.
	if (!fits_out_buf(w, h)) {
		pr_err("ZR_MUX[Err] : TV output size %ux%u does not fit the frame buffers\n", w, h);
		return -EINVAL;
	}
	cvbs->width = w;
	cvbs->height = h;
	VIOC_RDMA_SetImageY2REnable(rdma, 1);
	VIOC_RDMA_SetImageY2RMode(rdma, 0);
	VIOC_RDMA_SetImageOffset(rdma, cvbs->fmt, cvbs->width);
	VIOC_RDMA_SetImageFormat(rdma, cvbs->fmt);
	VIOC_WMIX_SetPosition(wmix, 2, 0, 1);
	VIOC_RDMA_SetImageScale(rdma, 0, 0);
	VIOC_RDMA_SetImageSize(rdma, cvbs->width, cvbs->height);
	VIOC_RDMA_SetImageIntl(rdma, 0);
	VIOC_WMIX_SetPosition(wmix, 2, 0, 1);
	cvbs->on = 1;
	mux_reset_rings();
	MUX_DBG("IOCTL_SET_MUX_CVBS_ONOFF - CVBS ON\n");
	return 0;
}

static void mux_disp_onoff(int on)
{
	u32 w, h, s;
	int i;

	// Goes through mux_set_onoff, so a switch made during a pause takes effect when the pause
	// ends. The sleep then gives the threads time to notice before the buffers are cleared.
	mux_set_onoff(on);
	msleep(50);
	if (on) {
		pr_info("IOCTL_SET_MUX_DISP_ONOFF - DISP ON\n");
		return;
	}
	pr_info("IOCTL_SET_MUX_DISP_ONOFF - DISP OFF\n");
	mux_output_size(&w, &h);
	s = w * h;
	// Limits the clear to the buffer: luma takes s bytes and chroma s / 2, so s may be at most two
	// thirds of it. With a buffer of 900 bytes, s would be 600 and the chroma part 300.
	if ((u64)s * 3 / 2 > ZR_MUX_OUT_BUF_SIZE)
		s = ZR_MUX_OUT_BUF_SIZE * 2 / 3;
	for (i = 0; i < MUX_OUT_BUFS; i++) {
		if (!zr_mux.fb_scaler_vbuf[i])
			continue;
		memset(zr_mux.fb_scaler_vbuf[i], 0, s);
		// Chroma 128 is the neutral value, so with luma 0 the frame is black; zeros here would
		// give a green picture.
		memset(zr_mux.fb_scaler_vbuf[i] + s, 128, s / 2);
	}
	pr_info("-> VIDEO BUFFER CLEAR.\n");
	mux_pipeline_lock();
	mux_reset_rings();
	mux_pipeline_unlock();
}

static void mux_set_rotate(int v)
{
	static const char *const names[] = { "ROTATE 0\n", "ROTATE 90\n", "ROTATE 180\n",
					     "ROTATE 270\n" };

	mux_pipeline_lock();
	zr_mux.mux_rotation = v;
	mux_pipeline_unlock();
	pr_info("IOCTL_SET_MUX_ROTATE = %d\n", v);
	if (v >= 0 && v <= 3)
		pr_info("%s", names[v]);
}

static void mux_gui_rotate(const struct zr_mux_rect *r)
{
	u32 x = r->x, y = r->y, w = r->w, h = r->h;
	unsigned long until;

	clamp_window(&x, &y, &w, &h, zr_mux.lcd.width, zr_mux.lcd.height);
	zr_mux.gui_rect = (struct zr_mux_rect){ x, y, w, h };
	/* The rectangle goes with the request: the composer reads it once it sees the flag. */
	smp_store_release(&zr_mux.gui_rotate_req, 1);
	/* Against a deadline: on a 100 Hz tick 60 sleeps of 5 ms would take over a second. */
	until = jiffies + msecs_to_jiffies(MUX_GUI_ROTATE_WAIT_MS);
	/* Pairs with the composer's release: its rotation is done when the flag is clear. */
	while (smp_load_acquire(&zr_mux.gui_rotate_req)) {
		// On a timeout the request flag stays set, so the rotation may still be carried out after
		// the ioctl has returned.
		if (time_after(jiffies, until)) {
			pr_info("IOCTL_SET_MUX_GUI_ROTATE Time out!!!!! 300ms over!!!\n");
			return;
		}
		usleep_range(MUX_POLL_US, 2 * MUX_POLL_US);
	}
}

static void log_algo_line(const char *name, int v)
{
	pr_info("*============================================*\n");
	pr_info("%s = %d\n", name, v);
	pr_info("*============================================*\n");
}

// Returns 0 or a negative error code. Commands that read a block leave early when the copy fails,
// before any state changes. mux_reset_rings is called with the pipeline locked in every path here.
long mux_ioctl(struct file *filp, unsigned int cmd, unsigned long arg)
{
	struct zr_mux_rect rect;
	struct zr_mux_zoom zoom;
	struct zr_mux_res res;
	int v, ret = 0;

	switch (cmd) {
	case IOCTL_SET_MUX_LIVE:
		mux_pause("IOCTL_SET_MUX_LIVE");
		WRITE_ONCE(zr_mux.mux_dec_mode, 0);
		WRITE_ONCE(zr_mux.mux_fps, 30);
		mux_reset_rings();
		mux_resume();
		break;
	case IOCTL_SET_MUX_DEC:
		mux_pause(NULL);
		pr_info("IOCTL_SET_MUX_DEC\n");
		mux_reset_rings();
		WRITE_ONCE(zr_mux.mux_dec_mode, 1);
		WRITE_ONCE(zr_mux.mux_disp.ch[0], 0);
		zr_mux.mux_disp.mode = ZR_MUX_MODE_FULL;
		mux_resume();
		break;
	case IOCTL_SET_MUX_JPEG:
		ret = mux_set_jpeg(arg);
		break;
	case IOCTL_GET_MUX_JPEG_DONE: {
		u32 mask;

		ret = get_int(arg, &v);
		if (ret)
			break;
		/* The composer sets the bits with the pipeline locked. */
		mux_pipeline_lock();
		mask = zr_mux.jpeg_done_mask;
		mux_pipeline_unlock();
		// The caller passes in the mask it got last time. With bits 0x3 set, a first call passing
		// 0 reads 3 and clears nothing; a second call passing 3 clears both.
		ret = put_int(arg, mask);
		/* Clear only the bits the caller has seen: a picture finished meanwhile keeps its own. */
		if (!ret && (u32)v == mask) {
			mux_pipeline_lock();
			zr_mux.jpeg_done_mask &= ~mask;
			mux_pipeline_unlock();
		}
		break;
	}
	case IOCTL_SET_MUX_FPS:
		ret = get_int(arg, &v);
		if (ret)
			break;
		WRITE_ONCE(zr_mux.mux_fps, v);
		pr_info("IOCTL_SET_MUX_FPS = %dfps\n", v);
		break;
	case IOCTL_SET_MUX_JPEG_REQ:
		mux_pipeline_lock();
		zr_mux.jpeg_snap_req = 1;
		mux_pipeline_unlock();
		break;
	case IOCTL_GET_MUX_JPEG_BUSY:
		// Gives 0 while a snapshot request is pending and 1 otherwise.
		ret = put_int(arg, READ_ONCE(zr_mux.jpeg_snap_req) == 1 ? 0 : 1);
		break;
	case IOCTL_SET_MUX_JPEG_SIZE:
		ret = get_block(arg, &zoom, sizeof(zoom));
		if (ret)
			break;
		if (!fits_half(zoom.out.w, zoom.out.h)) {
			ret = -EINVAL;
			break;
		}
		/* The snapshot copy checks and uses the output size with the pipeline locked. */
		mux_pipeline_lock();
		zr_mux.jpeg_snap_in = zoom.crop;
		// Only the size of the output rectangle is used; its offset is set to 0.
		zr_mux.jpeg_snap_out = (struct zr_mux_rect){ 0, 0, zoom.out.w, zoom.out.h };
		mux_pipeline_unlock();
		break;
	case IOCTL_SET_MUX_JPEG_ZOOM:
		ret = get_block(arg, &zoom, sizeof(zoom));
		if (ret)
			break;
		mux_pause("IOCTL_SET_MUX_JPEG_ZOOM");
		apply_zoom(&zoom);
		mux_resume();
		// Redraws after mux_resume, so mux_display_image runs without the pipeline lock, as it
		// does in mux_set_jpeg.
		mux_compose_jpeg(get_mux_full_channel());
		break;
	case IOCTL_SET_MUX_DISP:
		ret = mux_set_disp(arg);
		break;
	case IOCTL_SET_MUX_DISP_FULL:
		ret = get_block(arg, &rect, sizeof(rect));
		if (ret)
			break;
		mux_pause("IOCTL_SET_MUX_DISP_FULL");
		set_window(&zr_mux.mux_full, &rect, 1);
		MUX_DBG("Display FULL = %d,%d -> %d x %d\n", zr_mux.mux_full.x, zr_mux.mux_full.y,
			zr_mux.mux_full.w, zr_mux.mux_full.h);
		mux_resume();
		break;
	case IOCTL_SET_MUX_DISP_PIP:
		ret = get_block(arg, &rect, sizeof(rect));
		if (ret)
			break;
		mux_pause(NULL);
		set_pip(&rect);
		MUX_DBG("Display PIP  = %d,%d -> %d x %d\n", zr_mux.mux_disp.pip[0],
			zr_mux.mux_disp.pip[1], zr_mux.mux_disp.pip[2], zr_mux.mux_disp.pip[3]);
		mux_resume();
		break;
	case IOCTL_SET_MUX_NOP:
		break;
	case IOCTL_SET_MUX_ZOOM:
		ret = get_block(arg, &zoom, sizeof(zoom));
		if (ret)
			break;
		mux_pause("IOCTL_SET_MUX_ZOOM");
		apply_zoom(&zoom);
		// One bit per channel asks for a redraw with the new zoom: channel 2 sets 0x4. It is set
		// while the pipeline is still locked, together with the windows it refers to.
		zr_mux.mux_redraw |= 1u << get_mux_full_channel();
		mux_resume();
		break;
	case IOCTL_SET_MUX_STOP:
		ret = get_int(arg, &v);
		// The argument is inverted: nonzero stops the display and 0 starts it again.
		if (!ret)
			mux_set_onoff(v ? 0 : 1);
		break;
	case IOCTL_SET_MUX_ZOOMOUT:
		mux_pause("IOCTL_SET_MUX_ZOOMOUT");
		memset(&zr_mux.mux_zoom, 0, sizeof(zr_mux.mux_zoom));
		memset(&zr_mux.mux_full, 0, sizeof(zr_mux.mux_full));
		zr_mux.mux_redraw |= 1u << get_mux_full_channel();
		mux_resume();
		break;
	case IOCTL_SET_MUX_LCD_ONOFF:
		ret = get_int(arg, &v);
		if (!ret) {
			mux_pipeline_lock();
			mux_lcd_onoff(v);
			mux_pipeline_unlock();
		}
		break;
	case IOCTL_SET_MUX_CVBS_ONOFF:
		ret = get_int(arg, &v);
		if (!ret) {
			mux_pipeline_lock();
			ret = mux_cvbs_onoff(v);
			mux_pipeline_unlock();
		}
		break;
	case IOCTL_SET_MUX_DISP_ONOFF:
		ret = get_int(arg, &v);
		if (!ret)
			mux_disp_onoff(v);
		break;
	case IOCTL_SET_MUX_ROTATE:
		ret = get_int(arg, &v);
		if (!ret)
			mux_set_rotate(v);
		break;
	case IOCTL_SET_MUX_CVBS_RES:
		ret = get_block(arg, &res, sizeof(res));
		if (ret)
			break;
		if (!fits_out_buf(res.width, res.height)) {
			ret = -EINVAL;
			break;
		}
		/* The composer sizes its output from the pair: it must never see half of a change. */
		mux_pipeline_lock();
		zr_mux.cvbs.width = res.width;
		zr_mux.cvbs.height = res.height;
		mux_pipeline_unlock();
		pr_info("IOCTL_SET_MUX_CVBS_RES = %dx%d\n", res.width, res.height);
		// 576 lines is the PAL height, which runs at 25 frames per second; other heights get 30.
		// This replaces a rate set earlier by IOCTL_SET_MUX_FPS.
		WRITE_ONCE(zr_mux.mux_fps, res.height == 576 ? 25 : 30);
		break;
	case IOCTL_SET_MUX_LCD_RES:
		ret = get_block(arg, &res, sizeof(res));
		if (ret)
			break;
		/* The GUI buffers of "fb_video" are sized for the load-time W x H. */
		if (!fits_out_buf(res.width, res.height) ||
		    (u32)res.width * res.height > (u32)zr_mux.lcd_width * zr_mux.lcd_height) {
			ret = -EINVAL;
			break;
		}
		mux_pipeline_lock();
		zr_mux.lcd.width = res.width;
		zr_mux.lcd.height = res.height;
		mux_pipeline_unlock();
		pr_info("####################IOCTL_SET_MUX_LCD_RES lcd.width = %d\n", res.width);
		pr_info("####################IOCTL_SET_MUX_LCD_RES lcd.height = %d\n", res.height);
		break;
	case IOCTL_SET_MUX_GUI_ROTATE:
		ret = get_block(arg, &rect, sizeof(rect));
		if (!ret)
			mux_gui_rotate(&rect);
		break;
	case IOCTL_SET_MUX_DEBUG_MSG:
		ret = get_int(arg, &v);
		if (ret)
			break;
		WRITE_ONCE(zr_mux.debug_msg, v);
		pr_info("IOCTL_SET_MUX_DEBUG_MSG = %s\n", v ? "ON" : "OFF");
		break;
	case IOCTL_CLR_MUX_ALGO_READY:
		mux_shared_image_release(MUX_IMG_LANE);
		break;
	case IOCTL_GET_MUX_ALGO_READY:
		// Hands the caller the result of taking the lane image; IOCTL_CLR_MUX_ALGO_READY releases
		// it again.
		ret = put_int(arg, mux_shared_image_take(MUX_IMG_LANE));
		break;
	case IOCTL_SET_MUX_ALGO_TOP:
		ret = get_int(arg, &v);
		if (ret)
			break;
		zr_mux.algo_top_line = v;
		log_algo_line("algo_top_line", v);
		break;
	case IOCTL_SET_MUX_ALGO_BOTTOM:
		ret = get_int(arg, &v);
		if (ret)
			break;
		zr_mux.algo_bottom_line = v;
		log_algo_line("algo_bottom_line", v);
		break;
	case IOCTL_CLR_MUX_MOTION0_READY:
		// The command names and the state differ: the MOTION0 pair works on the MUX_IMG_MOTION2
		// image, and the MOTION1 pair on the plain flag motion_ready[0].
		mux_shared_image_release(MUX_IMG_MOTION2);
		break;
	case IOCTL_GET_MUX_MOTION0_READY:
		ret = put_int(arg, mux_shared_image_take(MUX_IMG_MOTION2));
		break;
	case IOCTL_CLR_MUX_MOTION1_READY:
		WRITE_ONCE(zr_mux.motion_ready[0], 0);
		break;
	case IOCTL_GET_MUX_MOTION1_READY:
		ret = put_int(arg, READ_ONCE(zr_mux.motion_ready[0]));
		break;
	default:
		pr_err("ZR_MUX[Err] : Unsupported ioctl[%d]!!!\n", cmd);
		break;
	}
	return ret;
}

int mux_mmap(struct file *filp, struct vm_area_struct *vma)
{
	struct zr_pmap pm;
	u32 base;

	// The reserved region must exist and be large enough for both halves, because the addresses
	// below are derived from its full size.
	if (pmap_get_info("fb_jpeg", &pm) != 0 || pm.size < ZR_MUX_REGION_SIZE)
		return -ENXIO;
	/* A shorter mapping would have the region written past its end. */
	if (vma->vm_end - vma->vm_start < ZR_MUX_REGION_SIZE)
		return -EINVAL;
	base = pm.base;
	zr_mux._mmap_buf_size = ZR_MUX_REGION_HALF;
	zr_mux._mmap_phy_buf = base;
	// Four channels share two picture slots: 0 and 2 use the first half, 1 and 3 the second.
	// Pictures of channels in the same half overwrite each other.
	zr_mux.snap_pbuf[0] = base;
	zr_mux.snap_pbuf[1] = base + ZR_MUX_REGION_HALF;
	zr_mux.snap_pbuf[2] = base;
	zr_mux.snap_pbuf[3] = base + ZR_MUX_REGION_HALF;

	zr_vma_set_io(vma);
	// Must come before remap_pfn_range, which builds the page entries from this protection value.
	vma->vm_page_prot = zr_region_pgprot(vma->vm_page_prot);
	// The mapping starts at the region base whatever offset the caller asked for, and covers
	// ZR_MUX_REGION_SIZE bytes even when the requested range is longer.
	if (remap_pfn_range(vma, vma->vm_start, base >> PAGE_SHIFT, ZR_MUX_REGION_SIZE,
			    vma->vm_page_prot)) {
		pr_err("[ZR_MUX Driver : remap_pfn_range FAILED]\n");
		return -EAGAIN;
	}
	MUX_DBG("[ZR_MUX Driver :  MMAP OK]\n");
	return 0;
}
