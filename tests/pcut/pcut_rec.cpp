// The recorder's storage stack alone, for the power-cut rig: the start-up repair of the card,
// then loop recording of the simulated encoder's output (in the rig: units replayed from a
// normal run) through the real frame queue, record manager, writers, AVI library and disk
// manager. Cameras, events and the UI are left out; an event is started and ended on a timer.
//
//   pcut_rec [--repair-only] [--split SECONDS] [--event START LENGTH]...
//
// Every 100 ms it prints "PCUT tick" with the wall clock and the open recordings, so whoever
// cuts the power knows what was being written, and "PCUT lag" with where the newest front frame
// stands: due and pushed by the replayed encoder, taken, written and synced by each writer.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "board_path.h"
#include "device.h"
#include "disk/disk_manager.h"
#include "encoder/encoder_data_queue.h"
#include "hal/vorel/hal_encoder.h"
#include "msgq.h"
#include "record/record_deps.h"
#include "record/record_manager.h"
#include "record/record_writer.h"
#include "system/system_config.h"
#include "vpu/vpu_encoder.h"

namespace {

std::atomic<int> g_flags{0};
std::atomic<long> g_end{0};

double wall_now() {
    timespec t;
    clock_gettime(CLOCK_REALTIME, &t);
    return (double)t.tv_sec + t.tv_nsec / 1e9;
}

// Names still open (an open recording's name has '-' before its kind).
std::string open_names() {
    std::string out;
    for (const char* folder : {"normal", "event"}) {
        const std::string dir = board_path(std::string("/mnt/SD0/") + folder);
        DIR* d = opendir(dir.c_str());
        if (!d) continue;
        while (dirent* e = readdir(d)) {
            const char* n = e->d_name;
            if (strstr(n, "-normal.avi") || strstr(n, "-event.avi") || strstr(n, "-manual.avi"))
                out += std::string(" ") + folder + "/" + n;
        }
        closedir(d);
    }
    return out;
}

// "PCUT lag" fields (ms of the wall clock): the replay's newest front frame (due, pushed), the
// most a unit was late since the last line, then per writer (n normal, e event) the newest
// front frame's time and when it was taken, written and synced, and its longest unit write.
void print_lag(double now) {
    zr::sim::UnitReplayer* r = zr::sim::board_vpu_encoder().replayer();
    const zr::sim::UnitReplayer::Pace p = r ? r->take_pace() : zr::sim::UnitReplayer::Pace{};
    printf("PCUT lag %.3f due %lld pushed %lld late_max %lld", now, (long long)p.front_due,
           (long long)p.front_pushed, (long long)p.late_max);
    const struct {
        const char* name;
        write_avi* w;
    } writers[] = {{"n", normal_writer()}, {"e", event_writer()}};
    for (const auto& k : writers) {
        if (!k.w) continue;
        writer_trace& t = k.w->trace;
        printf(" %s taken %lld %lld written %lld %lld synced %lld %lld unit_max %lld", k.name,
               (long long)t.taken.frame.load(), (long long)t.taken.at.load(),
               (long long)t.written.frame.load(), (long long)t.written.at.load(),
               (long long)t.synced.frame.load(), (long long)t.synced.at.load(),
               (long long)t.unit_max_ms.exchange(0));
    }
    printf("\n");
}

struct Event {
    double start, length;
};

}  // namespace

int main(int argc, char** argv) {
    platform_init(argv[0]);
    bool repair_only = false;
    int split = 0;
    std::vector<Event> events;
    for (int i = 1; i < argc; i++) {
        if (!strcmp(argv[i], "--repair-only")) {
            repair_only = true;
        } else if (!strcmp(argv[i], "--split") && i + 1 < argc) {
            split = atoi(argv[++i]);
        } else if (!strcmp(argv[i], "--event") && i + 2 < argc) {
            events.push_back({atof(argv[i + 1]), atof(argv[i + 2])});
            i += 2;
        } else {
            fprintf(stderr, "usage: pcut_rec [--repair-only] [--split S] [--event START LEN]...\n");
            return 2;
        }
    }
    setvbuf(stdout, nullptr, _IOLBF, 0);
    msgq_init();
    if (!SystemConfigInit()) return 1;
    cfg_set_channel_count(2);
    cfg_set_acc(1);
    const double t0 = wall_now();
    for (int kind = 1; kind <= 5; kind++) disk_recovery_folder("/mnt/SD0", kind);
    printf("PCUT repaired in %.2f s; open names:%s\n", wall_now() - t0, open_names().c_str());
    if (repair_only) {
        sync();
        return 0;
    }

    record_deps d{};
    d.audio_rate = [] { return 22050; };
    d.audio_bits = [] { return 16; };
    d.front_camera_status = [] { return 1; };
    d.change_mode = [](int) { return 1; };
    d.event_flags = [] { return g_flags.load(); };
    d.event_end_time = [] { return g_end.load(); };
    d.gsensor_event_on = [](long) {};
    d.motion_event_on = [](long) {};
    d.system_running = [] { return 1; };
    d.network_enable = [] { return 0; };
    record_set_deps(&d);
    // Both cameras are there (no rear-camera module answers in the machine).
    static const disk_hooks hooks = {[] { return time(nullptr); }, [] { return 1; },
                                     record_event_first_iframe_time};
    disk_set_hooks(&hooks);
    const data_queue_env queue_env = {record_get_system_mode, nullptr};
    data_queue_set_env(&queue_env);
    // The encoder opened as the recorder's encoder thread opens it: the pop threads then wait
    // for its output in the driver, as on the board, instead of finding nothing and pausing.
    const int fd = dev_open("/dev/vpu_enc", O_RDWR);
    if (fd < 0 || !hal_encoder_open() || !data_queue_init(0, fd, 5)) {
        fprintf(stderr, "pcut_rec: no encoder queue\n");
        return 1;
    }
    init_disk_manager();
    init_recoding();
    if (split > 0) normal_writer_set_split_interval(split);
    send_record_ready();
    const double start = wall_now();
    size_t next = 0;
    bool in_event = false;
    for (;;) {
        const double now = wall_now(), t = now - start;
        if (!in_event && next < events.size() && t >= events[next].start) {
            g_flags = 1;
            g_end = 0;
            send_record_event_start();
            in_event = true;
            printf("PCUT event start %.3f\n", now);
        } else if (in_event && t >= events[next].start + events[next].length) {
            g_end = (long)now;
            send_record_event_stop(0);
            in_event = false;
            ++next;
            printf("PCUT event stop %.3f\n", now);
        }
        printf("PCUT tick %.3f status %#x open%s\n", now, record_get_status(),
               open_names().c_str());
        print_lag(now);
        usleep(100000);
    }
}
