// Record manager: recording state and its writer threads.
#pragma once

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
