/* SPDX-License-Identifier: GPL-2.0-or-later WITH Linux-syscall-note */
/*
 * User-space interface of zr_mux_drv: the ioctl numbers of /dev/zr_mux and /dev/fbrefresh,
 * their argument blocks and the layout of the shared image region. Shared by the module and
 * the recorder; plain C so both a kernel build and C++ programs include it.
 */
#ifndef ZR_MUX_ABI_H
#define ZR_MUX_ABI_H

#include <linux/types.h>

#include "zr_platform.h"

#define ZR_MUX_MAJOR 217
#define ZR_MUX_MINOR 1
#define ZR_MUX_DEV_NAME "zr_mux"
#define ZR_MUX_PROC_NAME "mux_message"
#define ZR_FBREFRESH_NAME "fbrefresh"

/* Command numbers are plain integers: no direction or size bits. */
#define IOCTL_SET_MUX_LIVE 0x100
#define IOCTL_SET_MUX_DEC 0x101
#define IOCTL_SET_MUX_JPEG 0x102
#define IOCTL_GET_MUX_JPEG_DONE 0x103
#define IOCTL_SET_MUX_FPS 0x104
#define IOCTL_SET_MUX_JPEG_REQ 0x105
#define IOCTL_GET_MUX_JPEG_BUSY 0x106
#define IOCTL_SET_MUX_JPEG_SIZE 0x107
#define IOCTL_SET_MUX_JPEG_ZOOM 0x108
#define IOCTL_SET_MUX_DISP 0x200
#define IOCTL_SET_MUX_DISP_FULL 0x201
#define IOCTL_SET_MUX_DISP_PIP 0x202
#define IOCTL_SET_MUX_NOP 0x203
#define IOCTL_SET_MUX_ZOOM 0x300
#define IOCTL_SET_MUX_STOP 0x301
#define IOCTL_SET_MUX_ZOOMOUT 0x302
#define IOCTL_SET_MUX_LCD_ONOFF 0x400
#define IOCTL_SET_MUX_CVBS_ONOFF 0x401
#define IOCTL_SET_MUX_DISP_ONOFF 0x403
#define IOCTL_SET_MUX_ROTATE 0x500
#define IOCTL_SET_MUX_CVBS_RES 0x600
#define IOCTL_SET_MUX_LCD_RES 0x601
#define IOCTL_SET_MUX_GUI_ROTATE 0x700
#define IOCTL_SET_MUX_DEBUG_MSG 0x800
#define IOCTL_CLR_MUX_ALGO_READY 0x911
#define IOCTL_GET_MUX_ALGO_READY 0x912
#define IOCTL_SET_MUX_ALGO_TOP 0x913
#define IOCTL_SET_MUX_ALGO_BOTTOM 0x914
#define IOCTL_CLR_MUX_MOTION0_READY 0x915
#define IOCTL_GET_MUX_MOTION0_READY 0x916
#define IOCTL_CLR_MUX_MOTION1_READY 0x917
#define IOCTL_GET_MUX_MOTION1_READY 0x918

/* /dev/fbrefresh */
#define IOCTL_FBREFRESH_AUTO_OFF 0xA01
#define IOCTL_FBREFRESH_AUTO_ON 0xA02

#define ZR_MUX_MODE_FULL 0
#define ZR_MUX_MODE_PIP 1
#define ZR_MUX_CHANNELS 4

/* Rectangle block: 0x201, 0x202, 0x700. */
struct zr_mux_rect {
	__u16 x, y, w, h;
};

/*
 * Zoom block (0x300, 0x108: source crop, output window) and snapshot-size block (0x107: crop,
 * then output width and height in out.w and out.h; out.x and out.y are ignored).
 */
struct zr_mux_zoom {
	struct zr_mux_rect crop;
	struct zr_mux_rect out;
};

/* Layout block: 0x200. */
struct zr_mux_layout {
	__u8 mode;
	__u8 ch[2]; /* main, picture-in-picture */
	__u8 unused;
	__s32 pip_x, pip_y, pip_w, pip_h;
};

/* Resolution block: 0x600, 0x601. */
struct zr_mux_res {
	__u32 unused;
	__u16 width, height;
};

/* Still-image block: 0x102, one frame descriptor per channel; only width and height are read. */
struct zr_mux_jpeg {
	struct zr_frame_desc desc[ZR_MUX_CHANNELS];
};

ZR_LAYOUT_CHECK(sizeof(struct zr_mux_rect) == 8, "rectangle block layout");
ZR_LAYOUT_CHECK(sizeof(struct zr_mux_zoom) == 16, "zoom block layout");
ZR_LAYOUT_CHECK(sizeof(struct zr_mux_layout) == 20, "layout block layout");
ZR_LAYOUT_CHECK(sizeof(struct zr_mux_res) == 8, "resolution block layout");
ZR_LAYOUT_CHECK(sizeof(struct zr_mux_jpeg) == 4 * ZR_FRAME_DESC_SIZE, "still-image block layout");

/*
 * The shared image region mapped from /dev/zr_mux: two halves, channels 0 and 2 in the first,
 * 1 and 3 in the second. Every image is planar YUV 4:2:0 (Y, then U and V of a quarter each).
 */
#define ZR_MUX_REGION_HALF 1843200u
#define ZR_MUX_REGION_SIZE (2u * ZR_MUX_REGION_HALF)
#define ZR_MUX_RECORDER_MAP_SIZE 8294400u
#define ZR_MUX_MOTION_W 160
#define ZR_MUX_MOTION_H 120

/* Composed-frame buffers hold at most a 720 x 576 YUV 4:2:0 picture. */
#define ZR_MUX_OUT_BUF_SIZE 622080u

#endif
