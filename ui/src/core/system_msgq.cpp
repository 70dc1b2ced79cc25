/*
 * Carries messages between the UI and the recorder over System V message queues and turns received
 * codes into framework events. The receive thread blocks for records of type MSG_TYPE_UI, looks
 * the code up in one table and posts an event with that row's heading, status and optional value.
 * Senders fill a zeroed record and share one mutex-guarded send that reports a loss as 0. Quit
 * queues a close code to the thread's own receive type, so a local stop and a close from the
 * recorder end the loop by the same path, with a shutdown event posted last. The queues are set up
 * in open, which has to come before sending or receiving.
 */
#include "core/system_msgq.h"

#include <sys/msg.h>
#include <unistd.h>

#include <cstring>

#include "msg_codes.h"
#include "msgq.h"
#include "ui_log.h"

SystemMsgQ* systemMsgQ = nullptr;

namespace {

const char* const kRecorder = "KERUINPUTEVENT.RECORDER";
const char* const kPlayer = "KERUINPUTEVENT.PLAYER";
const char* const kLdws = "KERUINPUTEVENT.LDWS";

struct NoticeRow {
    int code;
    const char* logText;  // null: no log line
    const char* heading;
    const char* status;
    const char* value;  // null: none; "#": the record's value as decimal text
};

// A code without a row here is dropped by the receive loop without a log line, so a new notice
// needs a row to reach the screens. The search runs from the top, so the first of two rows with
// the same code would win.
const NoticeRow kNotices[] = {
    {MSG_UI_RECORDER_INITIALIZE, "MSG_UI_RECORDER_INITIALIZE", kRecorder, "initialize", nullptr},
    {MSG_UI_ACC_NOTEQUAL, "MSG_UI_ACC_NOTEQUAL", kRecorder, "accnotequal", nullptr},
    {MSG_UI_REC_STOP_CFM, "MSG_UI_REC_STOP_CFM", kRecorder, "stopcfm", nullptr},
    {MSG_UI_REC_RESTART_CFM, "MSG_UI_REC_RESTART_CFM", kRecorder, "startcfm", nullptr},
    {MSG_UI_SET_TVOUT_CFM, "MSG_UI_SET_TVOUT_CFM", kRecorder, "tvoutcfm", nullptr},
    {MSG_UI_SWITCH_RECMODE_RRESTART_PRE_CFM, "MSG_UI_SWITCH_RECMODE_RRESTART_PRE_CFM", kRecorder,
     "rrestartcfm", nullptr},
    {MSG_UI_SWITCH_PARK_CFM, "MSG_UI_SWITCH_PARK_CFM", kRecorder, "parking", nullptr},
    {MSG_UI_SWITCH_NOR_CFM, "MSG_UI_SWITCH_NOR_CFM", kRecorder, "drive", nullptr},
    {MSG_UI_PLAYER_SWITCH_CFM, nullptr, kPlayer, "switch", "#"},
    {MSG_UI_PLAYER_STOP, nullptr, kPlayer, "stop", nullptr},
    {MSG_UI_PLAYER_QUIT, nullptr, kPlayer, "quit", nullptr},
    {MSG_UI_PLAYER_POS, nullptr, kPlayer, "pos", "#"},
    {MSG_UI_PLAYER_FPS, nullptr, kPlayer, "fps", "#"},
    {MSG_UI_PLAYER_FRAMES, nullptr, kPlayer, "frames", "#"},
    {MSG_UI_CAPTURE_CFM, nullptr, kPlayer, "capture", nullptr},
    {MSG_UI_DISK_READONLY, "MSG_UI_DISK_READONLY", kRecorder, "readonly", nullptr},
    {MSG_UI_REC_READY, "MSG_UI_REC_READY", kRecorder, "ready", nullptr},
    {MSG_UI_REC_NOR, nullptr, kRecorder, "rec", "nor"},
    {MSG_UI_REC_NOR_END, nullptr, kRecorder, "rec", "norend"},
    {MSG_UI_REC_MOT, nullptr, kRecorder, "rec", "mot"},
    {MSG_UI_REC_MOT_END, nullptr, kRecorder, "rec", "motend"},
    {MSG_UI_REC_EVT, nullptr, kRecorder, "rec", "evt"},
    {MSG_UI_REC_EVT_END, nullptr, kRecorder, "rec", "evtend"},
    {MSG_UI_REC_CAP_END, nullptr, kRecorder, "rec", "capend"},
    {MSG_UI_LDWS_ENABLE, nullptr, kLdws, "ldenable", "#"},
    {MSG_UI_LDWS_WARNING, nullptr, kLdws, "ldwarning", "#"},
    {MSG_UI_FCW_WARNING, nullptr, kLdws, "fcwarning", "#"},
};

const NoticeRow* findNotice(int code) {
    for (const NoticeRow& r : kNotices)
        if (r.code == code) return &r;
    return nullptr;
}

}  // namespace

std::optional<NoticeEvent> noticeToEvent(int code, int value) {
    const NoticeRow* r = findNotice(code);
    if (!r) return std::nullopt;
    NoticeEvent e{r->heading, r->status, std::nullopt};
    // "#" passes the record's number on and other texts replace it: MSG_UI_PLAYER_POS with 42
    // gives status "pos" and value "42", while MSG_UI_REC_NOR gives "nor" whatever number came
    // with it. strcmp is used because comparing the pointers would not reliably compare the texts.
    if (r->value) e.value = strcmp(r->value, "#") == 0 ? std::to_string(value) : r->value;
    return e;
}

SystemMsgQ::SystemMsgQ() : MMSThread("MMSThread", 0, true) {}

int SystemMsgQ::open() {
    msgq_init();
    return 1;
}

long SystemMsgQ::recvQ(msgq_msg* record, long type, bool noWait) {
    return msgq_recv(record, type, noWait ? 1 : 0);
}

// Both sendQ forms and Quit end here. The lock covers only the queue call, and the caller's name
// and line go into the error output to show which sender lost its message.
int SystemMsgQ::send(const msgq_msg& record, const char* function, int line) {
    sendMutex.lock();
    int rc = msgq_send(&record);
    sendMutex.unlock();
    if (rc == 0) return 1;
    fprintf(stderr, "[%s:%d] msgsnd error\r\n\33[0m", function, line);
    return 0;
}

int SystemMsgQ::sendQ(long type, int code, int value) {
    // Zeroing the record first means the unused text field goes out as zeros, not as leftover
    // stack bytes.
    msgq_msg m{};
    m.mtype = type;
    m.code = code;
    m.value = value;
    return send(m, "sendQ", __LINE__);
}

int SystemMsgQ::sendQ(long type, int code, const char* text) {
    // strnlen stops at the field size, so a text without a terminator is not read past it. With 64
    // bytes, 63 characters pass and 64 are refused; a null pointer counts as empty.
    size_t n = text ? strnlen(text, MSGQ_TEXT_SIZE) : 0;
    if (n >= MSGQ_TEXT_SIZE) {
        UI_LOG(name.c_str(), "text of code %d longer than %d characters: not sent", code,
               MSGQ_TEXT_SIZE - 1);
        return 0;
    }
    msgq_msg m{};
    m.mtype = type;
    m.code = code;
    // The terminator is not copied: n is below the field size, and the zeroed record already holds
    // a zero after the text.
    if (n) memcpy(m.text, text, n);
    return send(m, "sendQ", __LINE__);
}

void SystemMsgQ::sendAlpha(uint8_t value, std::atomic<uint8_t>& cache) {
    // The exchange compares and stores in one step, so two threads bringing the same new value
    // queue it once.
    if (cache.exchange(value) == value) return;
    sendQ(MSG_TYPE_SYSTEM, MSG_UI_SET_ALPHA, value);
}

int SystemMsgQ::Quit() {
    // The loop sleeps inside a blocking receive, where setting the quit flag would not wake it; a
    // queued record does.
    msgq_msg m{};
    m.mtype = MSG_TYPE_UI;
    m.code = MSG_UI_CLOSED_DRAVIX;
    return send(m, "Quit", __LINE__);
}

int SystemMsgQ::flushQ(long type) {
    return msgq_flush(type);
}

int SystemMsgQ::removeQ() {
    // IPC_RMID destroys the queue for every process using it and wakes blocked receivers with an
    // error, which threadMain meets with its 100 ms pause.
    msgctl(msgq_id(), IPC_RMID, nullptr);
    return 1;
}

void SystemMsgQ::threadMain() {
    UI_LOG(name.c_str(), "SystemMsgQ Running");
    while (!quit) {
        msgq_msg m{};
        if (recvQ(&m, MSG_TYPE_UI, false) <= 0) {
            // A removed queue fails at once: do not spin on it.
            if (errno != EINTR && errno != ENOMSG) usleep(100 * 1000);
            continue;
        }
        // This test must come before the table lookup: the close code has no row, so the lookup
        // would discard it and the loop would go on.
        if (m.code == MSG_UI_CLOSED_DRAVIX) {
            UI_LOG(name.c_str(), "MSG_UI_CLOSED_DRAVIX");
            quit = 1;
            break;
        }
        const NoticeRow* r = findNotice(m.code);
        if (!r) continue;
        if (r->logText) UI_LOG(name.c_str(), "%s", r->logText);
        // The optional is used unchecked below because noticeToEvent searches the same table,
        // where this code was just found.
        std::optional<NoticeEvent> e = noticeToEvent(m.code, m.value);
        auto* ev = new MMSEvent(e->heading);
        ev->setData("status", e->status);
        if (e->value) ev->setData("value", *e->value);
        ev->send();
    }
    (new MMSEvent("KERUINPUTEVENT.SHUTDOWN"))->send();
}
