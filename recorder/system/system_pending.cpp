// Calls into modules that are not in the tree yet. Each group only logs the call; whoever adds
// the module deletes its group here.
#include <cstdio>

#define PENDING(name) printf("[pending] %s\n", name)

// ---- hal/vorel/hal_capture
#include "hal/vorel/hal_capture.h"

int hal_capture_set_camera_frame(int dev, int src_w, int src_h, int out_w, int out_h) {
    printf("[pending] hal_capture_set_camera_frame %d %dx%d %dx%d\n", dev, src_w, src_h, out_w,
           out_h);
    return 0;
}

// ---- encoder/encoder.data_queue, encoder/encoder.video (audio capture's calls)
#include "encoder/encoder_data_queue.h"
int EncoderVideoIsFrontCapturing(void);

int data_queue_feed_audio(const void*, int length) {
    printf("[pending] data_queue_feed_audio %d\n", length);
    return 1;
}

int EncoderVideoIsFrontCapturing(void) {
    return 0;
}
