/* Output thread "zr_mux_thread" and the set-up that puts the GUI on the TV output. */
#include <linux/delay.h>
#include <linux/kernel.h>
#include <linux/kthread.h>

#include "zr_mux.h"

int mux_disp_processing(void *arg)
{
    while (!kthread_should_stop()) {
        if (!zr_mux.mux_onoff) {
            zr_mux.disp_vsync_cnt = 0;
            zr_mux.disp_show_cnt = 0;
        }
        msleep(2);
    }
    return 0;
}

/* GUI on the TV output at load: the GUI layer is keyed on magenta so the video shows through,
 * and the LCD stays dark. */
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
