// Video encoder control: stream parameters of the four camera streams, VPU encoder and
// capture start and stop.
#pragma once

#include <cstdint>

#include "hal/vorel/hal_stream.h"

// The module's stream parameter set, handed to the capture layer.
extern encoder_param_t encoder_param[ENCODER_PARAM_COUNT];

// Opens the encoder and the capture path, maps the frame queue and sets the running flag. 1;
// ends the process (status 0) when the queue cannot be mapped.
int EncoderVideoInit(void);
// The VPU encoder handle, 0 on failure.
int EncoderVideoOpen(void);
void EncoderVideoLoadParams(encoder_param_t* params);
// 1 drive, 0 parking. 0.
int EncoderVideoChangeMode(int mode);
// Camera 0 or 1. 1.
int EncoderVideoStop(int ch);
int EncoderVideoStopAll(void);
// 1 while capture device 0 streams.
int EncoderVideoIsFrontCapturing(void);
int EncoderVideoIsRunning(void);
int EncoderVideoGetFrontCameraStatus(void);
// Picture size of a resolution code (0-6). 1, or 0 (sizes unchanged) for any other code.
int EncoderVideoGetResolution(int code, int pal, uint16_t* width, uint16_t* height);
// Bitrate for a resolution code and quality 0-2; 0 outside the table.
int EncoderVideoBitrate(int code, int quality);

// The motion detector's start, linked in from the event module above (SystemLinkModules):
// EncoderVideoInit starts it once the cameras capture.
void encoder_video_set_motion_start(int (*start)(void));
// How the module pauses between the steps of a mode change (tests shorten it).
void encoder_video_set_sleep(void (*sleep_fn)(int ms));
