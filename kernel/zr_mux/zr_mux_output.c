// SPDX-License-Identifier: GPL-2.0-or-later
/* Output thread "zr_mux_thread" and the set-up that puts the GUI on the TV output. */
#include <linux/delay.h>
#include <linux/kernel.h>
#include <linux/kthread.h>
#include <linux/spinlock.h>

#include "zr_mux.h"

#define MUX_PERIOD_VSYNCS 62

static void star_line(void)
{
	pr_info("**************************************************************\n");
}

static int ring_inconsistent(int valid, u32 push, u32 pop)
{
	return valid < 0 || (valid > 0 && push == pop);
}

/*
 * Period end in live mode: drop a third waiting frame, and start both rings over when their
 * counters disagree with their indices.
 */
static void mux_period_check(void)
{
	struct mux_out_ring *out = &zr_mux.mux_disp_out;
	unsigned long flags;
	int bad;

	if (atomic_read(&out->valid) > 2) {
		out->pop = (out->pop + 1) % MUX_OUT_BUFS;
		atomic_dec(&out->valid);
	}
	spin_lock_irqsave(&zr_mux.queue_push_lock, flags);
	bad = ring_inconsistent(atomic_read(&out->valid), out->push, out->pop) ||
	      ring_inconsistent((int)zr_mux.mux_queueing_valid, zr_mux.mux_queueing_push,
				zr_mux.mux_queueing_pop);
	spin_unlock_irqrestore(&zr_mux.queue_push_lock, flags);
	if (!bad)
		return;
	/* A pause like the layout commands', so that one of them under way is not undone. */
	mux_pause_begin();
	mux_reset_rings(); /* the period counters are 0 already */
	msleep(100);
	mux_pause_end();
}

/*
 * Whether the vsync just counted shows a frame: frames follow mux_fps across a period of 62
 * vsyncs. The rate is clamped so that no setting overflows or stops the video for good.
 */
static int mux_frame_due(void)
{
	int fps = READ_ONCE(zr_mux.mux_fps);

	fps = fps < 1 ? 1 : fps > MUX_PERIOD_VSYNCS ? MUX_PERIOD_VSYNCS : fps;
	if ((u64)zr_mux.disp_vsync_cnt * fps <= (u64)zr_mux.disp_show_cnt * MUX_PERIOD_VSYNCS)
		return 0;
	zr_mux.disp_show_cnt++;
	return 1;
}

static void mux_show_frame(u32 disp)
{
	struct mux_out_ring *out = &zr_mux.mux_disp_out;
	struct vioc_rdma *rdma = ZR_VIOC_RDMA(disp ? 6 : 2);
	const u32 i = out->pop % MUX_OUT_BUFS;

	VIOC_RDMA_SetImageBase(rdma, out->buf[i].y, out->buf[i].u, out->buf[i].v);
	VIOC_RDMA_SetImageEnable(rdma);
	VIOC_WMIX_SetUpdate(ZR_VIOC_WMIX(disp ? 1 : 0));
	if (atomic_dec_return(&out->valid) < 0) {
		atomic_inc(&out->valid);
		pr_info("@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@\n");
	} else {
		out->pop = (out->pop + 1) % MUX_OUT_BUFS;
	}
	if (atomic_read(&out->valid) > 5) {
		star_line();
		pr_info("mux_disp_out.push = %d\n", out->push);
		pr_info("mux_disp_out.pop = %d\n", out->pop);
		pr_info("mux_disp_out.valid = %d\n", atomic_read(&out->valid));
		star_line();
		out->push = 0;
		out->pop = 0;
		atomic_set(&out->valid, 0);
	}
}

static void wait_vsync(int tv)
{
	if (tv)
		tca_vsync1_wait();
	else
		tca_vsync0_wait();
}

/* The work after a vsync, with the pipeline locked. */
static void mux_disp_step(void)
{
	zr_mux.disp_vsync_cnt++;
	if (zr_mux.disp_vsync_cnt > MUX_PERIOD_VSYNCS - 1) {
		zr_mux.disp_vsync_cnt = 0;
		zr_mux.disp_show_cnt = 0;
		if (!zr_mux.mux_dec_mode)
			mux_period_check();
	}
	if (!mux_frame_due())
		return;
	if (!zr_mux.lcd.on && !zr_mux.cvbs.on) {
		wait_vsync(0);
		zr_mux.disp_vsync_cnt = 0;
		zr_mux.disp_show_cnt = 0;
		zr_mux.mux_disp_out.push = 0;
		zr_mux.mux_disp_out.pop = 0;
		atomic_set(&zr_mux.mux_disp_out.valid, 0);
		return;
	}
	if (!atomic_read(&zr_mux.mux_disp_out.valid)) {
		set_nocapture();
		return;
	}
	mux_show_frame(zr_mux.lcd.on ? zr_mux.lcd.disp : zr_mux.cvbs.disp);
}

int mux_disp_processing(void *arg)
{
	int tv = 0; /* the output whose vsync paces: read with the pipeline locked */

	while (!kthread_should_stop()) {
		if (!READ_ONCE(zr_mux.mux_onoff)) {
			mux_pipeline_lock();
			zr_mux.disp_vsync_cnt = 0;
			zr_mux.disp_show_cnt = 0;
			tv = zr_mux.cvbs.on;
			mux_pipeline_unlock();
			usleep_range(MUX_POLL_US, 2 * MUX_POLL_US);
			continue;
		}
		mux_stat_inc(&zr_mux.mux_vsync);
		wait_vsync(tv);
		mux_pipeline_lock();
		mux_disp_step();
		tv = zr_mux.cvbs.on;
		mux_pipeline_unlock();
	}
	return 0;
}
/*
 * GUI on the TV output at load: the GUI layer is keyed on magenta so the video shows through,
 * and the LCD stays dark.
 */
void mux_cvbs_gui_setup(void)
{
	const int tv1 = zr_mux.cvbs.disp == 1;
	struct vioc_rdma *gui = ZR_VIOC_RDMA(tv1 ? 5 : 1);
	struct vioc_wmix *wmix = ZR_VIOC_WMIX(tv1 ? 1 : 0);
	const u32 fb = zr_mux.fb_video_pbuf[0];

	if (zr_mux.lcd.disp == 0) {
		VIOC_RDMA_SetImageDisable(ZR_VIOC_RDMA(2));
		VIOC_RDMA_SetImageEnable(ZR_VIOC_RDMA(5));
	}
	VIOC_WMIX_SetPosition(wmix, 1, 0, 1);
	VIOC_WMIX_SetChromaKey(wmix, 1, 1, 255, 0, 255, 248, 252, 248);
	VIOC_RDMA_SetImageFormat(gui, 10);
	VIOC_RDMA_SetImageOffset(gui, 10, zr_mux.cvbs.width);
	VIOC_RDMA_SetImageY2REnable(gui, 0);
	VIOC_RDMA_SetImageSize(gui, zr_mux.cvbs.width, zr_mux.cvbs.height);
	VIOC_RDMA_SetImageBase(gui, fb, fb, fb);
	VIOC_RDMA_SetImageEnable(gui);
	VIOC_WMIX_SetUpdate(wmix);
	VIOC_RDMA_SetImageDisable(ZR_VIOC_RDMA(0));
	VIOC_RDMA_SetImageDisable(ZR_VIOC_RDMA(1));
	VIOC_RDMA_SetImageDisable(ZR_VIOC_RDMA(2));
	VIOC_DISP_TurnOff(ZR_VIOC_DISP(0));
}
