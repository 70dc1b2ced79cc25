#include "screens/camera/sensor_tuning.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "board_contract.h"
#include "core/rcam_link.h"
#include "device.h"
#include "ui_env.h"
#include "ui_log.h"

namespace {

const char* const kRio = "/dev/rio";
const char* const kFrontFile = "/mnt/SD0/HM1375.cfg";
const char* const kRearFile = "/mnt/SD0/HM0435.cfg";
const char* const kRearPort = zr::board_contract::kRearCameraPort;
constexpr int kRearBaud = 19200;

// Front image table: each setting's index selects the values of its two registers.
struct RegPair {
    uint32_t reg[2];
    uint8_t value[3][2];
};
const RegPair kFrontImage[3] = {
    {{0x0374, 0x05B0}, {{0x28, 0x07}, {0x5B, 0x0C}, {0x6A, 0x10}}},  // sharpness
    {{0x04B0, 0x04B6}, {{0x3E, 0x40}, {0x53, 0x3A}, {0x86, 0x2E}}},  // shade
    {{0x04BD, 0x04C0}, {{0xCC, 0x87}, {0x6A, 0x00}, {0x31, 0x07}}},  // brightness
};

bool skippedByFirstByte(const std::string& line) {
    return line.empty() || strchr("#; [/\t\r\n", line[0]) != nullptr;
}

std::vector<std::string> splitTokens(const std::string& line, char sep) {
    std::vector<std::string> out;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && line[i] == sep) i++;
        size_t start = i;
        while (i < line.size() && line[i] != sep) i++;
        if (i > start) out.push_back(line.substr(start, i - start));
    }
    return out;
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Leading white space, an optional 0x, then hexadecimal digits up to the first other byte.
// False when no digit begins the number. `fits32` is cleared when it needs more than 32 bits;
// `out` keeps the low 32 bits.
bool parseHex(const std::string& tok, uint32_t* out, bool* fits32) {
    size_t i = 0;
    while (i < tok.size() && isspace(static_cast<unsigned char>(tok[i]))) i++;
    // "0x" with no digit after it is the number 0, ended by the 'x'.
    if (i + 2 < tok.size() && tok[i] == '0' && (tok[i + 1] == 'x' || tok[i + 1] == 'X') &&
        hexDigit(tok[i + 2]) >= 0)
        i += 2;
    uint64_t v = 0;
    bool any = false;
    *fits32 = true;
    for (; i < tok.size() && hexDigit(tok[i]) >= 0; i++) {
        any = true;
        if (v > 0xFFFFFFFu) *fits32 = false;
        v = ((v << 4) | uint64_t(hexDigit(tok[i]))) & 0xFFFFFFFFu;
    }
    *out = uint32_t(v);
    return any;
}

// Reads the file line by line and hands each register write to `apply`; the lines that are
// not hexadecimal are logged and skipped. 1 at the end of the file, 0 when a read fails.
template <typename Apply>
int readTuningFile(FILE* in, const char* path, const TuningFormat& format, Apply apply) {
    char* buf = nullptr;
    size_t cap = 0;
    unsigned lineNo = 0;
    int result = 1;
    for (ssize_t n; (n = getline(&buf, &cap, in)) >= 0;) {
        lineNo++;
        std::string line(buf, size_t(n));
        if (!line.empty() && line.back() == '\n') line.pop_back();
        uint32_t reg = 0;
        uint8_t value = 0;
        switch (parseTuningLine(line, format, &reg, &value)) {
            case TuningLine::Skip:
                break;
            case TuningLine::Bad:
                UI_LOG("Tuning", "%s line %u: register or value not hexadecimal, skipped", path,
                       lineNo);
                break;
            case TuningLine::Write:
                apply(reg, value);
                break;
        }
    }
    if (ferror(in)) {
        printf("Reading %sError\n", path);
        result = 0;
    }
    free(buf);
    return result;
}

// Opens a tuning file (before any device, so a missing file leaves nothing open).
FILE* openTuningFile(const char* path) {
    FILE* in = fopen(uiPath(path).c_str(), "re");
    if (!in) {
        printf("\n%s Open Failure\n\n", path);
        fflush(stdout);
        return nullptr;
    }
    printf("Open Success :%s\n", path);
    return in;
}

}  // namespace

TuningLine parseTuningLine(const std::string& line, const TuningFormat& format, uint32_t* reg,
                           uint8_t* value) {
    if (skippedByFirstByte(line)) return TuningLine::Skip;
    std::vector<std::string> tok = splitTokens(line, format.separator);
    if (tok.size() < format.minTokens) return TuningLine::Skip;
    uint32_t r = 0, v = 0;
    bool regFits = true, valueFits = true;
    // A register beyond 32 bits names none; a long value still gives its low byte.
    if (!parseHex(tok[format.regToken], &r, &regFits) || !regFits ||
        !parseHex(tok[format.valueToken], &v, &valueFits))
        return TuningLine::Bad;
    *reg = r;
    *value = uint8_t(v & 0xFF);
    return TuningLine::Write;
}

int set_hm1375(int sharp, int shade, int bright) {
    const int index[3] = {sharp, shade, bright};
    for (int i : index) {
        if (i < 0 || i > 2) {
            UI_LOG("Tuning", "set_hm1375 %d %d %d: index outside 0..2, nothing written", sharp,
                   shade, bright);
            return 1;
        }
    }
    int fd = dev_open(kRio, O_WRONLY | O_CLOEXEC);
    for (int s = 0; s < 3; s++) {
        for (int k = 0; k < 2; k++) {
            RioRegWrite w{kFrontImage[s].reg[k], kFrontImage[s].value[index[s]][k]};
            if (fd >= 0) dev_write(fd, &w, sizeof w);
        }
    }
    if (fd >= 0) dev_close(fd);
    return 1;
}

namespace {

// A front register list through /dev/rio.
int tuneFront(const char* file) {
    FILE* in = openTuningFile(file);
    if (!in) return 0;
    int fd = dev_open(kRio, O_WRONLY | O_CLOEXEC);
    int result = readTuningFile(in, file, kFrontTuning, [fd](uint32_t reg, uint8_t value) {
        RioRegWrite w{reg, value};
        if (fd >= 0) dev_write(fd, &w, sizeof w);
    });
    if (fd >= 0) dev_close(fd);
    fclose(in);
    fflush(stdout);
    return result;
}

}  // namespace

int tunning_hm1375() {
    return tuneFront(kFrontFile);
}

int tunning_nt142() {
    return tuneFront("/mnt/SD0/NT142.cfg");
}

int tunning_hm0435() {
    FILE* in = openTuningFile(kRearFile);
    if (!in) return 0;
    int fd = rcamSerialOpen(kRearPort, kRearBaud);
    if (fd < 0) UI_LOG_AS("Tuning", "tunning_hm0435", "Seiral Open Error");
    int result = readTuningFile(in, kRearFile, kRearTuning, [fd](uint32_t reg, uint8_t value) {
        printf("HM0435 0x%04X 0x%02X\n", unsigned(reg), unsigned(value));
        auto frame = rcamFrame(0, uint16_t(reg & 0xFFFF), value);
        for (uint8_t b : frame) {
            if (fd >= 0) uiEnv().uart_write(fd, &b, 1);
            uiEnv().sleep_us(1);
        }
        uiEnv().sleep_ms(5);
    });
    if (fd >= 0) ::close(fd);
    fclose(in);
    fflush(stdout);
    return result;
}

void rcamInitWrite(int, int, int type) {
    const uint8_t value = type == 1 ? 0x07 : type == 2 ? 0x39 : type == 0 ? 0xAB : 0x00;
    int fd = rcamSerialOpen(kRearPort, kRearBaud);
    if (fd < 0) return;
    printf("ADDR: %04X VAL: %02X\n", 0x04C1u, unsigned(value));
    fflush(stdout);
    for (uint8_t b : rcamFrame(0, 0x04C1, value)) {
        uiEnv().uart_write(fd, &b, 1);
        uiEnv().sleep_us(10);
    }
    uiEnv().sleep_ms(10);
    ::close(fd);
}
