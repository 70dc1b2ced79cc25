/*
 * Checks the small run-time services one by one: version text, guarded allocator, debug mask,
 * watchdog sections, shared memory, millisecond clock and thread stop. Most calls run in the test
 * process and are judged by return values or by the state a getter gives back. Where the result is
 * printed text, the calls run in a child and its output is searched. The allocator counters, the
 * debug mask and the watchdog sections belong to the process, so tests compare with an earlier
 * reading or set a known state first.
 */
#include <sys/ipc.h>
#include <sys/shm.h>

#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "child_run.h"
#include "system/system_debug.h"
#include "system/system_malloc.h"
#include "system/system_manager.h"
#include "system/system_time.h"
#include "system/system_util.h"
#include "system/system_wdt.h"

using rcore_test::run_child;

namespace {

TEST(FirmwareVersion, WritesTheVersionTextAndRefusesNoBuffer) {
    char v[16];
    // The fill leaves no zero byte in the buffer, so the string comparison also proves that the
    // terminator is written. The text needs 13 of the 16 bytes.
    memset(v, 'x', sizeof v);
    EXPECT_EQ(0, firmware_version_string(v));
    EXPECT_STREQ("2.3.3/140313", v);
    EXPECT_EQ(-1, firmware_version_string(nullptr));
}

// Pins the block layout: a 4-byte mark just before the returned pointer, the data, then a footer
// holding the address of the mark. A request for 5 bytes is raised to 8, so the footer starts at p
// + 8.
TEST(ZraMalloc, BlocksAreZeroedAlignedAndGuarded) {
    // Counters are compared with this reading because other code in the process may have allocated
    // before.
    auto before = zra_malloc_get_stats();
    unsigned char* p = (unsigned char*)ZRA_MALLOC(5);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ((uintptr_t)p % alignof(std::max_align_t), 0u);
    for (int i = 0; i < 8; i++) EXPECT_EQ(p[i], 0);
    uint32_t header;
    memcpy(&header, p - 4, 4);
    EXPECT_EQ(header, 0xCAFEBABEu);
    uintptr_t footer;
    memcpy(&footer, p + 8, sizeof footer);  // the size is raised to 8
    EXPECT_EQ(footer, (uintptr_t)(p - 4));
    p[5] = p[6] = p[7] = 0xAA;  // inside the raised size: no report
    ZRA_FREE(p);
    auto after = zra_malloc_get_stats();
    EXPECT_EQ(after.live, before.live);
    EXPECT_EQ(after.errors, before.errors);
    EXPECT_EQ(after.free_done, before.free_done + 1);
}

// Four releases are bad: the overrun block, the underrun block, the second release of s and the
// null pointer. Each counts one error and prints one "is not valid pointer" line. The two damaged
// blocks are not freed, hence live=2, while s was released properly once.
TEST(ZraMalloc, DamageAndDoubleReleaseAreReportedAndLeftAlone) {
    auto r = run_child([] {
        unsigned char* p = (unsigned char*)ZRA_MALLOC(16);
        // Flipping all the bits changes the byte whatever the footer held there.
        p[16] ^= 0xFF;  // overruns into the footer
        ZRA_FREE(p);
        unsigned char* q = (unsigned char*)ZRA_MALLOC(8);
        memset(q - 4, 0, 4);  // underrun over the header
        ZRA_FREE(q);
        unsigned char* s = (unsigned char*)ZRA_MALLOC(8);
        ZRA_FREE(s);
        ZRA_FREE(s);
        ZRA_FREE(nullptr);
        auto st = zra_malloc_get_stats();
        printf("live=%d errors=%d\n", st.live, st.errors);
        zra_malloc_dump();
        _exit(0);
    });
    EXPECT_TRUE(r.exited(0)) << r.out;
    EXPECT_NE(r.out.find("ERROR. Not equal with allocated pointer and footer pointer value."),
              std::string::npos);
    EXPECT_NE(r.out.find("Error. Invalid malloc header value = 0"), std::string::npos);
    int bad = 0;
    for (size_t at = r.out.find("is not valid pointer : (SIGSEG)"); at != std::string::npos;
         at = r.out.find("is not valid pointer : (SIGSEG)", at + 1))
        bad++;
    EXPECT_EQ(bad, 4);
    EXPECT_NE(r.out.find("live=2 errors=4"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("MALLOC : 2 allocation is not freed..."), std::string::npos);
    EXPECT_NE(r.out.find("runtime_test.cpp"), std::string::npos);  // leak names its caller
}

// The first argument is on or off, the second the level. Level 0 sets the whole mask to 0 or
// 0x3FF, and level 12 changes nothing. Switching level 6 off clears bit 6: 0x3FF - 0x40 = 0x3BF.
TEST(DebugLevels, LevelZeroSwitchesAllAndOnlyOneToNineAreHonoured) {
    dbg_set_level("0", "0");
    EXPECT_EQ(dbg_get_mask(), 0u);
    dbg_set_level("1", "0");
    EXPECT_EQ(dbg_get_mask(), 0x3FFu);
    dbg_set_level("0", "12");
    EXPECT_EQ(dbg_get_mask(), 0x3FFu);
    dbg_set_level("0", "6");
    EXPECT_EQ(dbg_get_mask(), 0x3BFu);
    EXPECT_EQ(dbg_log("src", 1, 6, "x"), 0);
    // Level 0 prints nothing although its bit is still set in 0x3BF.
    EXPECT_EQ(dbg_log("src", 1, 0, "x"), 0);
    EXPECT_GT(dbg_log("src", 1, 3, "x"), 0);
}

TEST(Watchdog, SectionsStampAndTheCheckNamesTheOneOverItsLimit) {
    wdt_init();
    wdt_enter_critical_section(CRITICAL_SECTION_RECORD_NORMAL, 1);
    wdt_enter_critical_section(9, 1);  // ignored
    EXPECT_EQ(wdt_get_section(CRITICAL_SECTION_RECORD_NORMAL).active, 1);
    // The section was entered in the parent with a limit of 1, and the child still sees it active.
    // Two checks are made before the output is searched.
    auto r = run_child([] {
        wdt_check();
        wdt_check();
        _exit(0);
    });
    EXPECT_NE(r.out.find("CRITICAL_SECTION_RECORD_NORMAL [2]"), std::string::npos) << r.out;
    wdt_leave_critical_section(CRITICAL_SECTION_RECORD_NORMAL);
    auto s = wdt_get_section(CRITICAL_SECTION_RECORD_NORMAL);
    // A sum of zero shows that leaving clears the active flag, the limit and the count together.
    EXPECT_EQ(s.active + s.limit + s.count, 0);
}

TEST(SharedMemory, AttachesOnlyWhatTheUiCreated) {
    // This comes before shmget to show that get_shm does not create a segment. It needs the key to
    // be unused on the machine.
    EXPECT_EQ(get_shm(1577, 20), nullptr);
    int id = shmget(1577, 20, IPC_CREAT | 0666);
    ASSERT_GE(id, 0);
    void* p = get_shm(1577, 20);
    ASSERT_NE(p, nullptr);
    memcpy(p, "speed", 5);
    release_shm(p);
    // A System V segment outlives its process. Without the removal, the null check at the top
    // would fail on the next run.
    shmctl(id, IPC_RMID, nullptr);
}

TEST(Clock, ElapsedAcrossTheWrapAndSleepSplit) {
    // The tick wraps at 1000000, so from 999990 to 20 is 10 ms up to the wrap plus 20 after it, 30
    // in all.
    EXPECT_EQ(get_elapsed_ms(999990, 20), 30);
    EXPECT_EQ(get_elapsed_ms(100, 250), 150);
    int t = get_tick_ms();
    EXPECT_GE(t, 0);
    EXPECT_LT(t, 1000000);
}

// A thread's long sleep or wait ends as soon as its stop is requested, so the close paths
// can join it; a readable descriptor ends the wait with 1.
TEST(ThreadStop, RequestEndsSleepsAndWaitsAtOnce) {
    thread_stop stop;
    ASSERT_TRUE(thread_stop_init(&stop));
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    // The byte is never read, so the descriptor stays readable for the whole test. The later -1
    // therefore shows that a stop request wins over waiting data.
    ASSERT_EQ(write(p[1], "x", 1), 1);
    EXPECT_EQ(thread_stop_wait_fd(&stop, p[0], 60000), 1);

    auto t0 = std::chrono::steady_clock::now();
    // Starts as true so that the false checked below can only come from the sleep.
    bool slept = true;
    int waited = 0;
    std::thread sleeper([&] {
        slept = thread_stop_sleep(&stop, 60000);
        waited = thread_stop_wait_fd(&stop, p[0], 60000);  // readable, but stopped
    });
    // May run before or after the thread has reached its sleep, and the result must be the same in
    // both cases.
    thread_stop_request(&stop);
    sleeper.join();
    EXPECT_FALSE(slept);
    EXPECT_EQ(waited, -1);
    EXPECT_TRUE(thread_stop_requested(&stop));
    // Half of one 60 s wait, so the test passes only if both the sleep and the wait were cut
    // short.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(30));

    // A new start clears the request.
    ASSERT_TRUE(thread_stop_init(&stop));
    EXPECT_FALSE(thread_stop_requested(&stop));
    EXPECT_TRUE(thread_stop_sleep(&stop, 1));
    close(p[0]);
    close(p[1]);
}

}  // namespace
