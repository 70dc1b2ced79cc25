/* Frame hook and composition thread "zr_mux_thread2". */
#include <linux/delay.h>
#include <linux/kernel.h>
#include <linux/kthread.h>
#include <linux/spinlock.h>
#include <linux/string.h>

#include "zr_mux.h"

/* Hook of the capture and decoder drivers: keeps the frames of the two shown channels in
 * the input ring. */
void mux_push_queue(struct zr_frame_desc *desc)
{
    const u32 ch = desc->ch;
    const u32 main_ch = zr_mux.mux_disp.ch[0], pip_ch = zr_mux.mux_disp.ch[1];
    unsigned long flags;

    if (!zr_mux.mux_onoff || ch >= ZR_MUX_CHANNELS || (ch != main_ch && ch != pip_ch))
        return;

    spin_lock_irqsave(&zr_mux.queue_push_lock, flags);
    memcpy(&zr_mux.mux_queue[ch][zr_mux.mux_queueing_push], desc, sizeof(*desc));
    zr_mux.mux_queueing_mask |= 1u << ch;
    if (zr_mux.mux_queueing_valid > 1) {
        /* Drop the oldest complete slot: the display never lags by more than two frames. */
        zr_mux.mux_queueing_mask = 0;
        zr_mux.mux_queueing_pop = (zr_mux.mux_queueing_pop + 1) % MUX_RING_SLOTS;
        zr_mux.mux_queueing_valid--;
    } else if (zr_mux.mux_queueing_mask & (1u << main_ch)) {
        zr_mux.mux_queueing_push = (zr_mux.mux_queueing_push + 1) % MUX_RING_SLOTS;
        zr_mux.mux_queueing_valid++;
        zr_mux.mux_queueing_mask = 0;
        spin_unlock_irqrestore(&zr_mux.queue_push_lock, flags);
        /* The decoder waits for the composer instead of losing frames. */
        while (zr_mux.mux_dec_mode == 1 && zr_mux.mux_onoff && zr_mux.mux_queueing_valid > 1)
            msleep(1);
        goto count;
    }
    spin_unlock_irqrestore(&zr_mux.queue_push_lock, flags);
count:
    if (ch == main_ch)
        zr_mux.mux_cnt[0]++;
    if (ch == pip_ch)
        zr_mux.mux_cnt[1]++;
}

/* Composes one output frame from a main and an optional picture-in-picture frame. */
void mux_display_image(struct zr_frame_desc *main, struct zr_frame_desc *pip)
{
    if (!zr_mux.mux_onoff) {
        printk(KERN_INFO "mux display off");
        return;
    }
    if (!zr_mux.lcd.on && !zr_mux.cvbs.on) {
        printk(KERN_INFO "display off\n");
        return;
    }
}

int mux_disp_queueing(void *arg)
{
    MUX_DBG("Display Image Process & Queueing Loop - START!!\n");
    while (!kthread_should_stop())
        msleep(2);
    return 0;
}
