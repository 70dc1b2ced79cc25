// The event writer: one file per event, from the pre-event seconds the event pop queue
// delivers first to the end of the flush.
#include <cstdio>

#include "record/record_writer.h"
#include "system/system_malloc.h"

#define SRC "record/record.write_avi1_event"

namespace {
write_avi* g_event;
}

int init_event_writer(void) {
    // A second call keeps the existing writer, so its lock and open file survive when the manager
    // is set up again.
    if (g_event) return 1;
    void* mem = ZRA_MALLOC(sizeof(write_avi));
    if (!mem) return 0;
    // ZRA_MALLOC yields raw memory, so placement new must run the constructors, the mutex's among
    // them, before a field is used.
    g_event = new (mem) write_avi();
    g_event->is_event = true;
    g_event->split_interval = WRITER_SPLIT_INTERVAL;
    snprintf(g_event->folder, sizeof g_event->folder, "%s/%s", "/mnt/SD0", "event");
    return 1;
}

write_avi* event_writer(void) {
    return g_event;
}

event_open_args event_writer_open_args(int, int flags) {
    return event_open_args{1, flags};
}

int event_writer_open_cb(int, int) {
    write_avi* w = g_event;
    if (!w) return 0;
    std::lock_guard<std::mutex> lk(w->lock);
    if (w->open) return 0;
    int rc = writer_open_files(w);
    w->open = 1;
    return rc;
}

int event_writer_close_cb(void) {
    write_avi* w = g_event;
    if (!w) return 0;
    std::lock_guard<std::mutex> lk(w->lock);
    printf("%s::%d %X>>MSG_CLOSE_AVI_EV\n", SRC, __LINE__, w->open);
    // Both the pop step that ends the flush and the manager's time-out can get here; whichever
    // comes second finds open cleared and leaves the file alone.
    if (!w->open) return 0;
    w->open = 0;
    writer_close_file(w);
    resize_clear_target();
    return 1;
}

int event_writer_write_cb(const uint8_t* header, const uint8_t* unit) {
    return writer_write_unit(g_event, header, unit);
}
