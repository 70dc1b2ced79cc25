// Record manager: recording state and its writer threads.
#pragma once

#include <cstdint>

struct msgq_msg;

// Status bits (the mode bits are SYSTEM_MODE_NORMAL and SYSTEM_MODE_PARKING).
enum : unsigned int {
    RECORD_STATUS_NORMAL = 0x1,
    RECORD_STATUS_EVENT = 0x2,
    RECORD_STATUS_FLUSHING = 0x10,
};

int init_recoding(void);
// Status without the mode bits (0x1 normal, 0x2 event, 0x10 event flushing); 0 without a
// record manager.
unsigned int record_get_status(void);
// SYSTEM_MODE_NORMAL or SYSTEM_MODE_PARKING bits of the status.
unsigned int record_get_system_mode(void);
void record_set_suspend(int flag);
int record_get_suspend(void);
// Status from the ACC word of the settings record.
void reset_system_mode(void);
int record_is_active(void);
int record_is_event_on(void);
// Audio recording on or off (type 500 to the audio recorder). Returns on.
int record_set_voice(int on);
// Printer of a frame stream header ("FSH" when label is null).
void dump_fsh(const uint8_t* header, const char* label);
// `sec` of the first key frame waiting in the event writer's pop queue; 0 when none.
uint32_t record_event_first_iframe_time(void);

// Senders on type 600.
#include "record/record_mailbox.h"

// --- Pieces of the threads, and test seams.
// Builds the record manager and the writers; with `threads` false no thread is started (tests
// drive the message handler and the pop steps themselves). 1 or 0.
int record_manager_create(bool threads);
void record_manager_handle(const msgq_msg* msg);
int recording_normal_step(void);
int recording_pop_event(void);
int recording_pop_net(void);
// Channel filter of the pop steps on a header copy: whether the unit is wanted; with `renumber`
// the copy's channel of a sub-stream unit becomes its camera's.
bool record_channel_wanted(uint8_t* header, int substream, int channels, bool renumber);
// Longest wait for an event file's flush before the record manager closes it itself.
void record_set_flush_timeout_ms(int ms);
// Raw status word with the mode bits (tests).
unsigned int record_get_raw_status(void);
void record_set_raw_status(unsigned int status);
