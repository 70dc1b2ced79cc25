#include "msgq.h"

#include <sys/ipc.h>
#include <sys/msg.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "msg_codes.h"

namespace {
std::atomic<int> g_queue{-1};
std::atomic<int> g_spare_queue{-1};
}  // namespace

int msgq_init(void) {
    g_queue = msgget(MSGQ_KEY, IPC_CREAT | 0666);
    g_spare_queue = msgget(MSGQ_KEY_SPARE, IPC_CREAT | 0666);
    return 1;
}

int msgq_id(void) { return g_queue; }

long msgq_recv(msgq_msg* msg, long mtype, int nowait) {
    ssize_t n = msgrcv(g_queue, msg, MSGQ_PAYLOAD_SIZE, mtype, nowait ? IPC_NOWAIT : 0);
    if (n > 0) msg->text[MSGQ_TEXT_SIZE - 1] = '\0';
    return n;
}

int msgq_send(const msgq_msg* msg) {
    return msgsnd(g_queue, msg, MSGQ_PAYLOAD_SIZE, IPC_NOWAIT) == 0 ? 0 : -1;
}

int msgq_flush(long mtype) {
    msgq_msg scratch;
    while (msgq_recv(&scratch, mtype, 1) > 0) {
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
