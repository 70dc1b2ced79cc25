/* SPDX-License-Identifier: GPL-2.0-or-later */
/* zr_mux_drv internals: the multiplexer state shared by the module's parts. */
#ifndef ZR_MUX_H
#define ZR_MUX_H

#include <linux/atomic.h>
#include <linux/fs.h>
#include <linux/kernel.h>
#include <linux/sched.h>
#include <linux/spinlock.h>
#include <linux/timer.h>
#include <linux/types.h>

#include "zr_mux_abi.h"
#include "zr_platform.h"

#ifdef __cplusplus
extern "C" {
#endif

#define MUX_RING_SLOTS 6
#define MUX_OUT_BUFS 6
/* Composed-frame buffers: six of 720 x 576 YUV 4:2:0 at consecutive offsets of "fb_scale". */
#define MUX_SCALE_MAP_SIZE (MUX_OUT_BUFS * ZR_MUX_OUT_BUF_SIZE)
#define MUX_PAUSE_MS 40
/* Polls of the threads and the waits of the hook and of 0x700 (usleep_range from, to). */
#define MUX_POLL_US 2000
#define MUX_DEC_WAIT_MS 200
#define MUX_GUI_ROTATE_WAIT_MS 300

struct mux_output {
	u8 on;
	u8 disp; /* display controller 0 or 1 */
	u8 fmt; /* video-layer image format code */
	u32 width, height;
};

struct mux_window {
	u32 on;
	u16 x, y, w, h;
};

struct mux_layout {
	u8 mode; /* ZR_MUX_MODE_FULL, ZR_MUX_MODE_PIP */
	u8 ch[2];
	int pip[4]; /* x, y, w, h in output pixels */
};

struct mux_out_ring {
	u32 push, pop;
	atomic_t valid; /* composition thread and output thread both change it */
	struct {
		u32 y, u, v;
	} buf[MUX_OUT_BUFS];
};

struct zr_mux_state {
	int debug_msg;
	int lcd_width, lcd_height; /* W, H: the load parameters */

	struct mux_layout mux_disp;
	struct mux_output lcd, cvbs;
	struct mux_window mux_zoom, mux_full;
	u32 mux_rotation, mux_flip_mode, mux_onoff, mux_dec_mode;
	int mux_fps;
	u32 disp_vsync_cnt, disp_show_cnt;
	struct mux_out_ring mux_disp_out;

	spinlock_t queue_push_lock; /* input ring counters and mask */
	u32 mux_queueing_push, mux_queueing_pop, mux_queueing_valid, mux_queueing_mask;
	struct zr_frame_desc mux_queue[ZR_MUX_CHANNELS][MUX_RING_SLOTS];
	struct zr_frame_desc mux_cur[ZR_MUX_CHANNELS];
	struct zr_frame_desc jpeg_desc[ZR_MUX_CHANNELS];
	u8 mux_redraw;

	struct zr_mux_rect jpeg_snap_in, jpeg_snap_out;
	u32 jpeg_done_mask, jpeg_push_mask, jpeg_snap_req;
	struct zr_mux_rect gui_rect;
	u32 gui_rotate_req, gui_buf_index;
	u32 fbrefresh_req, fbrefresh_auto;
	u32 motion_ready[2]; /* [0] channel 1, [1] channel 2 */
	u32 algo_ready;
	int algo_top_line, algo_bottom_line;

	u32 _mmap_phy_buf, _mmap_buf_size;
	u32 snap_pbuf[ZR_MUX_CHANNELS];

	u32 mux_cnt[2], mux_pop[2], mux_vsync; /* statistics of the current timer period */

	/* Reserved regions and their kernel mappings. */
	u32 fb_video_pbuf[3];
	u8 *fb_video_vbuf[3];
	u32 fb_scaler_pbuf[MUX_OUT_BUFS];
	u8 *fb_scaler_vbuf[MUX_OUT_BUFS];
	u32 fb_grp_pbuf;
	u8 *fb_grp_vbuf;

	/* In-kernel scaler and G2D handles. */
	long (*scaler_ioctl)(struct file *filp, unsigned int cmd, unsigned long arg);
	int (*scaler_open)(struct inode *inode, struct file *filp);
	int (*scaler_release)(struct inode *inode, struct file *filp);
	long (*g2d_ioctl)(struct file *filp, unsigned int cmd, unsigned long arg);
	int (*g2d_open)(struct inode *inode, struct file *filp);
	int (*g2d_release)(struct inode *inode, struct file *filp);
	struct inode scaler_inode, g2d_inode;
	struct file scaler_filp, g2d_filp;
};

extern struct zr_mux_state zr_mux;

#define MUX_DBG(fmt, ...)                                           \
	do {                                                        \
		if (READ_ONCE(zr_mux.debug_msg))                    \
			pr_info("MUX-DEBUG : " fmt, ##__VA_ARGS__); \
	} while (0)

/* Main channel. */
static inline int get_mux_full_channel(void)
{
	return READ_ONCE(zr_mux.mux_disp.ch[0]);
}

/* Output size: the LCD's while it is on, else the TV's. */
static inline void mux_output_size(u32 *w, u32 *h)
{
	const struct mux_output *o = zr_mux.lcd.on ? &zr_mux.lcd : &zr_mux.cvbs;
	*w = o->width;
	*h = o->height;
}

/* Empties both rings and restarts the pacing period; with the pipeline locked. */
void mux_reset_rings(void);

/*
 * zr_mux_compose.c: the pipeline lock. The composing thread holds it for each pass and the
 * display thread for its work after each vsync; a command changes what they read only with it
 * held, so neither ever sees a layout, a ring or an output half switched.
 */
void mux_pipeline_lock(void);
void mux_pipeline_unlock(void);

/* Statistics: each counter has one writer; the timer reads and clears them lock-free. */
static inline void mux_stat_inc(u32 *c)
{
	WRITE_ONCE(*c, READ_ONCE(*c) + 1);
}

/* zr_mux_ioctl.c: pausing the pipeline (nests) and switching it while paused or not. */
void mux_pause_begin(void);
void mux_pause_end(void);
void mux_set_onoff(u32 on);

/*
 * zr_mux_compose.c: the lane image and channel 2's motion image share the region's start.
 * take: the reader's look at the ready flag (an image it saw as ready is never withdrawn);
 * release: the reader is done with it.
 */
enum mux_shared_img { MUX_IMG_LANE, MUX_IMG_MOTION2 };
u32 mux_shared_image_take(enum mux_shared_img which);
void mux_shared_image_release(enum mux_shared_img which);

/*
 * zr_mux_compose.c: the hook takes frames only while live; quiesce stops it and returns once
 * no caller is inside it.
 */
void mux_hooks_go_live(void);
void mux_hooks_quiesce(void);

/* zr_mux_ioctl.c */
long mux_ioctl(struct file *filp, unsigned int cmd, unsigned long arg);
int mux_mmap(struct file *filp, struct vm_area_struct *vma);

/* zr_mux_compose.c: the frame hook and the composition thread. */
void mux_push_queue(struct zr_frame_desc *desc);
void mux_push_dec_queue(struct zr_frame_desc *desc);
void jpg_push_queue(struct zr_frame_desc *desc);
int mux_disp_queueing(void *arg);
void mux_display_image(struct zr_frame_desc *main, struct zr_frame_desc *pip);

/* zr_mux_output.c: the output thread and the TV set-up of the GUI. */
int mux_disp_processing(void *arg);
void mux_cvbs_gui_setup(void);

#ifdef __cplusplus
}
#endif

#endif
