// The settings record in sysenv.cfg and the tiny-storage record on the NAND, on a simulated
// board root.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <limits>

#include <gtest/gtest.h>

#include "base/base_ctrl.h"
#include "base/sysinfo.h"
#include "board_fixture.h"
#include "ui_env.h"

using zr::testing::read_file;
using zr::testing::write_file;

namespace {

// The helpers below build their paths from this root, so a test must set it before calling them.
std::string g_root;

std::string sysenvFile() {
    return g_root + SYSINFO_PATH;
}

// Builds the bytes writeSysInfo would store, magic first, then drops `cut` bytes from the end: a
// cut of 1 gives 235 bytes.
std::string fileOf(const SysInfo& s, size_t cut = 0, uint32_t magic = SYSINFO_MAGIC) {
    std::string f(reinterpret_cast<const char*>(&magic), 4);
    f.append(reinterpret_cast<const char*>(&s), sizeof s);
    return f.substr(0, f.size() - cut);
}

// A wrong size is reported but does not end the test; a file that is too short gives an all-zero
// record, whose motion of 0 differs from the default 3.
SysInfo fileRecord() {
    std::string f = read_file(sysenvFile());
    SysInfo s{};
    EXPECT_EQ(f.size(), 236u);
    if (f.size() >= 4 + sizeof s) memcpy(&s, f.data() + 4, sizeof s);  // never past a short file
    return s;
}

std::string nandBlock() {
    return read_file(g_root + TINY_DEVICE).substr(TINY_STORAGE_OFFSET, 1024);
}

// Goes through the working file because nandBlockWrite takes its data from there. The file is
// removed afterwards, so a later load cannot find the block in it instead of on the NAND. A failed
// ASSERT leaves only this helper, not the calling test.
void putNandBlock(const TinyStorage& t) {
    write_file(g_root + TINY_WORK_FILE, std::string(reinterpret_cast<const char*>(&t), sizeof t));
    ASSERT_TRUE(nandBlockWrite(TINY_WORK_FILE, TINY_STORAGE_OFFSET));
    unlink((g_root + TINY_WORK_FILE).c_str());
}

class Records : public ::testing::Test {
  protected:
    // Each test gets its root made anew, with the Configs folder but no sysenv.cfg in it.
    void SetUp() override {
        g_root = zr::testing::make_board_root("records");
        mkdir((g_root + SYSINFO_DIR).c_str(), 0755);
    }
};

}  // namespace

// motion tells the records apart: 5 comes from the file, 3 from the defaults. A byte missing
// refuses the whole record, while a byte too many is ignored.
TEST_F(Records, SysenvLoadsOnlyAWholeRecordWithItsTag) {
    SysInfo mine = sysInfoDefaults();
    mine.motion = 5;
    SysInfo badTag = mine;
    // The magic stays right here, so only the check of the third tag word can refuse this file.
    badTag.versionTag[2] = 49;
    struct Case {
        const char* what;
        std::string file;
        int loaded;
    } cases[] = {
        {"236 bytes", fileOf(mine), 1},
        {"235 bytes", fileOf(mine, 1), 0},
        {"237 bytes: the record, then a byte more", fileOf(mine) + "x", 1},
        {"66, 49, 49", fileOf(badTag), 0},
        {"wrong magic", fileOf(mine, 0, 0x3DA9F15F), 0},
        {"empty", "", 0},
    };
    // The live record is reset for each case; otherwise the 5 loaded by an earlier case would
    // still be there when a file is refused, and would also be written out as the new file.
    for (const Case& c : cases) {
        *getSysInfoRecord() = sysInfoDefaults();
        write_file(sysenvFile(), c.file);
        EXPECT_EQ(BaseCtrl::loadSysInfo(), c.loaded) << c.what;
        EXPECT_EQ(getSysInfoRecord()->motion, c.loaded ? 5 : 3) << c.what;
        // A file that does not load is replaced by the defaults.
        if (c.loaded)
            EXPECT_EQ(read_file(sysenvFile()), c.file) << c.what << ": a loaded file is kept";
        else
            EXPECT_EQ(fileRecord().motion, 3) << c.what;
    }
}

// A bad field is repaired on its own and the record still loads. The rows where both numbers agree
// (lcd_boot 4, speaker 0, rTireXPoint 400) sit on the edge of their range and must be kept: 400
// stays, while 401 for lTireXPoint becomes 100.
TEST_F(Records, FieldsOutOfRangeTakeTheirDefaultsAtLoad) {
    struct Case {
        int32_t SysInfo::*field;
        int32_t bad, want;
    } cases[] = {
        {&SysInfo::speaker, 9, 2},           {&SysInfo::voltage, 5, 3},
        {&SysInfo::lcd_temperature, 3, 1},   {&SysInfo::sys_temperature, -1, 1},
        {&SysInfo::lcd_off, 4, 1},           {&SysInfo::time, 0x7fffffff, 1},
        {&SysInfo::mmc_ratio, 6, 4},         {&SysInfo::lTireXPoint, 401, 100},
        {&SysInfo::TopHLineYPoint, -5, 136}, {&SysInfo::lOffset, 11, 5},
        {&SysInfo::drive_sensitive, 6, 2},   {&SysInfo::lcd_boot, 4, 4},
        {&SysInfo::speaker, 0, 0},           {&SysInfo::rTireXPoint, 400, 400},
    };
    for (const Case& c : cases) {
        SysInfo s = sysInfoDefaults();
        s.*c.field = c.bad;
        write_file(sysenvFile(), fileOf(s));
        ASSERT_EQ(BaseCtrl::readSysInfo(), 1);
        EXPECT_EQ(getSysInfoRecord()->*c.field, c.want) << "value " << c.bad;
    }
}

TEST_F(Records, EverySettingWordOutsideItsRangeLoadsAsItsDefault) {
    // Words 0-4 are the tag and the UI version, 33-34 the microcontroller's version, 43 and 45
    // unused: no range. Every other word is an index or a coordinate.
    const SysInfo def = sysInfoDefaults();
    // The doubles start at byte 184, so the record has 184 / 4 = 46 words before them. Words 5 to
    // 45 less the four skipped leave 37, one for each row of kRanges; a row removed there makes
    // its word fail here.
    for (int word = 5; word < 46; word++) {
        if (word == 33 || word == 34 || word == 43 || word == 45) continue;
        // Every range starts at 0 and ends far below 0x7fffffff, so these two values miss each of
        // them, one on either side.
        for (int32_t bad : {-1, 0x7fffffff}) {
            SysInfo s = def;
            reinterpret_cast<int32_t*>(&s)[word] = bad;
            write_file(sysenvFile(), fileOf(s));
            ASSERT_EQ(BaseCtrl::readSysInfo(), 1);
            // Comparing the whole record also shows that the repair touched no neighbouring field.
            EXPECT_EQ(memcmp(getSysInfoRecord(), &def, sizeof def), 0)
                << "word " << word << " = " << bad;
        }
    }
}

// The mapping is usable when a*e - b*d is not near zero. The second case gives 0.5*1 - 0*0.25 =
// 0.5 and passes; the last gives 2*2 - 4*1 = 0 and fails. INFINITY stands in f, which the
// determinant does not use, so only the finiteness check catches it.
TEST_F(Records, TouchCoefficientsApplyOnlyWhenUsable) {
    double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        double coef[6];
        bool usable;
    } cases[] = {
        {{1, 0, 0, 0, 1, 0}, true},    {{0.5, 0, 10, 0.25, 1, -20}, true},
        {{1, 1, 1, 1, 1, 1}, false},  // the compiled-in coefficients: singular
        {{nan, 0, 0, 0, 1, 0}, false}, {{1, 0, 0, 0, 1, INFINITY}, false},
        {{2, 4, 0, 1, 2, 0}, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(touchCoefUsable(c.coef), c.usable) << c.coef[0] << " " << c.coef[1];
        SysInfo s = sysInfoDefaults();
        s.touchCalibrated = 1;
        memcpy(s.touchCoef, c.coef, sizeof s.touchCoef);
        write_file(sysenvFile(), fileOf(s));
        ASSERT_EQ(BaseCtrl::readSysInfo(), 1);
        // Unusable coefficients clear the calibration flag, but the rest of the record still
        // loads.
        EXPECT_EQ(getSysInfoRecord()->touchCalibrated, c.usable ? 1 : 0);
    }
}

TEST_F(Records, DefaultsFileOnAFreshCard) {
    // Removes the folder that SetUp made, so that loadSysInfo has to create it before it can write
    // the file.
    rmdir((g_root + SYSINFO_DIR).c_str());
    EXPECT_EQ(BaseCtrl::loadSysInfo(), 0);
    std::string f = read_file(sysenvFile());
    ASSERT_EQ(f.size(), 236u);
    // The magic, the three tag words, two firmware version words and micMute at 0, then f_frame at
    // its default 1.
    const uint32_t want[] = {0x3DA9F15E, 66, 49, 48, 0, 0, 0, 1};
    uint32_t words[8];
    memcpy(words, f.data(), sizeof words);
    for (int i = 0; i < 8; i++) EXPECT_EQ(words[i], want[i]) << i;
    // The last 8 of the 236 bytes are touchCoef[5], the double 1.0 in little-endian order. The
    // explicit length keeps the zero bytes in the string.
    EXPECT_EQ(f.substr(228), std::string("\0\0\0\0\0\0\xF0\x3F", 8));
    struct stat st;
    EXPECT_NE(stat((sysenvFile() + ".tmp").c_str(), &st), 0) << "no temporary file left";
}

// loadTinyStorage has to come first: loadSysInfo copies the mirrored fields only when the
// tiny-storage record is valid.
TEST_F(Records, ANewSysenvKeepsWhatTheNandHolds) {
    TinyStorage t = tinyStorageDefaults();
    t.utcOffset = 40;
    t.mmc_ratio = 1;
    t.ldwsCalibrated = 1;
    t.TopHLineYPoint = 120;
    t.lTireXPoint = 90;
    const double coef[6] = {0.5, 0, 10, 0.25, 1, -20};
    memcpy(t.touchCoef, coef, sizeof coef);
    putNandBlock(t);
    ASSERT_EQ(BaseCtrl::loadTinyStorage(), 1);

    EXPECT_EQ(BaseCtrl::loadSysInfo(), 0) << "no sysenv.cfg on this card";
    SysInfo s = fileRecord();
    EXPECT_EQ(s.mmc_ratio, 1);
    EXPECT_EQ(s.ldwsCalibrated, 1);
    EXPECT_EQ(s.TopHLineYPoint, 120);
    EXPECT_EQ(s.lTireXPoint, 90);
    // Nothing in the block sets this flag; it is worked out from the coefficients, whose
    // determinant is 0.5*1 - 0*0.25 = 0.5.
    EXPECT_EQ(s.touchCalibrated, 1);
    EXPECT_EQ(s.touchCoef[2], 10.0);
    EXPECT_EQ(getTinyStorageRecord()->utcOffset, 40);
}

// A power cut while the settings are written: the writer is killed at random points of its
// writes; the file is always one of the two records, whole.
TEST_F(Records, KilledWriterLeavesTheOldOrTheNewFile) {
    SysInfo a = sysInfoDefaults(), b = sysInfoDefaults();
    a.motion = 0;
    b.motion = 5;
    ASSERT_TRUE(BaseCtrl::writeSysInfo(SYSINFO_PATH, &a));
    for (int round = 0; round < 30; round++) {
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        pid_t child = fork();
        if (child == 0) {
            // The child writes b and a in turn and sends one byte after each finished write. It
            // leaves this loop only through _exit or the kill, so it never runs on into the
            // parent's part of the test.
            for (int i = 0;; i++) {
                BaseCtrl::writeSysInfo(SYSINFO_PATH, i % 2 ? &a : &b);
                if (write(ready[1], "w", 1) != 1) _exit(1);
            }
        }
        // With the parent's write end closed, a child that dies early makes the read below return
        // 0 and fail, instead of blocking for good.
        close(ready[1]);
        char c;
        // Waits for one to four finished writes, depending on the round, so the kill lands in or
        // around a later one.
        for (int i = 0; i <= round % 4; i++) ASSERT_EQ(read(ready[0], &c, 1), 1);
        kill(child, SIGKILL);
        // The writer must be gone before the file is read, or a rename could still replace it.
        waitpid(child, nullptr, 0);
        close(ready[0]);
        std::string f = read_file(sysenvFile());
        ASSERT_TRUE(f == fileOf(a) || f == fileOf(b))
            << "round " << round << ": " << f.size() << " bytes";
    }
}

// utcOffset is changed to 12 in memory only, so the 83 read back shows that the reset stored the
// compiled-in record and not the live one.
TEST(TinyRecord, ResetReadBackWithStructUnderALongBoardRoot) {
    // Commands on this root are longer than the board's 128-byte command buffers.
    g_root = zr::testing::make_board_root(std::string(120, 'r'));
    ASSERT_EQ(BaseCtrl::loadTinyStorage(), 1) << "a blank NAND gets the compiled-in record";
    getTinyStorageRecord()->utcOffset = 12;
    ASSERT_EQ(BaseCtrl::resetTinyStorage(), 1);
    // Reads the image without the program's own structs, which checks the stored layout
    // independently. "<" means little-endian without padding: 4 + 13*4 + 6*8 + 4 = 108 bytes.
    std::string cmd =
        "python3 -c \"import struct,sys; f=open(sys.argv[1],'rb'); f.seek(0x5900000); "
        "print(struct.unpack('<4s13i6di', f.read(108)))\" " +
        g_root + TINY_DEVICE;
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    char out[512] = {0};
    size_t n = fread(out, 1, sizeof out - 1, p);
    pclose(p);
    EXPECT_EQ(std::string(out, n),
              "(b'KERU', 0, 83, 0, 0, 0, 0, 136, 206, 100, 300, 5, 5, 4, 1.0, 1.0, 1.0, 1.0, 1.0, "
              "1.0, 2)\n");
    struct stat st;
    ASSERT_EQ(stat((g_root + TINY_DEVICE).c_str(), &st), 0);
    // The record lies inside the image, so a write that truncated its target would leave the file
    // shorter than this.
    EXPECT_EQ(st.st_size, 100663296) << "the partition keeps its size";
}

TEST_F(Records, TinyStorageLoad) {
    // A foreign block is replaced by the compiled-in record.
    TinyStorage foreign = tinyStorageDefaults();
    // Only the name is made foreign; the utcOffset of 7 would show up below if the block were
    // loaded all the same.
    memcpy(foreign.name, "XERU", 4);
    foreign.utcOffset = 7;
    putNandBlock(foreign);
    EXPECT_EQ(BaseCtrl::loadTinyStorage(), 1);
    TinyStorage stored;
    memcpy(&stored, nandBlock().data(), sizeof stored);
    EXPECT_EQ(memcmp(stored.name, "KERU", 4), 0);
    EXPECT_EQ(stored.utcOffset, 83);

    // A valid block loads; indexes outside their tables take their defaults in memory.
    TinyStorage good = tinyStorageDefaults();
    good.utcOffset = 50;
    // 9 is past the table and comes back as 4, while an lcd_boot of 4 is still in range and stays;
    // the rest of the block is not thrown away.
    good.mmc_ratio = 9;
    good.lcd_boot = 4;
    putNandBlock(good);
    EXPECT_EQ(BaseCtrl::loadTinyStorage(), 1);
    EXPECT_EQ(getTinyStorageRecord()->utcOffset, 50);
    EXPECT_EQ(getTinyStorageRecord()->mmc_ratio, 4);
    EXPECT_EQ(getTinyStorageRecord()->lcd_boot, 4);
}

namespace {
// Fails each command that has an argument starting with "skip=", and runs the others for real. 1
// << 8 is the wait status of a command that exited with 1.
int failingReads(const std::vector<std::string>& argv) {
    for (const std::string& a : argv)
        if (a.rfind("skip=", 0) == 0) return 1 << 8;
    return uiDefaultEnv().run_argv(argv);
}
}  // namespace

namespace {
int g_nandWrites = 0;
// Counts the commands whose "of=" argument names the NAND device, then runs them unchanged, so the
// block really is written.
int countNandWrites(const std::vector<std::string>& argv) {
    for (const std::string& a : argv)
        if (a.rfind("of=", 0) == 0 && a.find(TINY_DEVICE) != std::string::npos) g_nandWrites++;
    return uiDefaultEnv().run_argv(argv);
}
}  // namespace

TEST_F(Records, ASaveIsOneWriteOfTheRecord) {
    ASSERT_EQ(BaseCtrl::loadTinyStorage(), 1);
    // Hooked in only after the load, which may write the NAND itself; the count covers the save
    // alone.
    ui_env e = uiDefaultEnv();
    e.run_argv = countNandWrites;
    uiSetEnv(&e);
    getTinyStorageRecord()->utcOffset = 60;
    EXPECT_EQ(BaseCtrl::saveTinyStorage(), 1);
    uiSetEnv(nullptr);
    EXPECT_EQ(g_nandWrites, 1) << "no blank block before the record";
    TinyStorage t;
    memcpy(&t, nandBlock().data(), sizeof t);
    EXPECT_EQ(t.utcOffset, 60);
}

// Once the load has failed, neither a save nor a reset may write, since the good record is still
// on the NAND.
TEST_F(Records, AFailedReadNeverOverwritesTheRecord) {
    TinyStorage good = tinyStorageDefaults();
    good.utcOffset = 50;
    putNandBlock(good);
    std::string before = nandBlock();
    ui_env e = uiDefaultEnv();
    e.run_argv = failingReads;
    uiSetEnv(&e);
    // The checks are EXPECT, not ASSERT, while the hook is in: a failure must not leave the test
    // before uiSetEnv(nullptr), as `e` is a local.
    EXPECT_EQ(BaseCtrl::loadTinyStorage(), 0);
    // A working file full of zeros is put in place, so the save has something it could copy and
    // must refuse for another reason than a missing file.
    write_file(g_root + TINY_WORK_FILE, std::string(1024, '\0'));
    EXPECT_EQ(BaseCtrl::saveTinyStorage(), 0);
    EXPECT_EQ(BaseCtrl::resetTinyStorage(), 0);
    uiSetEnv(nullptr);
    EXPECT_EQ(nandBlock(), before);
}

// In "inverted lines" top 250 is past 240 and becomes 136; bottom 100 is in range, but would lie
// above that line, so 206 is expected. There roff 11 turns into 5 while onSwitch 3 is kept. In
// "not calibrated" the values are all in range, yet the defaults are stored and onSwitch becomes
// 0.
TEST_F(Records, SettingsMirroredIntoTinyStorage) {
    ASSERT_EQ(BaseCtrl::loadTinyStorage(), 1);
    struct Case {
        const char* what;
        int32_t cal, top, bottom, left, right, loff, roff, onSwitch;
        int32_t wantTop, wantBottom, wantLeft, wantRight, wantLoff, wantRoff, wantOnSwitch;
    } cases[] = {
        {"inverted lines", 1, 250, 100, 110, 290, 10, 11, 3, 136, 206, 110, 290, 10, 5, 3},
        {"bottom too low", 1, 100, 250, 401, 402, 0, 0, 4, 100, 206, 100, 300, 0, 0, 0},
        {"negative", 1, -1, 200, -3, 50, -1, 2, -1, 136, 200, 100, 50, 5, 2, 0},
        {"not calibrated", 0, 10, 20, 30, 40, 1, 1, 1, 136, 206, 100, 300, 5, 5, 0},
    };
    for (const Case& c : cases) {
        *getTinyStorageRecord() = tinyStorageDefaults();
        // Refers to the live record, which keeps its values from case to case, so every field
        // checked below is set again in each pass.
        SysInfo& s = *getSysInfoRecord();
        s.ldwsCalibrated = c.cal;
        s.TopHLineYPoint = c.top;
        s.BottomHLineYPoint = c.bottom;
        s.lTireXPoint = c.left;
        s.rTireXPoint = c.right;
        s.lOffset = c.loff;
        s.rOffset = c.roff;
        s.ldwsOnSwitch = c.onSwitch;
        s.mmc_ratio = 2;
        s.lcd_boot = 4;
        s.touchCoef[5] = -20;
        ASSERT_EQ(BaseCtrl::sysInfoToTinyStorage(), 1) << c.what;
        TinyStorage t;
        // The checks use the block read back from the NAND image, not the live record, so they
        // cover the write as well.
        memcpy(&t, nandBlock().data(), sizeof t);
        EXPECT_EQ(t.ldwsCalibrated, c.cal) << c.what;
        EXPECT_EQ(t.TopHLineYPoint, c.wantTop) << c.what;
        EXPECT_EQ(t.BottomHLineYPoint, c.wantBottom) << c.what;
        EXPECT_EQ(t.lTireXPoint, c.wantLeft) << c.what;
        EXPECT_EQ(t.rTireXPoint, c.wantRight) << c.what;
        EXPECT_EQ(t.lOffset, c.wantLoff) << c.what;
        EXPECT_EQ(t.rOffset, c.wantRoff) << c.what;
        EXPECT_EQ(t.ldwsOnSwitch, c.wantOnSwitch) << c.what;
        EXPECT_EQ(t.mmc_ratio, 2) << c.what;
        EXPECT_EQ(t.lcd_boot, 4) << c.what;
        EXPECT_EQ(t.touchCoef[5], -20.0) << c.what;
    }
    // And back: an lcd_boot beyond the table gives 2.
    getTinyStorageRecord()->lcd_boot = 5;
    tinyStorageToSysInfo();
    EXPECT_EQ(getSysInfoRecord()->lcd_boot, 2);
}
