// The message record of queue 4753 and its send/receive functions.
#pragma once

#include <cstddef>
#include <cstdint>

// The bytes after mtype that msgsnd/msgrcv carry. On a 64-bit host `long` is 8 bytes, so
// this is not sizeof(msgq_msg) - sizeof(long) there: always use this constant.
enum { MSGQ_PAYLOAD_SIZE = 76, MSGQ_TEXT_SIZE = 64, MSGQ_ERROR_PAUSE_MS = 100 };

struct msgq_msg {
    long mtype;  // receiving thread (the kernel's type word: long on every build)
    int32_t code;
    char text[MSGQ_TEXT_SIZE];  // NUL-terminated; only MSG_UI_PLAYER_START uses it
    int32_t value;
    int32_t spare;  // argument of the record-manager messages 602, 603, 604
};

static_assert(offsetof(msgq_msg, text) - offsetof(msgq_msg, code) == 4, "text at payload 4");
static_assert(offsetof(msgq_msg, value) - offsetof(msgq_msg, code) == 68, "value at payload 68");
static_assert(offsetof(msgq_msg, spare) - offsetof(msgq_msg, code) == 72, "spare at payload 72");
static_assert(offsetof(msgq_msg, code) == sizeof(long), "payload follows mtype");
static_assert(offsetof(msgq_msg, spare) + sizeof(int32_t) - offsetof(msgq_msg, code) ==
                  MSGQ_PAYLOAD_SIZE,
              "payload is 76 bytes");

// Opens (creating) queues 4753 and 8888. Returns 1.
int msgq_init(void);
// Identifier of queue 4753 (-1 before msgq_init or when it failed).
int msgq_id(void);
// Receives one record of `mtype` into `msg`: its size (> 0) when received, 0 when a record of
// another size was taken and dropped (with a log line), -1 with errno when nothing came. A
// blocking receive that fails pauses MSGQ_ERROR_PAUSE_MS first, so no caller's loop spins.
// A received text always ends in a NUL.
long msgq_recv(msgq_msg* msg, long mtype, int nowait);
// Sends without blocking: 0 on success, -1 when the record was not queued (full queue, no queue).
int msgq_send(const msgq_msg* msg);
// Drops every waiting record of `mtype`. Returns 1.
int msgq_flush(long mtype);

// Builds and sends a record. `source` names the sender's module in the failure line
// "%s:%d::msgsnd error : \n". Return 1 when sent, 0 when lost.
int msgq_send_code(long mtype, int code, int value, int spare, const char* source, int line);
int msgq_send_text(long mtype, int code, const char* text, const char* source, int line);

// Sends a record with only its type and code; 1 when sent, 0 (after the log line) when lost.
int app_send_msg(long mtype, int code);
