// The encoded-frame queue (the module's full interface joins this header when it lands).
#pragma once

// Collects two audio periods and hands them, `length` * 2 bytes, to the VPU encoder. 1, or -1
// when the encoder refused the pair.
int data_queue_feed_audio(const void* buffer, int length);
