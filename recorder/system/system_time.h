// Millisecond clock and sleep of the recorder.
#pragma once

// (seconds mod 1000) * 1000 + microseconds / 1000: wraps every 1,000,000 ms.
int get_tick_ms(void);
// now - start, corrected once for the wrap of get_tick_ms.
int get_elapsed_ms(int start, int now);
// Sleeps with select(); a signal ends it early.
void sleep_ms(int ms);
