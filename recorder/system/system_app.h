// The recorder's start-up settings handshake with the UI and its command loop AppStart.
#pragma once

#include "msgq.h"

// Colour-key triples of the command loop.
enum { COLORKEY_ON_R = 255, COLORKEY_ON_G = 0, COLORKEY_ON_B = 255 };
enum { COLORKEY_OFF_R = 86, COLORKEY_OFF_G = 87, COLORKEY_OFF_B = 87 };

// Handshake: defaults, code 2000 to the UI, then the UI's start-up settings until its code
// 2000. A UI that never sends 2000 is waited for at most the handshake time-out; the recorder
// then goes on with what it has.
void SystemWaitingCfgComplete(void);
void system_set_handshake_timeout_ms(int ms);

// Command loop on the main thread; never returns (commands 201 and 202 end the process).
[[noreturn]] void AppStart(void);
// One command of the loop (AppStart's body; tests call it directly).
void app_handle_command(const msgq_msg* msg);
// The next command for the loop: a kept one first, else one from the queue (waiting for it
// when `wait`). false when none.
bool app_next_command(msgq_msg* m, bool wait);
// Takes any waiting type-200 command: 201 and 202 are carried out at once (they end the
// process), the others are kept in order for the loop. Long waits call it.
void app_poll_urgent(void);

void SET_SYSTEM_ACC(int acc);
void SystemSetChannelCount(int force, int parking);

void capture_stop(void);
void capture_stop_for_mode(void);
void normal_capture_start(void);
void capture_restart(void);
void parking_onechannel_capture_start(int parking);
void recording_stop(void);
void recording_start(void);
