// Capture and display control over the SoC's capture, framebuffer, overlay, composite and
// multiplexer drivers.
#pragma once

// Sets the source and output frame of capture device `dev`. 0; ends the process when the
// device cannot be opened.
int hal_capture_set_camera_frame(int dev, int src_w, int src_h, int out_w, int out_h);
