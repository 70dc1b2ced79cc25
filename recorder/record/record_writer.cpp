// What the normal and the event writer share: opening the files of all cameras, the per-unit
// algorithm and the close with its hand-over to the disk manager.
#include "record/record_writer.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "clock.h"
#include "disk/disk_manager.h"
#include "fsh.h"
#include "record/record_deps.h"
#include "record/record_manager.h"
#include "system/system_config.h"
#include "system/system_log.h"

#define SRC_N "record/record.write_avi1"
#define SRC_E "record/record.write_avi1_event"

namespace {

const char* src(const write_avi* w) {
    return w->is_event ? SRC_E : SRC_N;
}

uint32_t g_generation;

// Event kind and name of the open event file from the window's type bits (G-sensor first).
int event_kind_of(int flags) {
    if (flags & 1) return 1;
    if (flags & 2) return 2;
    if (flags & 4) return 4;
    printf(RED "%s:%d : Known Event Type\n" RESET, "open_avi1_event_file", __LINE__);
    return 2;
}

// The name gives the cameras the file holds (one in parking mode without the rear camera).
void make_name(write_avi* w, char* out) {
    if (!w->is_event) return make_normal_file_name(out, w->cameras);
    w->event_kind = event_kind_of(rec_deps().event_flags());
    if (w->event_kind == 1) return make_event_file_name(out, w->cameras);
    if (w->event_kind == 4) return make_manual_file_name(out, w->cameras);
    make_parking_file_name(out, w->cameras);
}

// The folder of the open file (its event kind is kept until the close hands it over).
int folder_of(const write_avi* w) {
    if (!w->is_event) return DISK_NORMAL;
    return w->event_kind == 1 ? DISK_EVENT : w->event_kind == 4 ? DISK_CAMCORDER : DISK_PARKING;
}

void hand_over(write_avi* w, const char* path, int remove) {
    if (!w->is_event) return bc_file_created_normal(path, remove);
    if (w->event_kind == 1)
        bc_file_created_event(path);
    else if (w->event_kind == 4)
        bc_file_created_manual(path);
    else
        bc_file_created_motion(path);
    w->event_kind = 0;
}

void declare_streams(write_avi* w) {
    avi_t* a = w->avi;
    const writer_camera& c0 = w->cam[0];
    AVI_set_video_stream(a, c0.width, c0.height, c0.fps, "H264");
    if (w->cameras > 1)
        AVI_set_video2_stream(a, w->cam[1].width, w->cam[1].height, w->cam[1].fps, "H264");
    int rate = rec_deps().audio_rate(), bits = rec_deps().audio_bits();
    AVI_set_audio_stream(a, 1, rate > 0 ? rate : 22050, bits > 0 ? bits : 16, 1);
    AVI_set_data_stream(a, w->is_event ? 1 : 0);
    AVI_update_header(a);
}

// Measured frame rate of a camera's stream: frames over the duration.
void set_measured_fps(write_avi* w, int n, int64_t duration) {
    avi_video_stream& v = w->avi->video[n];
    if (v.frames == 0) return;
    v.fps = AVI_measured_fps(v.frames, duration);
    printf("%s>>>>>>>>>>>>>>%s>> CH%d Duration:%d, vframe:%ld, fps:%f\n%s", w->is_event ? RED : "",
           w->is_event ? ">>" : "A1", n + 1, (int)duration, (long)v.frames, v.fps,
           w->is_event ? RESET : "");
}

// Errors of the card itself: full, gone or broken. Writing on is pointless until it is dealt
// with.
bool card_error(int e) {
    return e == ENOSPC || e == EIO || e == EROFS || e == ENODEV || e == ENXIO || e == ENOENT ||
           e == ESTALE;
}

// The card refused a write: the file is ended (a full card first gets room for its index by
// losing its oldest loop recording) and handed over with its notice; the next front key frame
// opens a new file, so recording goes on once the card takes data again.
void card_failed(write_avi* w, int e) {
    if (w->io_error != e)
        printf("%s:%d:: the card refused a write to %s: %s (errno %d); the file is ended\n", src(w),
               __LINE__, w->path, strerror(e), e);
    w->io_error = e;
    if (e == ENOSPC) disk_make_room(folder_of(w));
    writer_close_file(w);
}

int64_t wall_ms() {
    const timespec t = platform_wall_clock();
    return (int64_t)t.tv_sec * 1000 + t.tv_nsec / 1000000;
}

void trace_stage(writer_stage& s, int64_t frame, int64_t at) {
    s.frame.store(frame, std::memory_order_relaxed);
    s.at.store(at, std::memory_order_relaxed);
}

// A new file: the one before was closed, and its close synced it whole.
void trace_file(write_avi* w, int64_t now) {
    if (w->generation == w->trace_generation) return;
    if (w->trace_generation && w->front_t[0]) trace_stage(w->trace.synced, w->front_t[0], now);
    w->trace_generation = w->generation;
    w->trace_synced_pos = 0;
    w->front_end[0] = w->front_end[1] = w->front_t[0] = w->front_t[1] = 0;
}

// A sync since the last look put every chunk before the file's synced position on the card:
// the newest front frame whose header chunk ends there is the newest a power cut keeps.
void trace_synced(write_avi* w, int64_t now) {
    const avi_t* a = w->avi;
    if (!a || a->synced_pos == w->trace_synced_pos) return;
    w->trace_synced_pos = a->synced_pos;
    for (int k = 0; k < 2; k++)
        if (w->front_t[k] && w->front_end[k] <= a->synced_pos)
            return trace_stage(w->trace.synced, w->front_t[k], now);
}

// Front frame t is in the open file, its header chunk ending at the write position.
void trace_written(write_avi* w, int64_t t) {
    const int64_t now = wall_ms();
    trace_file(w, now);
    trace_stage(w->trace.written, t, now);
    w->front_end[1] = w->front_end[0], w->front_t[1] = w->front_t[0];
    w->front_end[0] = w->avi->pos, w->front_t[0] = t;
}

int write_unit(write_avi* w, const uint8_t* hdr, const uint8_t* unit);

}  // namespace

int writer_open_files(write_avi* w) {
    int n = cfg_get_channel_count() >= 2 ? 2 : 1;
    bool parking = record_get_system_mode() == SYSTEM_MODE_PARKING;
    for (int c = 0; c < n; c++) {
        writer_camera& cam = w->cam[c];
        cam = writer_camera{};
        cam.camera = c;
        memcpy(cam.compressor, "H264", 5);
        cam.resol = cfg_get_record_resol(c);
        cam.fps = cfg_get_record_fps(c);
        if (w->is_event) {
            if (parking) {
                cam.fps = cfg_get_parking_fps(c);
                printf("[%s:%d] Parking mode: FPS:%d\n", src(w), __LINE__, cam.fps);
            } else {
                printf("[%s:%d] Normal  mode: FPS:%d\n", src(w), __LINE__, cam.fps);
            }
        }
        if (cam.fps <= 0) cam.fps = 30;
        uint16_t width = 0, height = 0;
        rec_deps().get_resolution(cam.resol, cfg_get_pal(), &width, &height);
        cam.width = width, cam.height = height;
    }
    for (int c = n; c < 2; c++) w->cam[c] = writer_camera{};
    w->cameras = n;
    w->front_started = 0;
    w->target_for_file = 0;
    char path[WRITER_PATH_SIZE] = "";
    make_name(w, path);
    if (!w->is_event) printf("[AVI OPEN] %s\n", path);
    w->avi = path[0] ? AVI_create_output_file(path) : nullptr;
    if (!w->avi) {
        // Logged once per failure streak; the next front key frame tries again.
        if (!w->create_failed)
            printf("%s:%d:: cannot create the recording %s (%s); retried at the next key frame\n",
                   src(w), __LINE__, path[0] ? path : "(no name)", AVI_strerror());
        w->create_failed = 1;
        w->path[0] = '\0';
        return 0;
    }
    w->create_failed = 0;
    snprintf(w->path, sizeof w->path, "%s", path);
    w->generation = ++g_generation ? g_generation : ++g_generation;
    declare_streams(w);
    printf(GREEN "[%s FILE  OPEN] %s\n" RESET, w->is_event ? "EVT" : "NOR", path);
    return 1;
}

void writer_close_file(write_avi* w) {
    if (!w->avi) {
        w->path[0] = '\0';
        w->generation = 0;
        return;
    }
    avi_t* a = w->avi;
    writer_camera& c0 = w->cam[0];
    writer_camera& c1 = w->cam[1];
    // An event recording took over: the normal file ends with its last front frame before the
    // event file's first. What is left is footage no event file holds, so it is kept however
    // short; only a file the event file holds whole goes.
    const bool event_on = !w->is_event && record_is_event_on();
    bool covered = false;
    if (event_on) {
        resize_snapshot s;
        if (resize_snapshot_find(&s)) {
            printf(GREEN "Resize File : %s(%ld)(%ld)\n" RESET, w->path, (long)(a->pos / 1024),
                   (long)(s.counts.pos / 1024));
            if (s.t != 0 && s.generation == w->generation) {
                a->pos = s.counts.pos, a->n_idx = s.counts.n_idx;
                for (int n = 0; n < 2; n++)
                    a->video[n].frames = s.counts.frames[n], a->video[n].start = s.counts.start[n];
                a->audio.bytes = s.counts.audio_bytes, a->audio.chunks = s.counts.audio_chunks;
                a->data.chunks = s.counts.data_chunks;
                a->last_pos = s.counts.last_pos, a->last_len = s.counts.last_len;
                if (a->committed.pos > s.counts.pos) a->committed = s.counts;
                c0.written = s.t;
                // A rear camera that started after the cut point has nothing left in the file.
                if (s.last1 == 0)
                    c1.start = c1.written = 0;
                else if (s.last1 < c1.written)
                    c1.written = s.last1;
            } else {
                covered = true;  // the event began before this file's first frame
            }
        }
    }
    // The rate follows the frames the file holds: a full card ends the frames early, not the
    // clock.
    int64_t d0 = c0.written - c0.start, d1 = 0;
    if (w->cameras > 1) d1 = c1.written - c1.start;
    int remove = 0;
    if (event_on)
        remove = covered ? 1 : 0;
    else if (!w->is_event)
        remove = (double)a->video[0].frames < a->video[0].fps_declared ? 1 : 0;
    set_measured_fps(w, 0, d0);
    if (w->cameras > 1) set_measured_fps(w, 1, d1);
    if (w->cameras > 1 && a->video[1].frames == 0)
        printf(
            "[%s:%d] Even though avi file set 2channel, 1channel is only saved, so It'll be "
            "removed!\n",
            src(w), __LINE__);
    if (rec_deps().front_camera_status() == 0)
        printf("[%s:%d] Front camera have problem!\n", src(w), __LINE__);
    if (AVI_finish_file(a) != 0)
        printf("%s:%d:: closing %s failed: %s\n", src(w), __LINE__, w->path, AVI_strerror());
    w->avi = nullptr;
    w->generation = 0;
    char path[WRITER_PATH_SIZE];
    snprintf(path, sizeof path, "%s", w->path);
    w->path[0] = '\0';
    hand_over(w, path, remove);
}

int writer_write_unit(write_avi* w, const uint8_t* hdr, const uint8_t* unit) {
    if (!w || !hdr || !unit || !w->open) return 0;
    std::lock_guard<std::mutex> lk(w->lock);
    if (!w->open) return 0;
    const int64_t start = wall_ms();
    const bool front = fsh::ch(hdr) == 0 && fsh::codectype(hdr) == 1 && fsh::vl(hdr) > 0;
    const int64_t t = (int64_t)fsh::sec(hdr) * 1000 + fsh::msec(hdr);
    if (front) trace_stage(w->trace.taken, t, start);
    const int rc = write_unit(w, hdr, unit);
    const int64_t end = wall_ms();
    trace_file(w, end);
    trace_synced(w, end);
    if (end - start > w->trace.unit_max_ms.load(std::memory_order_relaxed))
        w->trace.unit_max_ms.store(end - start, std::memory_order_relaxed);
    return rc;
}

namespace {

int write_unit(write_avi* w, const uint8_t* hdr, const uint8_t* unit) {
    unsigned ch = fsh::ch(hdr);
    uint32_t vl = fsh::vl(hdr), al = fsh::al(hdr);
    unsigned vop = fsh::vop(hdr);
    const uint8_t* payload = unit + FSH_SIZE;
    if (w->is_event && w->jump_to) {
        int64_t t = (int64_t)fsh::sec(hdr) * 1000 + fsh::msec(hdr);
        if (std::llabs(t - w->jump_from) < std::llabs(t - w->jump_to)) return 0;
        if (fsh::codectype(hdr) == 1) w->jump_to = 0;
    }
    // A channel without a camera record in this file, or a unit passed for its audio only,
    // gives nothing but its audio.
    bool audio_only = (int)ch >= w->cameras || fsh::skip_video(hdr) || vl == 0;
    bool key = vop == 1 && !audio_only;
    if (!w->avi) {
        if (!(ch == 0 && key)) return 0;
        writer_open_files(w);
        if (!w->avi) return 0;
    }
    writer_camera* cam = audio_only ? nullptr : &w->cam[ch];
    if (w->is_event && cam && !cam->key_frame && !key) return 0;
    if (al && (w->cam[0].key_frame || w->cam[1].key_frame))
        AVI_write_audio_chunk(w->avi, payload + vl, al);
    if (!cam) return 0;
    if (!cam->key_frame && !key) return 0;
    if (!w->is_event) {
        if (ch != 0 && !w->front_started) return 0;
        w->front_started = 1;
        // A split that was due a whole group of pictures ago and whose last frame never came
        // (a dropped frame, an odd group length): split before this key frame instead.
        if (ch == 0 && key && cam->base_set &&
            fsh::sec(hdr) > cam->base_sec + (uint32_t)w->split_interval) {
            if (cam->due_at_key) {
                writer_close_file(w);
                writer_open_files(w);
                if (!w->avi) return 0;
                w->front_started = 1;
            } else {
                cam->due_at_key = 1;
            }
        }
    }
    cam->key_frame = 1;
    if (fsh::codectype(hdr) == 1) {
        int64_t t = (int64_t)fsh::sec(hdr) * 1000 + fsh::msec(hdr);
        int64_t diff = t - cam->last;
        if (cam->last && (diff < -1000 || diff > 2000)) {
            printf("%s:%d:: System time has been changed! timediff:%lld, old:%lld, new:%lld\n",
                   src(w), __LINE__, (long long)diff, (long long)cam->last, (long long)t);
            if (!w->is_event) {
                writer_close_file(w);
                writer_open_files(w);
            } else {
                w->open = 0;
                w->jump_from = cam->last;
                w->jump_to = t;
                writer_close_file(w);
                resize_clear_target();
                send_record_event_stop(0);
                int flags = rec_deps().event_flags();
                if (flags & 1)
                    rec_deps().gsensor_event_on((long)platform_wall_clock().tv_sec);
                else if (flags & 2)
                    rec_deps().motion_event_on((long)platform_wall_clock().tv_sec);
                else
                    w->jump_to = 0;
            }
            return 1;
        }
        cam->last = t;
        int rc, trc;
        if (ch == 0) {
            rc = AVI_write_video_frame(w->avi, payload, vl, (int)vop);
            if (!w->is_event) {
                if (rc != 0)
                    printf("%s:%d:: AVI WRITE FRAME FAIL!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!\n",
                           src(w), __LINE__);
                else
                    resize_snapshot_save(w, t);
            } else if (!w->target_for_file) {
                resize_set_target(t);
                w->target_for_file = 1;
            }
            trc = AVI_write_text_chunk(w->avi, hdr, FSH_SIZE);
        } else {
            rc = AVI_write_video2_frame(w->avi, payload, vl, (int)vop);
            trc = AVI_write_text2_chunk(w->avi, hdr, FSH_SIZE);
        }
        if ((rc != 0 || trc != 0) && card_error(AVI_last_errno())) {
            card_failed(w, AVI_last_errno());
            return 1;
        }
        if (rc == 0 && trc == 0) w->io_error = 0;
        if (rc == 0) {
            if (cam->start == 0) cam->start = t;
            cam->written = t;
            if (ch == 0 && trc == 0) trace_written(w, t);
        }
    }
    bool split = false;
    if (!cam->base_set) {
        cam->base_set = 1;
        cam->base_sec = fsh::sec(hdr);
        cam->base_usec = fsh::msec(hdr) * 1000u;
    } else if (!w->is_event) {
        split = fsh::sec(hdr) > cam->base_sec + (uint32_t)w->split_interval;
    }
    int flags = rec_deps().event_flags();
    static const struct {
        int bit;
        const char* name;
    } kinds[] = {{4, "MANUAL"}, {1, "GSENSOR"}, {2, "MOTION"}};
    for (const auto& k : kinds) {
        if ((flags & k.bit) == (w->event_bits_seen & k.bit)) continue;
        printf("%s:%d::%s ZR_EVENT_TYPE_%s : \n", src(w), __LINE__, flags & k.bit ? "NEW" : "END",
               k.name);
        w->event_bits_seen ^= k.bit;
    }
    if (split && ch == 0 && fsh::fc(hdr) + 1 == fsh::fps(hdr)) {
        writer_close_file(w);
        writer_open_files(w);
        w->front_started = 0;
        return 1;
    }
    if (ch == 0 && key) AVI_update_header(w->avi);
    return 1;
}

}  // namespace
