/*
 * Keeps the one table of function pointers through which the record module reaches the frame
 * queue, encoder, events and system. rec_deps hands it out by const reference, so a replacement
 * takes effect at the next call made through it. record_set_deps rebuilds the defaults before it
 * overlays the given members, so nothing survives from an earlier replacement. No lock guards the
 * table: replace it while no other thread calls through it.
 */
#include "record/record_deps.h"

#include "encoder/encoder_audio.h"
#include "encoder/encoder_data_queue.h"
#include "encoder/encoder_video.h"
#include "event/event_gsensor.h"
#include "event/event_manager.h"
#include "event/event_motion.h"
#include "system/system_device.h"
#include "system/system_time.h"
#include "system/system_util.h"

namespace {

record_deps g_deps = record_default_deps();

}  // namespace

record_deps record_default_deps(void) {
    // d starts uninitialised: a member added to record_deps needs a line here, or it holds garbage
    // that a null check cannot catch.
    record_deps d;
    d.create_pop_queue = data_queue_create_pop_queue;
    d.close_pop_queue = data_queue_close_pop_queue;
    d.pop = data_queue_pop;
    d.pop_reset = data_queue_pop_reset;
    d.first_iframe_time = data_queue_get_first_iframe_time;
    d.backlog_percent = data_queue_get_backlog_percent;
    d.push_rtsp = data_queue_push_rtsp;
    d.push_hls = data_queue_push_hls;
    d.get_resolution = EncoderVideoGetResolution;
    d.front_camera_status = EncoderVideoGetFrontCameraStatus;
    d.change_mode = EncoderVideoChangeMode;
    d.audio_rate = audio_rec_get_sample_rate;
    d.audio_bits = audio_rec_get_bits_per_sample;
    d.event_flags = event_manager_get_flags;
    d.event_end_time = event_manager_get_end_time;
    d.gsensor_event_on = gsensor_send_event_on;
    d.motion_event_on = motion_send_event_on;
    d.system_running = system_is_running;
    d.network_enable = DeviceConfigGetNetworkEnable;
    d.sleep_ms = sleep_ms;
    return d;
}

const record_deps& rec_deps(void) {
    return g_deps;
}

void record_set_deps(const record_deps* deps) {
    g_deps = record_default_deps();
    if (!deps) return;
// A member without a TAKE line below would keep its default even when the caller supplies a
// replacement.
#define TAKE(f) \
    if (deps->f) g_deps.f = deps->f
    TAKE(create_pop_queue);
    TAKE(close_pop_queue);
    TAKE(pop);
    TAKE(pop_reset);
    TAKE(first_iframe_time);
    TAKE(backlog_percent);
    TAKE(push_rtsp);
    TAKE(push_hls);
    TAKE(get_resolution);
    TAKE(front_camera_status);
    TAKE(change_mode);
    TAKE(audio_rate);
    TAKE(audio_bits);
    TAKE(event_flags);
    TAKE(event_end_time);
    TAKE(gsensor_event_on);
    TAKE(motion_event_on);
    TAKE(system_running);
    TAKE(network_enable);
    TAKE(sleep_ms);
#undef TAKE
}
