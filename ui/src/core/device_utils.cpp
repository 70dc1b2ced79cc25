/*
 * Wraps the board's device nodes, ioctls and display timers in small functions. A refresh goes
 * through lcdRefresh, which picks between the multiplexer device and the framebuffer, while the
 * time-out tick waits for a running dispatch before it sends its event. Plain nodes are read with
 * sysfsRead and written through the shell or directly, and some writers read the node back to
 * confirm. The voltage functions share one table built at first use. Atomics and two try-locked
 * mutexes guard the state shared between threads.
 */
#include "core/device_utils.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "board_contract.h"
#include "device.h"
#include "fat_region_abi.h"
#include "mms.h"
#include "ui_env.h"
#include "ui_log.h"

namespace bc = zr::board_contract;

namespace {

constexpr unsigned long kFatSetupRegions = 0x80017215UL;
// The multiplexer's automatic refresh requests.
constexpr unsigned long kMuxAutoRefreshOn = 0xA02, kMuxAutoRefreshOff = 0xA01;

std::atomic<bool> lcdRefreshEnabled{true};
// Zero or below means not open; a failed open stores -1, and lcdRefresh tries again on a later
// call while the refresh node reads 0.
std::atomic<int> fbRefreshFd{0};
MMSMutex lcdRefreshMutex(MMSMUTEX_ERRORCHECK);
std::atomic<bool> dispatching{false};
std::atomic<pthread_t> dispatchThread{};  // the thread that set `dispatching`
MMSMutex displayTimeoutMutex(MMSMUTEX_ERRORCHECK);

// Made at first use: a timer's thread must not start before main.
MMSTimer& displayTimer() {
    static MMSTimer* t = new MMSTimer(false);
    return *t;
}
MMSTimer& lcdRefreshTimer() {
    static MMSTimer* t = new MMSTimer(false);
    return *t;
}

// The refresh node as hexadecimal; 1 (the driver refreshes itself) when it cannot be read.
long refreshNodeValue() {
    char buf[8];
    if (sysfsRead(bc::kLcdRefresh, buf, sizeof buf) != 0) return 1;
    return strtol(buf, nullptr, 16);
}

// Voltage table: shown value and threshold of each row.
struct VoltRow {
    double shown, threshold;
};

// Builds the 201 rows once; the initialisation of a local static is thread-safe. Shown values rise
// by 0.1 from 10.1 in row 0 to 30.0 in row 199, and row 200 repeats 30.0. Thresholds come from low
// for rows 0 to 49, from the bands for 50 to 189 and from high for 190 to 200, so a changed band
// must still leave no gap.
const VoltRow* voltTable() {
    static VoltRow rows[201];
    static bool made = [] {
        static const double low[50] = {
            10.48, 10.60, 10.68, 10.73, 10.83, 10.90, 10.98, 11.08, 11.13, 11.23,
            11.33, 11.50, 11.55, 11.65, 11.75, 11.90, 12.05, 12.13, 12.20, 12.33,
            12.50, 12.60, 12.65, 12.71, 12.80, 12.90, 13.00, 13.05, 13.15, 13.25,
            13.35, 13.45, 13.53, 13.65, 13.75, 13.83, 13.95, 14.03, 14.15, 14.25,
            14.35, 14.45, 14.55, 14.65, 14.75, 14.85, 14.95, 15.05, 15.15, 15.25};
        static const double high[11] = {30.00, 30.00, 30.20, 30.10, 30.10, 30.00,
                                        30.00, 30.00, 30.00, 30.00, 30.00};
        struct Band {
            int first, last;
            int offsetHundredths;
        };
        static const Band bands[] = {{50, 62, 20},   {63, 95, 30},   {96, 139, 40}, {140, 155, 50},
                                     {156, 173, 60}, {174, 182, 70}, {183, 189, 80}};
        for (int i = 0; i <= 200; i++) {
            // Whole tenths, so each value is the nearest double of its decimal.
            int tenths = i < 200 ? 101 + i : 300;
            rows[i].shown = tenths / 10.0;
            if (i < 50) rows[i].threshold = low[i];
            if (i >= 190) rows[i].threshold = high[i - 190];
        }
        // Band rows add an offset to the shown value, in hundredths: row 50 shows 15.1 and gets
        // (1510 + 20) / 100 = 15.30.
        for (const Band& b : bands)
            for (int i = b.first; i <= b.last; i++)
                rows[i].threshold = (((101 + i) * 10) + b.offsetHundredths) / 100.0;
        return true;
    }();
    (void)made;
    return rows;
}

}  // namespace

int echoToNode(const std::string& value, const std::string& node) {
    return uiEnv().run_shell(uiPath("/bin/echo") + " " + value + " > " + uiPath(node));
}

int echoToNode(int value, const std::string& node) {
    return echoToNode(std::to_string(value), node);
}

int sysfsRead(const char* path, char* buffer, size_t size) {
    std::string p = uiPath(path);
    int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        printf("Error opening %s: %s\n", path, strerror(errno));
        return -1;
    }
    // One byte is kept back for the terminator, so a buffer of 8 takes at most 7 characters. With
    // size 0 nothing is read or terminated.
    ssize_t n = ::read(fd, buffer, size ? size - 1 : 0);
    // Saved before close, which may overwrite errno.
    int e = errno;
    ::close(fd);
    if (n < 0) {
        printf("Error writing to %s: %s\n", path, strerror(e));
        return -1;
    }
    if (size) buffer[n] = 0;
    return 0;
}

// Opens the multiplexer device on demand, then sends the refresh by whichever path is available.
// When the device is not open and the node reads other than 0, nothing is sent.
void lcdRefresh() {
    // An overlapping call is dropped, not queued, so a timer tick never waits behind another
    // refresh.
    if (lcdRefreshMutex.trylock() != 0) return;
    // Once the device is open the node is no longer read here. This happens before the gate is
    // tested, so the device can be opened even while refreshing is switched off.
    if (fbRefreshFd <= 0 && refreshNodeValue() == 0) {
        int fd = dev_open("/dev/fbrefresh", O_WRONLY);
        fbRefreshFd = fd > 0 ? fd : -1;
    }
    if (fbRefreshFd > 0 && lcdRefreshEnabled) {
        char one = 0;
        dev_write(fbRefreshFd, &one, 1);
    } else if (lcdRefreshEnabled && refreshNodeValue() == 0) {
        if (mmsfb && mmsfb->getFBDev()) mmsfb->getFBDev()->refresh();
    }
    lcdRefreshMutex.unlock();
}

void setLcdRefreshEnable(bool on) {
    lcdRefreshEnabled = on;
}

bool isLcdRefreshEnabled() {
    return lcdRefreshEnabled;
}

void lcdAutoRefresh(bool on) {
    // This function does not open the device itself; an earlier lcdRefresh must have done so.
    if (fbRefreshFd <= 0) {
        UI_LOG("DeviceUtils", "FAILURE");
        return;
    }
    dev_ioctl(fbRefreshFd, on ? kMuxAutoRefreshOn : kMuxAutoRefreshOff, nullptr);
}

void displayTimeOut() {
    // The lock is held through the wait below, so further ticks during a long dispatch fail here
    // and one event results instead of a pile.
    if (displayTimeoutMutex.trylock() != 0) return;
    // Called from a screen inside a dispatch (the event thread), the wait would never end:
    // the event is queued, so it goes out after that dispatch anyway.
    while (dispatching && !pthread_equal(dispatchThread.load(), pthread_self()))
        uiEnv().sleep_ms(50);
    auto* ev = new MMSEvent("KERUINPUTEVENT.TIMEOUT");  // the queue owns and deletes it
    ev->setData("TIMEOUT", "DISPLAY");
    ev->send();
    displayTimeoutMutex.unlock();
}

void setDispatching(bool flag) {
    // The thread is stored before the flag, so a reader that sees the flag set by this call also
    // finds the matching thread in displayTimeOut. The other order could make the dispatching
    // thread wait for itself.
    if (flag) dispatchThread = pthread_self();
    dispatching = flag;
}

void displayTimerStart(int seconds) {
    // Stopping first makes the new period count from now, even when the timer was already running.
    displayTimer().stop();
    displayTimer().start(static_cast<unsigned>(seconds) * 1000u);
}

void displayTimerStop() {
    displayTimer().stop();
}

void lcdRefreshTimerStart(unsigned int ms) {
    lcdRefreshTimer().stop();
    lcdRefreshTimer().start(ms);
}

void lcdRefreshTimerStop() {
    lcdRefreshTimer().stop();
}

void connectDisplayTimer() {
    displayTimer().timeOut.connect(sigc::ptr_fun(&displayTimeOut));
}

void connectLcdRefreshTimer() {
    lcdRefreshTimer().timeOut.connect(sigc::ptr_fun(&lcdRefresh));
}

double voltTableThreshold(int index) {
    return index >= 0 && index <= 200 ? voltTable()[index].threshold : 0.0;
}

double voltTableValue(int index) {
    return index >= 0 && index <= 200 ? voltTable()[index].shown : 0.0;
}

double voltShownFor(double measured) {
    for (int n = 0; n <= 200; n++)
        if (voltTable()[n].threshold >= measured) return voltTable()[n == 0 ? 0 : n - 1].shown;
    return voltTable()[200].shown;
}

int setupFatRegions() {
    int fd = dev_open("/mnt/SD0", O_RDONLY);
    if (fd < 0) return fd;
    dev_ioctl(fd, kFatSetupRegions, nullptr);
    dev_close(fd);
    return 0;
}

bool readFatRegions(fat_region_block* block) {
    // Cleared before the open, so the caller gets zeros, not stack contents, when the card cannot
    // be opened.
    memset(block, 0, sizeof *block);
    int fd = dev_open("/mnt/SD0", O_RDONLY);
    if (fd < 0) return false;
    int r = dev_ioctl(fd, FAT_GET_REGION_INFO, block);
    dev_close(fd);
    return r >= 0;
}

// An empty region also gives 0, so the result alone does not tell it from a failure.
int queryKeepRegionSize() {
    fat_region_block block;
    if (!readFatRegions(&block)) return 0;
    const fat_region& k = block.region[FAT_REGION_KEP];
    return static_cast<int>(k.end - k.start);
}

// Makes up to ten attempts: writes 2, reads the node back as hexadecimal and stops when it is 1.
// Otherwise it writes 4 and pauses 10 ms before the next try. An unreadable node leaves -1, which
// counts as a failed attempt.
void initFrontCamera() {
    const char* const node = bc::kFrontSensorWrite;
    for (int loop = 0; loop < 10; loop++) {
        echoToNode("2", node);
        char buf[16];
        long v = -1;
        if (sysfsRead(node, buf, sizeof buf) == 0) v = strtol(buf, nullptr, 16);
        if (v == 1) {
            printf("SET SUCCESS loop:%d\n", loop);
            return;
        }
        UI_LOG("DeviceUtils", "SET FAIL: SYS_FHM1375 GET : 0x%lX", static_cast<unsigned long>(v));
        echoToNode("4", node);
        uiEnv().sleep_ms(10);
    }
}

void frontCameraPowerDown(int keep) {
    if (keep == 0) echoToNode("2", bc::kFrontSensorPowerdown);
}

void rearCamerasetBrightness(int bright, int shade, int sharp) {
    static const unsigned char brightTab[3] = {0xD1, 0xE1, 0xF1};
    static const unsigned char shadeTab[3] = {0x35, 0x40, 0x52};
    static const unsigned char sharpTab[3] = {0x11, 0x19, 0x1C};
    // The indexes come from the settings file: out of range is refused, not read past the end.
    if (bright < 0 || bright > 2 || shade < 0 || shade > 2 || sharp < 0 || sharp > 2) return;
    // Straight to the driver's node, one register a write (never through a shell); without a
    // sensor the writes fail, which the caller cannot mend.
    const std::string reg = uiPath(bc::kRearSensorReg);
    char lines[4][16];
    // Indexes 1, 1, 1 give "0x10 E1", "0x11 40" and "0x12 19"; the fourth line is the same for all
    // settings.
    snprintf(lines[0], sizeof lines[0], "0x10 %X\n", brightTab[bright]);
    snprintf(lines[1], sizeof lines[1], "0x11 %X\n", shadeTab[shade]);
    snprintf(lines[2], sizeof lines[2], "0x12 %X\n", sharpTab[sharp]);
    snprintf(lines[3], sizeof lines[3], "0x25 0x20\n");
    for (const char* v : lines) {
        size_t n = strlen(v);
        // Opened anew for each register, so a failed open or write costs only that register.
        int fd = ::open(reg.c_str(), O_WRONLY | O_TRUNC | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        ssize_t written = ::write(fd, v, n);  // a sensor that does not answer fails it
        (void)written;
        ::close(fd);
    }
}

int rearCameraApplyBrightness(int bright, int shade, int sharp) {
    // A file of this name on the card leaves the sensor's registers untouched, and the caller
    // learns it from the 0.
    if (file_exist("/mnt/SD0/HM0435.cfg")) return 0;
    uiEnv().run_shell(uiPath("/bin/cat") + " " + uiPath(bc::kRearCameraEnable));
    rearCamerasetBrightness(bright, shade, sharp);
    return 1;
}

int writeRegisterNode(const char* node, unsigned reg, unsigned value) {
    int fd = ::open(uiPath(node).c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        fputs("Failed to open gpio value for writing!\n", stderr);
        return 0;
    }
    char text[24];
    int n = snprintf(text, sizeof text, "%X %X", reg, value);
    // A short write counts as a failure too. The longest text is 17 characters, so it fits the
    // buffer.
    bool ok = ::write(fd, text, size_t(n)) == n;
    ::close(fd);
    if (!ok) {
        fputs("Failed to write value!\n", stderr);
        return 0;
    }
    return 1;
}

// The value goes out in hexadecimal but is compared as decimal: for 16 the text written ends in
// "10" and the node must read back "16". The write's own result is not used, as the read-back
// decides. The calling thread can be blocked for 25 seconds.
int kt5181_zoom_write_confirm(const char* node, unsigned reg, unsigned value) {
    for (int i = 0; i < 5; i++) {
        writeRegisterNode(node, reg, value);
        uiEnv().sleep_ms(5000);
        char buf[16];
        if (sysfsRead(node, buf, sizeof buf) == 0 && atoi(buf) == static_cast<int>(value)) {
            UI_LOG("DeviceUtils", "Zoom Write OK");
            return 1;
        }
    }
    UI_LOG("DeviceUtils", "Zoom Write Error");
    return 0;
}

namespace {
// A node that cannot be read counts as not detected.
int nodeIsOne(const char* path) {
    char buf[8];
    if (sysfsRead(path, buf, sizeof buf) != 0) return 0;
    return atoi(buf) == 1 ? 1 : 0;
}
}  // namespace

int isRearCameraDetected() {
    return nodeIsOne(bc::kRearCameraCheck);
}

int isGpsDetected() {
    return nodeIsOne(bc::kGpsDetect);
}

int isNaviDetected() {
    return nodeIsOne(bc::kNaviDetect);
}
