// Device utilities of dashui: the LCD refresh path and the display time-out, the battery
// voltage table, lane-image coordinates, the card's FAT regions, the camera sensors' nodes and
// the report driver's presence nodes. (The speaker volume is setSpeakerVolume, audio_play.h.)
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>

// Pushes one LCD refresh unless another is running or refreshing is switched off. When the
// LCD driver's refresh node reads 0 the multiplexer's /dev/fbrefresh is preferred (opened
// once), else the framebuffer's own refresh request. Never blocks.
void lcdRefresh();
// The gate of lcdRefresh (initially on); screens close it around multi-step changes.
void setLcdRefreshEnable(bool on);
bool isLcdRefreshEnabled();
// The multiplexer's automatic refresh on or off; logs "FAILURE" without the device.
void lcdAutoRefresh(bool on);

// The display time-out: posts "KERUINPUTEVENT.TIMEOUT" with TIMEOUT=DISPLAY, after a running
// dispatch ended; a tick while another is posted is dropped.
void displayTimeOut();
void setDispatching(bool flag);
void displayTimerStart(int seconds);
void displayTimerStop();
void lcdRefreshTimerStart(unsigned int ms);
void lcdRefreshTimerStop();
void connectDisplayTimer();
void connectLcdRefreshTimer();

// Battery voltage table, rows 0..200.
double voltTableThreshold(int index);
double voltTableValue(int index);
// The shown voltage of a measured one (10.1..30.0 V; outside that range the row's ends).
double voltShownFor(double measured);

// Lane-detection image (half the screen's size) and screen coordinates. The lane finder's
// record is outside input: a coordinate is held within +-2^20 first, so the doubling (and a
// few pixels added to it) never overflows.
constexpr int kLdwsCoordLimit = 1 << 20;
inline int ldwsToScreenX(int x) {
    return std::clamp(x, -kLdwsCoordLimit, kLdwsCoordLimit) * 2;
}
inline int ldwsToScreenY(int y) {
    return std::clamp(y, -kLdwsCoordLimit, kLdwsCoordLimit) * 2;
}
inline int screenToLdwsX(int x) {
    return x >> 1;
}
inline int screenToLdwsY(int y) {
    return y >> 1;
}

// FAT driver regions of /mnt/SD0.
int setupFatRegions();
// End minus start of the keep region in clusters; 0 on failure.
int queryKeepRegionSize();
// The storage-region block of /mnt/SD0 (fat_region_abi.h); false when the card does not answer.
bool readFatRegions(struct fat_region_block* block);

// Camera sensors' i2c nodes.
void initFrontCamera();
void frontCameraPowerDown(int keep);
void rearCamerasetBrightness(int bright, int shade, int sharp);
int rearCameraApplyBrightness(int bright, int shade, int sharp);
int isRearCameraDetected();
// Writes "%X %X" (register, value) into a node (board path): 1, or 0 after "Failed to open
// gpio value for writing!" or "Failed to write value!" on the error stream.
int writeRegisterNode(const char* node, unsigned reg, unsigned value);
// Up to five writes, each read back after 5 s as a decimal number: 1 after "Zoom Write OK",
// 0 after "Zoom Write Error".
int kt5181_zoom_write_confirm(const char* node, unsigned reg, unsigned value);
// Report driver's presence nodes.
int isGpsDetected();
int isNaviDetected();

// Runs "/bin/echo VALUE > NODE" (node: board path) through the shell: only our own numbers
// and letters may be pasted. The shell's status.
int echoToNode(const std::string& value, const std::string& node);
// The same for a number of our own.
int echoToNode(int value, const std::string& node);

// Reads at most size - 1 bytes of a node (board path) and terminates; 0 or -1.
int sysfsRead(const char* path, char* buffer, size_t size);
