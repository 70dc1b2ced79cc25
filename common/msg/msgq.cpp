#include "msgq.h"

#include <sys/ipc.h>
#include <sys/msg.h>

#include <time.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "msg_codes.h"

namespace {
std::atomic<int> g_queue{-1};
std::atomic<int> g_spare_queue{-1};

// The kernel's queue orders a record's sender before its receiver; ThreadSanitizer does not
// see that, so the TSan build tells it, per record type.
#if defined(__SANITIZE_THREAD__)
extern "C" void __tsan_acquire(void* addr);
extern "C" void __tsan_release(void* addr);
char g_order[64];
void order_sent(long mtype) {
    __tsan_release(&g_order[mtype & 63]);
}
void order_received(long mtype) {
    __tsan_acquire(&g_order[mtype & 63]);
}
#else
void order_sent(long) {}
void order_received(long) {}
#endif
}  // namespace

int msgq_init(void) {
    g_queue = msgget(MSGQ_KEY, IPC_CREAT | 0666);
    g_spare_queue = msgget(MSGQ_KEY_SPARE, IPC_CREAT | 0666);
    return 1;
}

int msgq_id(void) {
    return g_queue;
}

long msgq_recv(msgq_msg* msg, long mtype, int nowait) {
    // One byte more than a record, and MSG_NOERROR: a longer record (any local program may
    // send one) is taken off the queue and shows as 77 bytes, instead of failing with E2BIG
    // and staying first in line for ever.
    struct {
        long mtype;
        char payload[MSGQ_PAYLOAD_SIZE + 1];
    } raw;
    ssize_t n =
        msgrcv(g_queue, &raw, sizeof raw.payload, mtype, (nowait ? IPC_NOWAIT : 0) | MSG_NOERROR);
    if (n < 0) {
        int err = errno;
        // A blocking receive that fails at once (no queue, queue removed) must not spin its
        // caller's loop.
        if (!nowait && err != EINTR) {
            struct timespec pause = {0, MSGQ_ERROR_PAUSE_MS * 1000000L};
            nanosleep(&pause, nullptr);
        }
        errno = err;
        return -1;
    }
    if (n != MSGQ_PAYLOAD_SIZE) {
        printf("[msg/msgq:%d] dropped a record of type %ld: %s than the %d bytes of a record\n",
               __LINE__, raw.mtype, n > MSGQ_PAYLOAD_SIZE ? "longer" : "shorter",
               MSGQ_PAYLOAD_SIZE);
        fflush(stdout);
        errno = EBADMSG;
        return 0;
    }
    order_received(raw.mtype);
    msg->mtype = raw.mtype;
    memcpy(reinterpret_cast<char*>(msg) + offsetof(msgq_msg, code), raw.payload, MSGQ_PAYLOAD_SIZE);
    msg->text[MSGQ_TEXT_SIZE - 1] = '\0';
    return n;
}

int msgq_send(const msgq_msg* msg) {
    order_sent(msg->mtype);
    return msgsnd(g_queue, msg, MSGQ_PAYLOAD_SIZE, IPC_NOWAIT) == 0 ? 0 : -1;
}

int msgq_flush(long mtype) {
    msgq_msg scratch;
    while (msgq_recv(&scratch, mtype, 1) >= 0) {  // 0: a foreign record, dropped
    }
    return 1;
}

int msgq_send_code(long mtype, int code, int value, int spare, const char* source, int line) {
    msgq_msg m;
    memset(&m, 0, sizeof m);
    m.mtype = mtype;
    m.code = code;
    m.value = value;
    m.spare = spare;
    if (msgq_send(&m) != 0) {
        fprintf(stderr, "%s:%d::msgsnd error : \n", source, line);
        return 0;
    }
    return 1;
}

int msgq_send_text(long mtype, int code, const char* text, const char* source, int line) {
    msgq_msg m;
    memset(&m, 0, sizeof m);
    m.mtype = mtype;
    m.code = code;
    if (text) snprintf(m.text, sizeof m.text, "%s", text);
    if (msgq_send(&m) != 0) {
        fprintf(stderr, "%s:%d::msgsnd error : \n", source, line);
        return 0;
    }
    return 1;
}

int app_send_msg(long mtype, int code) {
    return msgq_send_code(mtype, code, 0, 0, "system/system.app", __LINE__);
}
