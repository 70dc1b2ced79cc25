/* SPDX-License-Identifier: GPL-2.0-or-later WITH Linux-syscall-note */
/*
 * The SoC services zr_mux_drv uses and the frame hooks of the capture and decoder drivers.
 * On the board the platform's drivers provide them; for a PC kernel zr_platform_stub.ko
 * exports them; in user space (unit tests, simulated board) kernel/zr_mux/shim provides them.
 * Plain C, includable from kernel code and from C++ programs alike. The record layouts are
 * ours, not the platform's.
 */
#ifndef ZR_PLATFORM_H
#define ZR_PLATFORM_H

#include <linux/types.h>

#ifdef __cplusplus
extern "C" {
#endif

/*
 * Frame descriptor handed over by the capture and decoder drivers for every finished frame
 * (148 bytes, little-endian). Plane addresses are physical. A zero Y address marks an empty
 * slot. Everything not named is carried along unchanged.
 */
struct zr_frame_desc {
	__u32 ch; /* channel 0..3 */
	__u32 reserved0[2];
	__u32 y, u, v;
	__u32 width, height;
	__u8 reserved1[116];
};
#define ZR_FRAME_DESC_SIZE 148

/*
 * Compile-time layout check of the records shared with user space and other drivers, the same
 * in kernel C, user C and C++.
 */
#ifdef __cplusplus
#define ZR_LAYOUT_CHECK(cond, what) static_assert(cond, what)
#else
#define ZR_LAYOUT_CHECK(cond, what) _Static_assert(cond, what)
#endif
ZR_LAYOUT_CHECK(sizeof(struct zr_frame_desc) == ZR_FRAME_DESC_SIZE, "frame descriptor layout");
/* Planar YUV 4:2:0, the scaler's and the G2D's format code for camera frames. */
#define ZR_FMT_YUV420P 3
/* The GUI's 16-bit RGB format code of the G2D. */
#define ZR_FMT_GUI_RGB16 18

typedef void (*zr_frame_hook_t)(struct zr_frame_desc *desc);

/* Hook pointers the drivers call for each frame; null means nobody listens. */
extern zr_frame_hook_t fcn_tcc_live_push0;
extern zr_frame_hook_t fcn_tcc_live_push1;
extern zr_frame_hook_t fcn_tcc_live_push2;
extern zr_frame_hook_t fcn_tcc_live_push3;
extern zr_frame_hook_t fcn_tcc_dec_push;
extern zr_frame_hook_t fcn_tcc_jpeg_push0;
extern zr_frame_hook_t fcn_tcc_jpeg_push1;
extern zr_frame_hook_t fcn_tcc_jpeg_push2;
extern zr_frame_hook_t fcn_tcc_jpeg_push3;

/*
 * Reserved physical memory, looked up by name ("fb_video", "fb_scale", "fb_g2d0", "fb_jpeg").
 * Returns 0 and fills *out, or a negative errno when the platform has no such region.
 */
struct zr_pmap {
	__u32 base;
	__u32 size;
};
ZR_LAYOUT_CHECK(sizeof(struct zr_pmap) == 8, "reserved memory block layout");
int pmap_get_info(const char *name, struct zr_pmap *out);

/*
 * Display blocks of the SoC's video output: display controllers, read-DMA channels, window
 * mixers, addressed by their register blocks.
 */
struct vioc_disp;
struct vioc_rdma;
struct vioc_wmix;
#define ZR_VIOC_DISP(n) ((struct vioc_disp *)(unsigned long)(0xF3000000u + 0x100u * (n)))
#define ZR_VIOC_RDMA(n) ((struct vioc_rdma *)(unsigned long)(0xF3000400u + 0x100u * (n)))
#define ZR_VIOC_WMIX(n) ((struct vioc_wmix *)(unsigned long)(0xF3001800u + 0x100u * (n)))

void VIOC_DISP_GetSize(struct vioc_disp *disp, unsigned int *width, unsigned int *height);
void VIOC_DISP_TurnOff(struct vioc_disp *disp);
void VIOC_RDMA_SetImageBase(struct vioc_rdma *rdma, unsigned int y, unsigned int u, unsigned int v);
void VIOC_RDMA_SetImageEnable(struct vioc_rdma *rdma);
void VIOC_RDMA_SetImageDisable(struct vioc_rdma *rdma);
void VIOC_RDMA_SetImageFormat(struct vioc_rdma *rdma, unsigned int fmt);
/* Line offset computed by the platform from the image format and the width. */
void VIOC_RDMA_SetImageOffset(struct vioc_rdma *rdma, unsigned int fmt, unsigned int width);
void VIOC_RDMA_SetImageSize(struct vioc_rdma *rdma, unsigned int width, unsigned int height);
void VIOC_RDMA_SetImageScale(struct vioc_rdma *rdma, unsigned int sx, unsigned int sy);
void VIOC_RDMA_SetImageIntl(struct vioc_rdma *rdma, unsigned int interlaced);
void VIOC_RDMA_SetImageY2REnable(struct vioc_rdma *rdma, unsigned int enable);
void VIOC_RDMA_SetImageY2RMode(struct vioc_rdma *rdma, unsigned int mode);
void VIOC_WMIX_SetPosition(struct vioc_wmix *wmix, unsigned int layer, unsigned int x,
			   unsigned int y);
void VIOC_WMIX_SetChromaKey(struct vioc_wmix *wmix, unsigned int layer, unsigned int on,
			    unsigned int r, unsigned int g, unsigned int b, unsigned int mask_r,
			    unsigned int mask_g, unsigned int mask_b);
void VIOC_WMIX_SetUpdate(struct vioc_wmix *wmix);

/* Blocks until the next vertical sync of display 0 or 1. */
void tca_vsync0_wait(void);
void tca_vsync1_wait(void);
/* Called when a frame is due and none is composed. */
void set_nocapture(void);

/*
 * In-kernel scaler and G2D engine: file-operation style entry points on a handle the caller
 * owns. Requests move pixels between physical buffers.
 */
struct inode;
struct file;

#define ZR_SCALER_IOCTL_KERNEL 16
struct zr_scaler_req {
	__u32 response_type;
	__u32 src_y, src_u, src_v;
	__u32 src_fmt, src_w, src_h;
	__u32 src_left, src_top, src_right, src_bottom;
	__u32 dst_y, dst_u, dst_v;
	__u32 dst_fmt, dst_w, dst_h;
	__u32 dst_left, dst_top, dst_right, dst_bottom;
	__u32 interlace;
};

#define ZR_G2D_IOCTL_OP 257 /* crop, flip or rotate one image */
#define ZR_G2D_IOCTL_ROTATE 260 /* GUI frame rotation */
struct zr_g2d_req {
	__u32 src_y, src_u, src_v;
	__u32 src_fmt, src_w, src_h;
	__u32 crop_x, crop_y, crop_w, crop_h;
	__u32 dst_y, dst_u, dst_v;
	__u32 dst_fmt, dst_w, dst_h;
	__u32 dst_x, dst_y_pos;
	__u32 op;
	__u32 alpha; /* 255 for the GUI rotation */
};

long tccxxx_scaler_ioctl(struct file *filp, unsigned int cmd, unsigned long arg);
int tccxxx_scaler_open(struct inode *inode, struct file *filp);
int tccxxx_scaler_release(struct inode *inode, struct file *filp);
long tccxxx_grp_ioctl(struct file *filp, unsigned int cmd, unsigned long arg);
int tccxxx_grp_open(struct inode *inode, struct file *filp);
int tccxxx_grp_release(struct inode *inode, struct file *filp);

#ifdef __cplusplus
}
#endif

#endif
