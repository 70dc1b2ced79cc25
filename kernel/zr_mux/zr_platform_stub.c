// SPDX-License-Identifier: GPL-2.0-or-later
/*
 * zr_platform_stub: the SoC services zr_mux_drv calls, for a PC kernel without the SoC. The
 * reserved regions are real kernel memory; the display, scaler and G2D calls only log (with
 * dynamic debug) and vsync is a 60 Hz sleep.
 */
#include <linux/delay.h>
#include <linux/errno.h>
#include <linux/gfp.h>
#include <linux/io.h>
#include <linux/kernel.h>
#include <linux/mm.h>
#include <linux/module.h>
#include <linux/string.h>

#include "zr_platform.h"

MODULE_LICENSE("GPL");
MODULE_DESCRIPTION("ZR platform services stub");

static unsigned int fb_jpeg_size = 3686400;
module_param(fb_jpeg_size, uint, 0444);
MODULE_PARM_DESC(fb_jpeg_size, "Size of the \"fb_jpeg\" region in bytes (0: no region)");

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
	size_t size;
	void *virt;
} regions[] = {
	{ "fb_video", 6 * 800 * 480 },
	{ "fb_scale", 6 * 622080 },
	{ "fb_g2d0", 8 * 800 * 480 },
	{ "fb_jpeg", 0 },
};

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

#define STUB_LOG(fmt, ...) pr_debug("zr_platform_stub: " fmt "\n", ##__VA_ARGS__)

void VIOC_DISP_TurnOff(struct vioc_disp *disp)
{
	STUB_LOG("DISP %p off", disp);
}
EXPORT_SYMBOL(VIOC_DISP_TurnOff);

void VIOC_RDMA_SetImageBase(struct vioc_rdma *rdma, unsigned int y, unsigned int u, unsigned int v)
{
	STUB_LOG("RDMA %p base %08x %08x %08x", rdma, y, u, v);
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

void tca_vsync1_wait(void)
{
	usleep_range(16667, 16700);
}
EXPORT_SYMBOL(tca_vsync1_wait);

void set_nocapture(void)
{
}
EXPORT_SYMBOL(set_nocapture);

long tccxxx_scaler_ioctl(struct file *filp, unsigned int cmd, unsigned long arg)
{
	STUB_LOG("scaler cmd %u", cmd);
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

	regions[3].size = PAGE_ALIGN(fb_jpeg_size);
	for (i = 0; i < ARRAY_SIZE(regions); i++) {
		if (!regions[i].size)
			continue;
		/* Physically contiguous and below 4 GiB: the SoC's addresses are 32-bit. */
		regions[i].virt =
			alloc_pages_exact(regions[i].size, GFP_KERNEL | GFP_DMA32 | __GFP_ZERO);
		if (!regions[i].virt) {
			pr_err("zr_platform_stub: no memory for \"%s\"\n", regions[i].name);
			stub_free();
			return -ENOMEM;
		}
	}
	pr_info("zr_platform_stub: regions reserved\n");
	return 0;
}

static void __exit stub_exit(void)
{
	stub_free();
}

module_init(stub_init);
module_exit(stub_exit);
