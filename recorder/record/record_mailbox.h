// The record manager's mailbox (type 600): what the other modules send it. A module of its own,
// below the event sources that send, so that they need not link the record manager.
#pragma once

// Each returns 1; a lost send is logged.
int send_record_ready(void);
int send_record_event_start(void);
int send_record_event_stop(int arg);
int send_record_change_mode(unsigned int mode);
int send_record_close(void);
