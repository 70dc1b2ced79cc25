// GPS receiver.
#pragma once

// Asks the GPS thread to close and reopen its port.
int gps_request_reopen(int value);
