/*
 * Posts the record manager's commands as messages of type MSG_TYPE_RECORD, with a command's one
 * argument in the spare field, where record_manager_handle reads it.
 */
#include "record/record_mailbox.h"

#include "msg_codes.h"
#include "msgq.h"

#define SRC "record/record.manager"

namespace {

// The callers pass their own __LINE__, so the logged line tells which command was sent.
int send600(int code, int spare, int line) {
    msgq_send_code(MSG_TYPE_RECORD, code, 0, spare, SRC, line);
    return 1;
}

}  // namespace

int send_record_ready(void) {
    return send600(MSG_RECORD_READY, 0, __LINE__);
}
int send_record_event_start(void) {
    return send600(MSG_RECORD_EVENT_START, 0, __LINE__);
}
int send_record_event_stop(int arg) {
    return send600(MSG_RECORD_EVENT_STOP, arg, __LINE__);
}
int send_record_change_mode(unsigned int mode) {
    return send600(MSG_RECORD_CHANGE_MODE, (int)mode, __LINE__);
}
int send_record_close(void) {
    return send600(MSG_RECORD_CLOSE, 0, __LINE__);
}
