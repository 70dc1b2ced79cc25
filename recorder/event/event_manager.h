// Event manager: event windows from the G-sensor, motion and the manual key.
#pragma once

int init_event_manager(void);
int event_send_manual(void);
// Switches from mode `from` (SYSTEM_MODE_NORMAL or SYSTEM_MODE_PARKING) to the other one.
int event_change_system_mode(unsigned int from, int stop);
int event_manager_reset(void);
