// SPDX-License-Identifier: GPL-2.0-or-later
/* Frame hook and composition thread "zr_mux_thread2". */
#include <linux/delay.h>
#include <linux/jiffies.h>
#include <linux/kernel.h>
#include <linux/kthread.h>
#include <linux/mutex.h>
#include <linux/rcupdate.h>
#include <linux/spinlock.h>
#include <linux/string.h>

#include "zr_mux.h"

#define MUX_GUI_W 800
#define MUX_GUI_H 480
#define MUX_GUI_SRC_OFFSET (2 * MUX_GUI_W * MUX_GUI_H * 2)

/*
 * Only one composer at a time: the thread and the ioctls that compose share the work buffer
 * and the output ring's write side.
 */
static DEFINE_MUTEX(mux_compose_lock);

/* ---- the frame hook ---- */

/*
 * Callers inside the hook, and whether it takes frames. The drivers read the hook pointers
 * without a lock, so the unload restores them, lets a call already on its way in see that it
 * is no longer live, and waits for the count to drop.
 */
static atomic_t mux_hook_users;
static int mux_hooks_live;

void mux_hooks_go_live(void)
{
	atomic_set(&mux_hook_users, 0);
	WRITE_ONCE(mux_hooks_live, 1);
}

void mux_hooks_quiesce(void)
{
	WRITE_ONCE(mux_hooks_live, 0);
	/* Pairs with the barrier of atomic_inc_return() in the hook. */
	smp_mb();
	/* Callers in atomic context between reading a hook pointer and entering the hook. */
	synchronize_rcu();
	while (atomic_read(&mux_hook_users))
		usleep_range(MUX_POLL_US / 2, MUX_POLL_US);
}

static int mux_dec_waits(void)
{
	return READ_ONCE(zr_mux.mux_dec_mode) == 1 && READ_ONCE(zr_mux.mux_onoff) &&
	       READ_ONCE(mux_hooks_live) && READ_ONCE(zr_mux.mux_queueing_valid) > 1;
}

/* `decoder`: the frame comes from the decoder's hook. */
static void mux_push_frame(struct zr_frame_desc *desc, int decoder)
{
	const u32 ch = desc->ch;
	/* The channels a command sets meanwhile count from the next frame on. */
	const u32 main_ch = READ_ONCE(zr_mux.mux_disp.ch[0]),
		  pip_ch = READ_ONCE(zr_mux.mux_disp.ch[1]);
	unsigned long flags, until;

	if (!READ_ONCE(zr_mux.mux_onoff) || ch >= ZR_MUX_CHANNELS ||
	    (ch != main_ch && ch != pip_ch))
		return;
	/*
	 * In decoder mode the decoder's picture fills the screen: a camera still streaming (on
	 * channel 0 too) must not take or drop its slots, which would let the decoder run ahead
	 * of the display and lose its frames.
	 */
	if (READ_ONCE(zr_mux.mux_dec_mode) == 1 && !decoder)
		return;

	spin_lock_irqsave(&zr_mux.queue_push_lock, flags);
	memcpy(&zr_mux.mux_queue[ch][zr_mux.mux_queueing_push], desc, sizeof(*desc));
	zr_mux.mux_queueing_mask |= 1u << ch;
	if (zr_mux.mux_queueing_valid > 1) {
		/* Drop the oldest complete slot: the display never lags by more than two frames. */
		zr_mux.mux_queueing_mask = 0;
		zr_mux.mux_queueing_pop = (zr_mux.mux_queueing_pop + 1) % MUX_RING_SLOTS;
		WRITE_ONCE(zr_mux.mux_queueing_valid, zr_mux.mux_queueing_valid - 1);
	} else if (zr_mux.mux_queueing_mask & (1u << main_ch)) {
		zr_mux.mux_queueing_push = (zr_mux.mux_queueing_push + 1) % MUX_RING_SLOTS;
		WRITE_ONCE(zr_mux.mux_queueing_valid, zr_mux.mux_queueing_valid + 1);
		zr_mux.mux_queueing_mask = 0;
		spin_unlock_irqrestore(&zr_mux.queue_push_lock, flags);
		/*
		 * The decoder waits for the composer instead of losing frames, but not past a stop,
		 * a switch back to live, an unload, or a composer that does not come within 200 ms
		 * (a deadline: on a 100 Hz tick 200 sleeps of 1 ms take seconds).
		 */
		until = jiffies + msecs_to_jiffies(MUX_DEC_WAIT_MS);
		while (mux_dec_waits() && time_before(jiffies, until))
			usleep_range(MUX_POLL_US / 2, MUX_POLL_US);
		goto count;
	}
	spin_unlock_irqrestore(&zr_mux.queue_push_lock, flags);
count:
	if (ch == main_ch)
		mux_stat_inc(&zr_mux.mux_cnt[0]);
	if (ch == pip_ch)
		mux_stat_inc(&zr_mux.mux_cnt[1]);
}

/* Keeps the frames of the two shown channels in the input ring, unless the module unloads. */
static void mux_hook_frame(struct zr_frame_desc *desc, int decoder)
{
	atomic_inc_return(&mux_hook_users); /* a full barrier before the look at live */
	if (READ_ONCE(mux_hooks_live))
		mux_push_frame(desc, decoder);
	atomic_dec(&mux_hook_users);
}

/* Hook of the capture drivers. */
void mux_push_queue(struct zr_frame_desc *desc)
{
	mux_hook_frame(desc, 0);
}

/* Hook of the decoder. */
void mux_push_dec_queue(struct zr_frame_desc *desc)
{
	mux_hook_frame(desc, 1);
}

/* Copies a descriptor's still image entry; no hook points here. */
void jpg_push_queue(struct zr_frame_desc *desc)
{
	if (desc->ch >= ZR_MUX_CHANNELS)
		return;
	memcpy(&zr_mux.jpeg_desc[desc->ch], desc, sizeof(*desc));
	zr_mux.jpeg_push_mask |= 1u << desc->ch;
}

/* ---- scaler and G2D requests ---- */

static u32 frame_height(const struct zr_frame_desc *d)
{
	return d->height == 1088 ? 1080 : d->height;
}

static void planes(u32 y, u32 w, u32 h, u32 *u, u32 *v)
{
	*u = y + w * h;
	*v = *u + w * h / 4;
}

static long mux_scale(const struct zr_frame_desc *src, u32 l, u32 t, u32 r, u32 b, u32 dst_y,
		      u32 dst_u, u32 dst_v, u32 dw, u32 dh, u32 dl, u32 dt, u32 dr, u32 db)
{
	struct zr_scaler_req req = {
		.response_type = 0,
		.src_y = src->y,
		.src_u = src->u,
		.src_v = src->v,
		.src_fmt = ZR_FMT_YUV420P,
		.src_w = src->width,
		.src_h = frame_height(src),
		.src_left = l,
		.src_top = t,
		.src_right = r,
		.src_bottom = b,
		.dst_y = dst_y,
		.dst_u = dst_u,
		.dst_v = dst_v,
		.dst_fmt = ZR_FMT_YUV420P,
		.dst_w = dw,
		.dst_h = dh,
		.dst_left = dl,
		.dst_top = dt,
		.dst_right = dr,
		.dst_bottom = db,
		.interlace = 0,
	};

	return zr_mux.scaler_ioctl(&zr_mux.scaler_filp, ZR_SCALER_IOCTL_KERNEL,
				   (unsigned long)&req);
}

/* Whole frame `src` into a w x h image at `dst`. */
static long mux_scale_whole(const struct zr_frame_desc *src, u32 dst, u32 w, u32 h)
{
	u32 u, v;

	planes(dst, w, h, &u, &v);
	return mux_scale(src, 0, 0, src->width, frame_height(src), dst, u, v, w, h, 0, 0, w, h);
}

static long mux_g2d(unsigned int cmd, u32 src, u32 fmt, u32 w, u32 h, u32 cx, u32 cy, u32 cw,
		    u32 ch, u32 dst, u32 dw, u32 dh, u32 dx, u32 dy, u32 op)
{
	struct zr_g2d_req req = {
		.src_fmt = fmt,
		.src_w = w,
		.src_h = h,
		.crop_x = cx,
		.crop_y = cy,
		.crop_w = cw,
		.crop_h = ch,
		.dst_fmt = fmt,
		.dst_w = dw,
		.dst_h = dh,
		.dst_x = dx,
		.dst_y_pos = dy,
		.op = op,
		.alpha = cmd == ZR_G2D_IOCTL_ROTATE ? 255 : 0,
	};

	if (fmt == ZR_FMT_YUV420P) {
		req.src_y = src;
		planes(src, w, h, &req.src_u, &req.src_v);
		req.dst_y = dst;
		planes(dst, dw, dh, &req.dst_u, &req.dst_v);
	} else {
		req.src_y = req.src_u = req.src_v = src;
		req.dst_y = req.dst_u = req.dst_v = dst;
	}
	return zr_mux.g2d_ioctl(&zr_mux.g2d_filp, cmd, (unsigned long)&req);
}

static u32 flip_op(void)
{
	static const u8 ops[4] = { 0, 2, 3, 4 };

	return zr_mux.mux_flip_mode < 4 ? ops[zr_mux.mux_flip_mode] : 0;
}

static u32 rotation_op(void)
{
	return zr_mux.mux_rotation >= 1 && zr_mux.mux_rotation <= 3 ? 4 + zr_mux.mux_rotation : 0;
}

static int op_swaps(u32 op)
{
	return op == 5 || op == 7;
}

/*
 * Shortens a window against its image: the new sizes are kept. A start outside the image
 * leaves nothing to show, so the whole image is used instead.
 */
static void fit_window(u16 *x, u16 *y, u16 *w, u16 *h, u32 width, u32 height, u32 *l, u32 *t,
		       u32 *r, u32 *b)
{
	if (*x >= width || *y >= height) {
		*l = 0, *t = 0, *r = width, *b = height;
		return;
	}
	if (width <= (u32)*x + *w)
		*w = width - *x;
	if (height <= (u32)*y + *h)
		*h = height - *y;
	*l = *x, *t = *y, *r = *x + *w, *b = *y + *h;
}

/* ---- composition ---- */

static void mux_compose_locked(struct zr_frame_desc *main, struct zr_frame_desc *pip)
{
	struct mux_out_ring *out = &zr_mux.mux_disp_out;
	const int rotate = !zr_mux.cvbs.on && zr_mux.mux_rotation;
	const int mirror = zr_mux.mux_flip_mode != 0;
	u32 ow, oh, sl, st, sr, sb, dl, dt, dr, db, b, bu, bv, g, gu, gv, img, iu, iv;
	const u32 src_h = frame_height(main);

	if (!READ_ONCE(zr_mux.mux_onoff)) {
		pr_info("mux display off");
		return;
	}
	if (!zr_mux.lcd.on && !zr_mux.cvbs.on) {
		pr_info("display off\n");
		return;
	}
	mux_output_size(&ow, &oh);

	if (zr_mux.mux_zoom.on) {
		struct mux_window *z = &zr_mux.mux_zoom;

		fit_window(&z->x, &z->y, &z->w, &z->h, main->width, src_h, &sl, &st, &sr, &sb);
	} else {
		sl = 0, st = 0, sr = main->width, sb = src_h;
	}
	if (zr_mux.mux_full.on) {
		struct mux_window *f = &zr_mux.mux_full;

		fit_window(&f->x, &f->y, &f->w, &f->h, ow, oh, &dl, &dt, &dr, &db);
	} else {
		dl = 0, dt = 0, dr = ow, db = oh;
	}

	b = zr_mux.fb_scaler_pbuf[out->push % MUX_OUT_BUFS];
	planes(b, ow, oh, &bu, &bv);
	g = zr_mux.fb_grp_pbuf;
	planes(g, ow, oh, &gu, &gv);

	/*
	 * Mirror and rotation each move the image between B and the work buffer, so it ends in
	 * B after the last step.
	 */
	if (rotate == mirror) {
		mux_scale(main, sl, st, sr, sb, b, bu, bv, ow, oh, dl, dt, dr, db);
		img = b;
	} else {
		mux_scale(main, sl, st, sr, sb, g, gu, gv, ow, oh, dl, dt, dr, db);
		img = g;
	}
	if (mirror) {
		const u32 to = img == b ? g : b;

		mux_g2d(ZR_G2D_IOCTL_OP, img, ZR_FMT_YUV420P, ow, oh, 0, 0, ow, oh, to, ow, oh, 0,
			0, flip_op());
		img = to;
	}
	mux_stat_inc(&zr_mux.mux_pop[0]);

	if (pip) {
		int *p = zr_mux.mux_disp.pip;
		u32 pl, pt;

		if (p[0] < 0 || p[1] < 0 || (u32)p[0] >= ow || (u32)p[1] >= oh || p[2] <= 0 ||
		    p[3] <= 0)
			goto rotate; /* a window off the output has nothing to show */
		if (ow <= (u32)(p[0] + p[2]))
			p[2] = ow - p[0];
		if (oh <= (u32)(p[1] + p[3]))
			p[3] = oh - p[1];
		pl = p[0];
		pt = p[1];
		planes(img, ow, oh, &iu, &iv);
		if (mux_scale(pip, 0, 0, pip->width, frame_height(pip), img, iu, iv, ow, oh, pl, pt,
			      pl + p[2], pt + p[3]) < 0)
			pr_info("Error : if(scaler_ioctl((struct file *)&scaler_filp, TCC_SCALER_IOCTRL_KERENL, &fbscaler_temp) < 0)\n");
		mux_stat_inc(&zr_mux.mux_pop[1]);
	}
rotate:
	if (rotate) {
		const u32 op = rotation_op();

		mux_g2d(ZR_G2D_IOCTL_OP, img, ZR_FMT_YUV420P, ow, oh, 0, 0, ow, oh, b,
			op_swaps(op) ? oh : ow, op_swaps(op) ? ow : oh, 0, 0, op);
		if (op_swaps(op))
			planes(b, oh, ow, &bu, &bv);
	}

	out->buf[out->push % MUX_OUT_BUFS].y = b;
	out->buf[out->push % MUX_OUT_BUFS].u = bu;
	out->buf[out->push % MUX_OUT_BUFS].v = bv;
	out->push = (out->push + 1) % MUX_OUT_BUFS;
	atomic_inc(&out->valid);
}

/* Composes one output frame from a main and an optional picture-in-picture frame. */
void mux_display_image(struct zr_frame_desc *main, struct zr_frame_desc *pip)
{
	mutex_lock(&mux_compose_lock);
	mux_compose_locked(main, pip);
	mutex_unlock(&mux_compose_lock);
}

/* ---- GUI rotation ---- */

/* The GUI frame the UI drew (landscape) turned into the buffer the panel shows. */
static void mux_rotate_gui_frame(void)
{
	const u32 fb = zr_mux.fb_video_pbuf[0];

	mux_g2d(ZR_G2D_IOCTL_ROTATE, fb + MUX_GUI_SRC_OFFSET, ZR_FMT_GUI_RGB16, MUX_GUI_W,
		MUX_GUI_H, 0, 0, MUX_GUI_W, MUX_GUI_H, fb, MUX_GUI_H, MUX_GUI_W, 0, 0, 5);
}

/*
 * Rotates a rectangle of the GUI; a large one is turned whole into the other GUI buffer,
 * which is then shown.
 */
static void mux_rotate_offset(u32 x, u32 y, u32 w, u32 h)
{
	const u32 lw = zr_mux.lcd.width, lh = zr_mux.lcd.height, op = rotation_op();
	struct vioc_rdma *gui = ZR_VIOC_RDMA(zr_mux.lcd.disp ? 4 : 0);
	u32 dw = lw, dh = lh, dx, dy, dst;
	int whole = (u64)w * h > (u64)lw * lh / 3;

	/* A rectangle reaching off the screen is cut at its edge. */
	if (x >= lw || y >= lh || !w || !h)
		whole = 1;
	if (whole) {
		x = 0, y = 0, w = lw, h = lh;
	} else {
		w = min_t(u32, w, lw - x);
		h = min_t(u32, h, lh - y);
	}
	if (op_swaps(op)) {
		dw = lh;
		dh = lw;
		dx = op == 5 ? lh - h - y : y;
		dy = op == 5 ? x : lw - w - x;
	} else {
		dx = x;
		dy = y;
	}
	if (whole)
		zr_mux.gui_buf_index = zr_mux.gui_buf_index > 1 ? 0 : 1 - zr_mux.gui_buf_index;
	dst = zr_mux.fb_video_pbuf[zr_mux.gui_buf_index > 2 ? 0 : zr_mux.gui_buf_index];
	mux_g2d(ZR_G2D_IOCTL_OP, zr_mux.fb_video_pbuf[2], ZR_FMT_GUI_RGB16, lw, lh, x, y, w, h, dst,
		dw, dh, dx, dy, op);
	if (whole) {
		VIOC_RDMA_SetImageBase(gui, dst, dst, dst);
		VIOC_RDMA_SetImageEnable(gui);
	}
}

/* ---- snapshots and reduced images ---- */

static int snap_region_mapped(void)
{
	return zr_mux.snap_pbuf[0] != 0;
}

/*
 * Copies channel c's frame into its snapshot image of the shared region. The channel is the
 * caller's, not the descriptor's: an empty descriptor must still end its request.
 */
static void jpeg_copy_buffer(u32 c, const struct zr_frame_desc *d)
{
	const struct zr_mux_rect *in = &zr_mux.jpeg_snap_in, *o = &zr_mux.jpeg_snap_out;
	const u32 h = frame_height(d);
	u32 u, v;

	if (o->w > 1920 || o->h > 1080)
		pr_info("JPEG_SNAP_OUT Size Error!!! - (%dx%d)\n", o->w, o->h);
	/* The output must fit its half of the region, and there must be a frame to copy. */
	if (snap_region_mapped() && d->y && o->w && o->h &&
	    (u64)o->w * o->h * 3 / 2 <= ZR_MUX_REGION_HALF && in->x < d->width && in->y < h) {
		planes(zr_mux.snap_pbuf[c], o->w, o->h, &u, &v);
		mux_scale(d, in->x, in->y, min_t(u32, d->width, in->x + in->w),
			  min_t(u32, h, in->y + in->h), zr_mux.snap_pbuf[c], u, v, o->w, o->h, 0, 0,
			  o->w, o->h);
	}
	msleep(100);
	zr_mux.jpeg_done_mask |= 1u << c;
	zr_mux.jpeg_push_mask &= ~(1u << c);
	WRITE_ONCE(zr_mux.jpeg_snap_req, zr_mux.jpeg_snap_req & ~(1u << c));
}

/*
 * The motion image of channel 2 and the lane image share the start of the region. Neither
 * overwrites the other while its ready flag is set. An image left unread for a second (its
 * reader is not running: lane detection while parked, motion detection while driving) is
 * withdrawn, unless its reader has seen it ready: that reader may be copying it now. An image
 * whose reader is taking them keeps the place. The lock keeps a reader's look at the flag and
 * a withdrawal apart.
 */
struct mux_shared_image {
	u32 *ready;
	unsigned long set_at, read_at;
	int set, read, taken;
};
static struct mux_shared_image mux_img[2] = {
	[MUX_IMG_LANE] = { &zr_mux.algo_ready },
	[MUX_IMG_MOTION2] = { &zr_mux.motion_ready[1] },
};
static DEFINE_SPINLOCK(mux_img_lock);

static int recent(unsigned long t)
{
	return time_before(jiffies, t + HZ);
}

u32 mux_shared_image_take(enum mux_shared_img which)
{
	struct mux_shared_image *im = &mux_img[which];
	unsigned long flags;
	u32 ready;

	spin_lock_irqsave(&mux_img_lock, flags);
	ready = READ_ONCE(*im->ready);
	if (ready == 1)
		im->taken = 1;
	spin_unlock_irqrestore(&mux_img_lock, flags);
	return ready;
}

void mux_shared_image_release(enum mux_shared_img which)
{
	struct mux_shared_image *im = &mux_img[which];
	unsigned long flags;

	spin_lock_irqsave(&mux_img_lock, flags);
	WRITE_ONCE(*im->ready, 0);
	im->taken = 0;
	spin_unlock_irqrestore(&mux_img_lock, flags);
}

/* Notes a release by the reader since the image was made. */
static void shared_image_seen(struct mux_shared_image *im)
{
	if (im->set && !READ_ONCE(*im->ready)) {
		im->set = 0;
		im->read = 1;
		im->read_at = jiffies;
	}
}

/* Whether `me` may write the shared place now. */
static int shared_image_free(struct mux_shared_image *me, struct mux_shared_image *other)
{
	unsigned long flags;
	int free = 1;

	spin_lock_irqsave(&mux_img_lock, flags);
	shared_image_seen(me);
	shared_image_seen(other);
	if (other->read && recent(other->read_at) && !(me->read && recent(me->read_at))) {
		free = 0;
	} else if (READ_ONCE(*other->ready) == 1) {
		if (other->taken || (other->set && recent(other->set_at))) {
			free = 0;
		} else {
			WRITE_ONCE(*other->ready, 0); /* withdrawn: nobody reads it */
			other->set = 0;
		}
	}
	spin_unlock_irqrestore(&mux_img_lock, flags);
	return free;
}

static void shared_image_made(struct mux_shared_image *im)
{
	unsigned long flags;

	spin_lock_irqsave(&mux_img_lock, flags);
	im->set = 1;
	im->taken = 0;
	im->set_at = jiffies;
	WRITE_ONCE(*im->ready, 1);
	spin_unlock_irqrestore(&mux_img_lock, flags);
}

static void shared_images_reset(void)
{
	int i;

	for (i = 0; i < ARRAY_SIZE(mux_img); i++) {
		mux_img[i].set = 0;
		mux_img[i].read = 0;
		mux_img[i].taken = 0;
	}
}

static void mux_copy_motion_image(u32 c, const struct zr_frame_desc *d)
{
	u32 *ready = &zr_mux.motion_ready[c == 1 ? 0 : 1];
	const u32 y = zr_mux.snap_pbuf[c];

	if (READ_ONCE(*ready) == 1 || !snap_region_mapped() ||
	    (c == 2 && !shared_image_free(&mux_img[MUX_IMG_MOTION2], &mux_img[MUX_IMG_LANE])))
		return;
	if (mux_scale(d, 0, 0, d->width, frame_height(d), y, y + 19200, y + 24000, ZR_MUX_MOTION_W,
		      ZR_MUX_MOTION_H, 0, 0, ZR_MUX_MOTION_W, ZR_MUX_MOTION_H) < 0) {
		pr_info("MOTION: scaler_ioctl ERROR\n");
		return;
	}
	if (c == 2)
		shared_image_made(&mux_img[MUX_IMG_MOTION2]);
	else
		WRITE_ONCE(*ready, 1);
}

static void mux_copy_algorithum_image(const struct zr_frame_desc *d)
{
	const u32 w = zr_mux.lcd_width / 2, h = zr_mux.lcd_height / 2;

	if (READ_ONCE(zr_mux.algo_ready) == 1 || !snap_region_mapped() ||
	    !shared_image_free(&mux_img[MUX_IMG_LANE], &mux_img[MUX_IMG_MOTION2]))
		return;
	if (mux_scale_whole(d, zr_mux.snap_pbuf[0], w, h) < 0) {
		pr_info("ALGORITHUM: scaler_ioctl ERROR\n");
		return;
	}
	shared_image_made(&mux_img[MUX_IMG_LANE]);
}

/* ---- the composition thread ---- */

static void mux_advance_pop(void)
{
	unsigned long flags;

	spin_lock_irqsave(&zr_mux.queue_push_lock, flags);
	zr_mux.mux_queueing_pop = (zr_mux.mux_queueing_pop + 1) % MUX_RING_SLOTS;
	if (zr_mux.mux_queueing_valid)
		WRITE_ONCE(zr_mux.mux_queueing_valid, zr_mux.mux_queueing_valid - 1);
	else
		pr_info("MUX Queueing Error!!!!!!!!!!!\n");
	spin_unlock_irqrestore(&zr_mux.queue_push_lock, flags);
}

static void hash_line(void)
{
	pr_info("##############################################################\n");
}

/* Drifted indices: report the counters and start the ring over. */
static void mux_check_drift(int lines)
{
	unsigned long flags;
	int i;

	spin_lock_irqsave(&zr_mux.queue_push_lock, flags);
	if (zr_mux.mux_queueing_valid > 5) {
		for (i = 0; i < lines; i++)
			hash_line();
		pr_info("mux_queueing_push = %d\n", zr_mux.mux_queueing_push);
		pr_info("mux_queueing_pop = %d\n", zr_mux.mux_queueing_pop);
		pr_info("mux_queueing_valid = %d\n", zr_mux.mux_queueing_valid);
		for (i = 0; i < lines; i++)
			hash_line();
		zr_mux.mux_queueing_push = 0;
		zr_mux.mux_queueing_pop = 0;
		WRITE_ONCE(zr_mux.mux_queueing_valid, 0);
	}
	spin_unlock_irqrestore(&zr_mux.queue_push_lock, flags);
}

/* A PIP pass without its main frame: the ring's indices, as the hooks left them. */
static void mux_report_ring(void)
{
	unsigned long flags;
	u32 mask, push, pop, valid;

	spin_lock_irqsave(&zr_mux.queue_push_lock, flags);
	mask = zr_mux.mux_queueing_mask;
	push = zr_mux.mux_queueing_push;
	pop = zr_mux.mux_queueing_pop;
	valid = zr_mux.mux_queueing_valid;
	spin_unlock_irqrestore(&zr_mux.queue_push_lock, flags);
	pr_info("X POP CH%d(%02X) : I%d, P%d, V%d\n", 0, mask, push, pop, valid);
}

/* Takes channel `ch`'s slot at the read index into mux_cur; false when it is empty. */
static int mux_take_slot(u32 ch)
{
	unsigned long flags;
	struct zr_frame_desc *slot;
	int taken = 0;

	spin_lock_irqsave(&zr_mux.queue_push_lock, flags);
	slot = &zr_mux.mux_queue[ch][zr_mux.mux_queueing_pop % MUX_RING_SLOTS];
	if (slot->y) {
		memcpy(&zr_mux.mux_cur[ch], slot, sizeof(*slot));
		memset(slot, 0, sizeof(*slot));
		taken = 1;
	}
	spin_unlock_irqrestore(&zr_mux.queue_push_lock, flags);
	return taken;
}

static int slot_empty(u32 ch)
{
	unsigned long flags;
	int empty;

	spin_lock_irqsave(&zr_mux.queue_push_lock, flags);
	empty = !zr_mux.mux_queue[ch][zr_mux.mux_queueing_pop % MUX_RING_SLOTS].y;
	spin_unlock_irqrestore(&zr_mux.queue_push_lock, flags);
	return empty;
}

static void mux_lane_image(void)
{
	if (zr_mux.mux_disp.ch[0] == 2 && READ_ONCE(zr_mux.mux_onoff) && zr_mux.mux_cur[2].y)
		mux_copy_algorithum_image(&zr_mux.mux_cur[2]);
}

static void mux_redraw_current(void)
{
	struct zr_frame_desc *m = &zr_mux.mux_cur[zr_mux.mux_disp.ch[0] % ZR_MUX_CHANNELS];
	struct zr_frame_desc *p = &zr_mux.mux_cur[zr_mux.mux_disp.ch[1] % ZR_MUX_CHANNELS];

	if (!m->y)
		return;
	if (zr_mux.mux_disp.mode == ZR_MUX_MODE_FULL)
		mux_compose_locked(m, NULL);
	else if (zr_mux.mux_disp.mode == ZR_MUX_MODE_PIP)
		mux_compose_locked(m, p->y ? p : NULL);
}

/* One pass of the loop; returns the sleep before the next one in us (0: none). */
static int mux_queueing_step(void)
{
	u32 main_ch, pip_ch, c;

	/* The rectangle came with the request (the ioctl's release). */
	if (smp_load_acquire(&zr_mux.gui_rotate_req)) {
		mux_rotate_offset(zr_mux.gui_rect.x, zr_mux.gui_rect.y, zr_mux.gui_rect.w,
				  zr_mux.gui_rect.h);
		/* The rotated GUI goes with the answer. */
		smp_store_release(&zr_mux.gui_rotate_req, 0);
	}
	if (READ_ONCE(zr_mux.fbrefresh_req) == 1) {
		WRITE_ONCE(zr_mux.fbrefresh_req, 0);
		mux_rotate_gui_frame();
	} else if (READ_ONCE(zr_mux.fbrefresh_auto) == 1) {
		mux_rotate_gui_frame();
	}

	for (c = 0; c < ZR_MUX_CHANNELS; c++)
		if (zr_mux.jpeg_push_mask & (1u << c))
			jpeg_copy_buffer(c, &zr_mux.jpeg_desc[c]);
	for (c = 0; c < ZR_MUX_CHANNELS; c++)
		if (READ_ONCE(zr_mux.jpeg_snap_req) & (1u << c))
			jpeg_copy_buffer(c, &zr_mux.mux_cur[c]);

	if (!READ_ONCE(zr_mux.mux_queueing_valid)) {
		if (zr_mux.mux_redraw) {
			mux_redraw_current();
			zr_mux.mux_redraw = 0;
		}
		return MUX_POLL_US;
	}
	if (!READ_ONCE(zr_mux.mux_onoff) ||
	    atomic_read(&zr_mux.mux_disp_out.valid) > (zr_mux.mux_dec_mode ? 2 : 1))
		return MUX_POLL_US;

	/*
	 * The channels are read only now that frames are queued: a layout set while this thread
	 * was held up must not make it drop the new main channel's first frame.
	 */
	main_ch = READ_ONCE(zr_mux.mux_disp.ch[0]) % ZR_MUX_CHANNELS;
	pip_ch = READ_ONCE(zr_mux.mux_disp.ch[1]) % ZR_MUX_CHANNELS;
	if (zr_mux.mux_cur[1].y)
		mux_copy_motion_image(1, &zr_mux.mux_cur[1]);
	if (zr_mux.mux_cur[2].y)
		mux_copy_motion_image(2, &zr_mux.mux_cur[2]);

	if (zr_mux.mux_disp.mode == ZR_MUX_MODE_FULL) {
		if (!mux_take_slot(main_ch)) {
			usleep_range(MUX_POLL_US, 2 * MUX_POLL_US);
			mux_advance_pop();
			MUX_DBG("MUX Error Capture Null!!!!\n");
			return 0;
		}
		mux_lane_image();
		mux_compose_locked(&zr_mux.mux_cur[main_ch], NULL);
		mux_advance_pop();
		mux_check_drift(3);
	} else if (zr_mux.mux_disp.mode == ZR_MUX_MODE_PIP) {
		if (slot_empty(main_ch) && slot_empty(pip_ch)) {
			usleep_range(MUX_POLL_US, 2 * MUX_POLL_US);
			mux_advance_pop();
			pr_info("MUX Error Capture Null!!!!\n");
			return 0;
		}
		mux_take_slot(main_ch);
		mux_take_slot(pip_ch);
		if (zr_mux.mux_cur[main_ch].y)
			mux_compose_locked(&zr_mux.mux_cur[main_ch],
					   zr_mux.mux_cur[pip_ch].y ? &zr_mux.mux_cur[pip_ch]
								    : NULL);
		else
			mux_report_ring();
		mux_lane_image();
		mux_advance_pop();
		mux_check_drift(1);
	}
	return 0;
}

void mux_pipeline_lock(void)
{
	mutex_lock(&mux_compose_lock);
}

void mux_pipeline_unlock(void)
{
	mutex_unlock(&mux_compose_lock);
}

int mux_disp_queueing(void *arg)
{
	int pause;

	shared_images_reset();
	MUX_DBG("Display Image Process & Queueing Loop - START!!\n");
	while (!kthread_should_stop()) {
		mutex_lock(&mux_compose_lock);
		pause = mux_queueing_step();
		mutex_unlock(&mux_compose_lock);
		if (pause)
			usleep_range(pause, 2 * pause);
	}
	return 0;
}
