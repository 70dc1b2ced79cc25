/*
 * Checks how event codes, recorder status and passing time turn into start and stop messages for
 * the recorder. A source fills its event record and then sends a code; event_manager_handle opens,
 * widens, replaces or drops a window accordingly, and event_manager_check later ends it or starts
 * a waiting one. The tests therefore set g_fake and open the record before they call handle, then
 * compare the record queue and the window's flags, where 1 is the G-sensor, 2 motion and 4 the
 * manual key. The last test runs the real thread on the real queue and clocks.
 */
#include "event/event_manager.h"

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "board_fixture.h"
#include "event/event_gps.h"
#include "event/event_gsensor.h"
#include "event/event_motion.h"
#include "fake_env.h"
#include "msg_codes.h"
#include "system/system_config.h"

using evt_test::advance_ms;
using evt_test::drain;
using evt_test::g_fake;
using evt_test::sent;

namespace {

const unsigned N = SYSTEM_MODE_NORMAL, P = SYSTEM_MODE_PARKING;

class EventManager : public ::testing::Test {
  protected:
    void SetUp() override {
        root_ = zr::testing::make_board_root("evt");
        SystemConfigInit();
        msgq_init();
        env_ = evt_test::install_fake_env();
        init_motion_event();
        event_manager_attach(gsensor_event_record(), motion_event_record());
        event_manager_reset();
    }
    void TearDown() override { motion_forget(); }
    // Opens a window of one type as its source would, without messages.
    void open_window(int type) {
        event_record* r = type == ZR_EVENT_TYPE_GSENSOR  ? gsensor_event_record()
                          : type == ZR_EVENT_TYPE_MOTION ? motion_event_record()
                                                         : &manual_;
        // The manual type uses a record of the fixture, a member so that it outlives this helper
        // while the window is open. Starting returns 1 for a newly opened window and 0 for a
        // widened one, so the assertion below also fails if a window was left open before the
        // call.
        manual_ = {EVENT_RECORD_ID, ZR_EVENT_TYPE_MANUAL, 0, 0, 0};
        event_record_open(r, g_fake.wall, 30);
        ASSERT_EQ(event_manager_start_event(r), 1);
    }
    event_record manual_{};
    std::string root_;
    evt_test::EnvSeam env_;
};

// In status, 2 marks an event being recorded and 0x10 a file being flushed. The window's type
// number is also that type's bit in flags_after.
struct CodeCase {
    const char* name;
    int code;
    unsigned mode, status;
    int suspended;
    int window;      // type of the window open before the code, 0 none
    int advance_ms;  // time passed between the window's opening and the code
    std::vector<sent> to_record;
    int flags_after;
};

TEST_F(EventManager, CodeTableByModeAndStatus) {
    // The last value of a stop tells the two kinds apart: 0 when the window's time is up, 1 when
    // another event replaces it. On a replacement the stop must come before the start. The table
    // also fixes who wins: the manual key replaces both sensor windows and works while suspended,
    // a G-sensor trigger replaces a motion window in parking but not in driving, and a motion
    // trigger does not replace a G-sensor window.
    const sent start{MSG_RECORD_EVENT_START, 0, 0}, stop0{MSG_RECORD_EVENT_STOP, 0, 0},
        stop1{MSG_RECORD_EVENT_STOP, 0, 1};
    const CodeCase cases[] = {
        {"300 driving", 300, N, 1, 0, 0, 0, {start}, 1},
        {"300 driving while recording an event", 300, N, 3, 0, 0, 0, {}, 0},
        {"300 while flushing", 300, N, 0x11, 0, 0, 0, {}, 0},
        {"300 without a mode", 300, 0, 1, 0, 0, 0, {}, 0},
        {"300 driving with a motion window", 300, N, 1, 0, 2, 0, {}, 2},
        {"300 parking, nothing recorded", 300, P, 0, 0, 0, 0, {start}, 1},
        {"300 parking replaces a motion window", 300, P, 2, 0, 2, 1000, {stop1, start}, 1},
        {"300 during a manual window", 300, P, 0, 0, 4, 0, {}, 4},
        {"300 widens a G-sensor window", 300, N, 1, 0, 1, 1000, {}, 1},
        {"300 with the record manager inactive", 300, 0, 0, 0, 0, 0, {}, 0},
        {"300 while suspended", 300, N, 1, 1, 0, 0, {}, 0},
        {"301 after the window's end", 301, N, 3, 0, 1, 31000, {stop0}, 0},
        {"301 before the window's end", 301, N, 3, 0, 1, 1000, {}, 0},
        {"301 without a window", 301, N, 1, 0, 0, 0, {}, 0},
        {"301 without a mode", 301, 0, 3, 0, 1, 31000, {}, 1},
        {"302 parking", 302, P, 0, 0, 0, 0, {start}, 2},
        {"302 parking while flushing", 302, P, 0x10, 0, 0, 0, {}, 0},
        {"302 driving fails", 302, N, 1, 0, 0, 0, {}, 0},
        {"302 parking with a G-sensor window fails", 302, P, 2, 0, 1, 0, {}, 1},
        {"302 while suspended", 302, P, 0, 1, 0, 0, {}, 0},
        {"303 parking after the end", 303, P, 2, 0, 2, 30000, {stop0}, 0},
        {"303 driving", 303, N, 2, 0, 2, 30000, {}, 2},
        {"304 only logged", 304, N, 1, 0, 0, 0, {}, 0},
        {"305 does nothing", 305, N, 1, 0, 0, 0, {}, 0},
        {"310 driving", 310, N, 1, 0, 0, 0, {start}, 4},
        {"310 replaces a G-sensor event", 310, N, 3, 0, 1, 1000, {stop1, start}, 4},
        {"310 replaces a motion event", 310, P, 2, 0, 2, 1000, {stop1, start}, 4},
        {"310 during a manual window", 310, N, 3, 0, 4, 1000, {}, 4},
        {"310 with the record manager inactive", 310, 0, 0, 0, 0, 0, {}, 0},
        {"310 while suspended", 310, N, 1, 1, 0, 0, {start}, 4},
    };
    for (const CodeCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Without the reset, the window of the case before would still be open and open_window
        // would only widen it.
        event_manager_reset();
        drain(MSG_TYPE_RECORD);
        if (c.window) open_window(c.window);
        // Windows last 30 s, so a code after 31000 ms finds the window over and one after 1000 ms
        // does not. The 303 case at exactly 30000 ms shows that the end itself already counts as
        // over.
        advance_ms(c.advance_ms);
        g_fake.mode = c.mode;
        g_fake.status = c.status;
        g_fake.suspended = c.suspended;
        // A source fills its record before it sends the code, so 300 and 302 each get a fresh 30 s
        // record. 301 and 303 keep the record from open_window, because its end decides whether
        // they stop anything.
        if (c.code == 300) event_record_open(gsensor_event_record(), g_fake.wall, 30);
        if (c.code == 302) event_record_open(motion_event_record(), g_fake.wall, 30);
        event_manager_handle(c.code, 0);
        EXPECT_EQ(drain(MSG_TYPE_RECORD), c.to_record);
        EXPECT_EQ(event_manager_get_flags(), c.flags_after);
    }
}

TEST_F(EventManager, DroppedTriggersClearTheirRecordAndFailedMotionMarksIt) {
    g_fake.mode = N;
    g_fake.status = 3;
    event_record* g = gsensor_event_record();
    event_record_open(g, g_fake.wall, 30);
    event_manager_handle(MSG_EVENT_GSENSOR_ON, 0);
    EXPECT_EQ(g->start_t, 0);
    EXPECT_EQ(g->end_t, 0);

    event_record* m = motion_event_record();
    event_record_open(m, g_fake.wall, 30);
    event_manager_handle(MSG_EVENT_MOTION_ON, 0);  // driving
    // Start times of 0 and 1 tell the outcomes apart: a dropped trigger leaves 0, a motion start
    // that failed leaves 1. The end time is 0 in both.
    EXPECT_EQ(m->start_t, 1);
    EXPECT_EQ(m->end_t, 0);
}

// The event writer ends an event at a clock jump (602) and triggers it again from the new time:
// the old window closes and the new one starts once the old file is flushed.
TEST_F(EventManager, AClockJumpRestartsTheEventAfterTheOldFileIsFlushed) {
    struct Case {
        int type;
        unsigned mode, recording, idle;  // status while the old file is written, and after
        void (*send_on)(long);
        int code;
    } cases[] = {
        {ZR_EVENT_TYPE_GSENSOR, N, 3, 1, gsensor_send_event_on, MSG_EVENT_GSENSOR_ON},
        {ZR_EVENT_TYPE_MOTION, P, 2, 0, motion_send_event_on, MSG_EVENT_MOTION_ON},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        event_manager_reset();
        drain(MSG_TYPE_EVENT);
        g_fake.mode = c.mode;
        g_fake.status = c.recording;
        open_window(c.type);
        // Only the wall clock moves. By the monotonic clock the window still has its full 30 s, so
        // what follows comes from the record's new start and not from an expiry.
        g_fake.wall += 3600;  // the clock is stepped on
        c.send_on(g_fake.wall);
        ASSERT_EQ(evt_test::codes(MSG_TYPE_EVENT), std::vector<int>{c.code});
        // An ordinary trigger would be dropped with this status. This one is kept waiting until
        // the recorder reports neither an event nor a flush.
        event_manager_handle(c.code, 0);
        event_manager_check();
        EXPECT_TRUE(drain(MSG_TYPE_RECORD).empty());  // the old file is still being ended
        // With the next line this turns 3 into 0x11 and 2 into 0x10: the event is over but its
        // file is still being flushed, so the start must go on waiting.
        g_fake.status = c.recording | 0x10;
        g_fake.status &= ~2u;
        event_manager_check();
        EXPECT_TRUE(drain(MSG_TYPE_RECORD).empty());
        g_fake.status = c.idle;
        event_manager_check();
        EXPECT_EQ(drain(MSG_TYPE_RECORD), (std::vector<sent>{{MSG_RECORD_EVENT_START, 0, 0}}));
        event_window w = event_manager_get_window();
        EXPECT_EQ(w.flags, c.type);
        // The new window counts from the stepped clock, an hour after the start of the old one.
        EXPECT_EQ(w.start_t, g_fake.wall);
        event_manager_check();
        EXPECT_TRUE(drain(MSG_TYPE_RECORD).empty());  // once
        // A trigger during the new event is an ordinary one again: dropped.
        g_fake.status = c.recording;
        event_manager_handle(c.code, 0);
        EXPECT_TRUE(drain(MSG_TYPE_RECORD).empty());
    }
}

TEST_F(EventManager, GsensorWindowLastsThePostEventSecondsThenStops) {
    g_fake.mode = N;
    g_fake.status = 1;
    event_record* g = gsensor_event_record();
    event_record_open(g, g_fake.wall, cfg_get_sensor_post_event_time());
    const long t = g_fake.wall;
    event_manager_handle(MSG_EVENT_GSENSOR_ON, 0);
    EXPECT_EQ(drain(MSG_TYPE_RECORD), (std::vector<sent>{{MSG_RECORD_EVENT_START, 0, 0}}));
    event_window w = event_manager_get_window();
    EXPECT_EQ(w.start_t, t);
    EXPECT_EQ(w.end_t, t + 30);
    EXPECT_EQ(event_manager_get_end_time(), t + 30);
    g_fake.status = 3;  // the record manager took 601

    // 29975 + 25 makes 30000 ms: just before the end the window stands, and at exactly 30 s it is
    // over. The check ends it only because the status above says that an event is being recorded.
    advance_ms(29975);
    event_manager_check();
    EXPECT_TRUE(drain(MSG_TYPE_RECORD).empty());
    EXPECT_EQ(event_manager_get_flags(), 1);
    advance_ms(25);
    event_manager_check();
    EXPECT_EQ(drain(MSG_TYPE_RECORD), (std::vector<sent>{{MSG_RECORD_EVENT_STOP, 0, 0}}));
    EXPECT_EQ(event_manager_get_flags(), 0);
    EXPECT_EQ(g->end_t, 1);  // marked as taken out
}

TEST_F(EventManager, NothingRecordedMeansNoExpiryByTheCheck) {
    g_fake.mode = P;
    g_fake.status = 0;
    event_record_open(motion_event_record(), g_fake.wall, 30);
    event_manager_handle(MSG_EVENT_MOTION_ON, 0);
    drain(MSG_TYPE_RECORD);
    // Ten minutes are twenty times the window's length, yet the check leaves it open while the
    // status is 0.
    advance_ms(600000);
    event_manager_check();
    EXPECT_EQ(event_manager_get_flags(), 2);
    EXPECT_TRUE(drain(MSG_TYPE_RECORD).empty());
}

TEST_F(EventManager, WallClockStepsNeitherEndNorExtendAWindow) {
    g_fake.mode = N;
    g_fake.status = 1;
    event_record_open(gsensor_event_record(), g_fake.wall, 30);
    event_manager_handle(MSG_EVENT_GSENSOR_ON, 0);
    drain(MSG_TYPE_RECORD);
    g_fake.status = 3;

    g_fake.wall += 3600;  // the GPS sets the clock an hour on
    // One second has passed on the monotonic clock, although the wall clock is already far beyond
    // end_t.
    g_fake.mono += 1000;
    event_manager_check();
    EXPECT_EQ(event_manager_get_flags(), 1);

    g_fake.wall -= 7200;  // and then back before the trigger
    // 1000 + 29000 completes the 30 s on the monotonic clock. The wall clock now stands an hour
    // before the trigger and, if it were used, would keep the window open.
    g_fake.mono += 29000;
    event_manager_check();
    EXPECT_EQ(drain(MSG_TYPE_RECORD), (std::vector<sent>{{MSG_RECORD_EVENT_STOP, 0, 0}}));
    EXPECT_EQ(event_manager_get_flags(), 0);
}

TEST_F(EventManager, ARecordStartedEarlierEndsItsPostSecondsAfterItsStartAtMost) {
    struct Case {
        long start_offset_s;
        int64_t left_ms;
    } cases[] = {{0, 30000}, {-10, 20000}, {-100, 0}, {+50, 30000}};
    for (const Case& c : cases) {
        event_record r{EVENT_RECORD_ID, ZR_EVENT_TYPE_GSENSOR, 0, 0, 0};
        event_record_open(&r, g_fake.wall + c.start_offset_s, 30);
        EXPECT_EQ(r.start_t, g_fake.wall + c.start_offset_s);
        EXPECT_EQ(r.end_t, r.start_t + 30);
        // The time left is start plus 30 s minus now, held between 0 and 30000 ms. A start 10 s
        // ago leaves 20000; one 100 s ago would leave -70 s and gives 0; one 50 s ahead would
        // leave 80 s and gives 30000. The wall-clock end_t is not held back and stays at start
        // plus 30.
        EXPECT_EQ(r.end_ms - g_fake.mono, c.left_ms) << c.start_offset_s;
    }
    // The event writer's restart after a clock jump sends the trigger again.
    gsensor_send_event_on(g_fake.wall - 5);
    // No sample was fed: the call itself sets the triggered state, fills the record from the given
    // start and queues the code.
    EXPECT_EQ(gsensor_get_status().triggered, 1);
    EXPECT_EQ(gsensor_event_record()->start_t, g_fake.wall - 5);
    motion_send_event_on(g_fake.wall);
    EXPECT_EQ(motion_get_status().triggered, 1);
    EXPECT_EQ(evt_test::codes(MSG_TYPE_EVENT),
              (std::vector<int>{MSG_EVENT_GSENSOR_ON, MSG_EVENT_MOTION_ON}));
}

TEST_F(EventManager, ManualWindowUsesTheMotionPostTimeAndIgnoresASecondKey) {
    g_fake.mode = N;
    g_fake.status = 1;
    event_manager_handle(MSG_EVENT_MANUAL, 0);
    drain(MSG_TYPE_RECORD);
    const event_record* man = event_manager_manual_record();
    EXPECT_EQ(man->type, ZR_EVENT_TYPE_MANUAL);
    EXPECT_EQ(man->end_t - man->start_t, cfg_get_motion_post_event_time(0));
    g_fake.status = 3;

    // The second key comes 10 s into the window. Had it moved the end, the window would run to 40
    // s, but the check below at 10 + 20 = 30 s must already stop it.
    advance_ms(10000);
    event_manager_handle(MSG_EVENT_MANUAL, 0);  // not extended
    EXPECT_TRUE(drain(MSG_TYPE_RECORD).empty());
    EXPECT_EQ(event_manager_get_window().end_t, man->end_t);

    // A G-sensor trigger during it is dropped while the event is recorded.
    event_record_open(gsensor_event_record(), g_fake.wall, 30);
    event_manager_handle(MSG_EVENT_GSENSOR_ON, 0);
    EXPECT_EQ(event_manager_get_flags(), 4);

    advance_ms(20000);
    event_manager_check();
    EXPECT_EQ(drain(MSG_TYPE_RECORD), (std::vector<sent>{{MSG_RECORD_EVENT_STOP, 0, 0}}));
    EXPECT_EQ(event_manager_get_flags(), 0);
}

TEST_F(EventManager, ManualReplacementWaitsHalfASecondBetweenStopAndStart) {
    g_fake.mode = N;
    g_fake.status = 1;
    open_window(ZR_EVENT_TYPE_GSENSOR);
    g_fake.status = 3;
    // The wait goes through the environment's sleep, which the fake adds up, so the counter is
    // cleared to hold this replacement's wait alone.
    g_fake.slept_ms = 0;
    event_manager_handle(MSG_EVENT_MANUAL, 0);
    EXPECT_EQ(g_fake.slept_ms, 500);
    // The record of a replaced event is cleared to 0, while one whose window ran its full time is
    // left with 1.
    EXPECT_EQ(gsensor_event_record()->end_t, 0);
}

TEST_F(EventManager, StartAndStopCombineWindows) {
    event_record g{EVENT_RECORD_ID, ZR_EVENT_TYPE_GSENSOR, 0, 0, 0};
    event_record m{EVENT_RECORD_ID, ZR_EVENT_TYPE_MOTION, 0, 0, 0};
    // On a common time line the G-sensor runs from 0 to 30 s and motion from 10 to 40 s, so the
    // joint window is 0 to 40 s. Stopping returns 1 only when the last type leaves and the window
    // closes: the G-sensor leaves at 35 s with 0, motion at 40 s with 1.
    event_record_open(&g, g_fake.wall, 30);
    EXPECT_EQ(event_manager_start_event(&g), 1);
    advance_ms(10000);
    event_record_open(&m, g_fake.wall, 30);
    EXPECT_EQ(event_manager_start_event(&m), 0);  // widened to the later end
    event_window w = event_manager_get_window();
    EXPECT_EQ(w.flags, 3);
    EXPECT_EQ(w.end_t, m.end_t);
    EXPECT_EQ(w.start_t, g.start_t);

    advance_ms(25000);
    EXPECT_EQ(event_manager_stop_event(&g), 0);  // 35 s: before the motion's end
    EXPECT_EQ(event_manager_get_flags(), 2);
    advance_ms(5000);
    EXPECT_EQ(event_manager_stop_event(&m), 1);
    EXPECT_EQ(event_manager_get_flags(), 0);
    EXPECT_EQ(event_manager_stop_event(&m), 0);  // nothing to stop
}

TEST_F(EventManager, ModeChangeSwitchesTheRecorderAndTheSensorAndResets) {
    const std::string gs = root_ + GSENSOR_SYSFS_DIR;
    struct Case {
        unsigned from;
        unsigned status;
        std::vector<sent> expect;
        const char* bandwidth;
        const char* gather;
    } cases[] = {
        {N, 1, {{MSG_RECORD_CHANGE_MODE, 0, (int)P}, {MSG_RECORD_EVENT_STOP, 0, 1}}, "1", "0"},
        {P, 0, {{MSG_RECORD_CHANGE_MODE, 0, (int)N}}, "2", "1"},
    };
    for (const Case& c : cases) {
        g_fake.mode = c.from;
        g_fake.status = c.status;
        // Both cases have an open motion window but only the first expects a stop, so an open
        // window alone does not bring one. The second pass can open its window because the mode
        // change of the first has closed the old one.
        open_window(ZR_EVENT_TYPE_MOTION);
        // Puts the G-sensor into the triggered state, so that the 0 checked below proves the mode
        // change cleared it.
        gsensor_send_event_on(g_fake.wall);
        drain(MSG_TYPE_EVENT);
        EXPECT_EQ(event_change_system_mode(c.from, 1), 1);
        EXPECT_EQ(drain(MSG_TYPE_RECORD), c.expect);
        EXPECT_EQ(zr::testing::read_file(gs + "bandwidth"), c.bandwidth);
        EXPECT_EQ(zr::testing::read_file(gs + "gather"), c.gather);
        EXPECT_EQ(event_manager_get_flags(), 0);
        EXPECT_EQ(gsensor_get_status().triggered, 0);
        EXPECT_EQ(motion_get_status().settle, MOTION_SETTLE_PASSES);
    }
}

TEST_F(EventManager, ManualKeyIsSentUnlessAnotherEventIsRecorded) {
    // A G-sensor event being recorded holds the key back, and so does a flush even without a
    // window. A motion event being recorded does not, since the key may replace it.
    struct Case {
        unsigned status;
        int window;
        bool sent;
    } cases[] = {{1, 0, true}, {3, 1, false}, {0x11, 0, false}, {2, 2, true}, {0, 0, true}};
    for (const Case& c : cases) {
        event_manager_reset();
        if (c.window) open_window(c.window);
        g_fake.status = c.status;
        // The result is -1 whether or not the key was sent, so only the queue tells the cases
        // apart.
        EXPECT_EQ(event_send_manual(), -1);
        EXPECT_EQ(evt_test::codes(MSG_TYPE_EVENT),
                  c.sent ? std::vector<int>{MSG_EVENT_MANUAL} : std::vector<int>{})
            << "status " << c.status;
    }
}

// The thread on the real queue with the real clocks: stale messages are drained at its start,
// later ones handled.
TEST(EventManagerThread, DrainsStaleMessagesThenHandlesNewOnes) {
    zr::testing::make_board_root("evtthread");
    SystemConfigInit();
    msgq_init();
    static unsigned status, mode;
    event_env e = event_default_env();
    e.record_status = [] { return status; };
    e.system_mode = [] { return mode; };
    e.record_suspended = [] { return 0; };
    // Atomic because it is counted up in another thread and read here, and static so that the
    // lambda needs no capture.
    static std::atomic<int> idles;
    // The G-sensor thread sleeps through the same table (its set-up retry, 1 s): only the
    // manager's idle sleep of 25 ms shows that it is past its drain.
    e.sleep_ms = [](int ms) {
        if (ms == 25) idles++;
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    };
    event_set_env(&e);
    // Both are set before the manager's thread starts and are not changed afterwards, so plain
    // variables do.
    status = 1;
    mode = N;
    // A stale manual key would open a manual window, in which the G-sensor trigger sent once
    // the thread idles (its first sleep: it is past the drain) is dropped: the trigger's window
    // shows that the key was drained.
    event_send_code(MSG_EVENT_MANUAL, "error", "test", __LINE__);  // stale
    ASSERT_EQ(init_event_manager(), 1);
    // One deadline serves both loops. If the thread never idles, the second loop is not entered,
    // got stays empty and the assertion below fails, so the test does not hang.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (idles.load() == 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The record must be filled before the code is sent, because the thread may handle the code at
    // once and takes the window from the record.
    event_record_open(gsensor_event_record(), evt_env().wall_s(), 30);
    event_send_code(MSG_EVENT_GSENSOR_ON, "error", "test", __LINE__);
    std::vector<sent> got;
    while (got.empty() && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // Each drain empties the queue, so what it returns is gathered in got.
        for (const sent& m : drain(MSG_TYPE_RECORD)) got.push_back(m);
    }
    // The trigger's window opened (on a busy machine its end may already follow in the drain).
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.front(), (sent{MSG_RECORD_EVENT_START, 0, 0}));
    // The threads are stopped before the test returns, so that none goes on working during a later
    // test.
    deinit_event_manager();
    gsensor_stop_check_thread();
    gps_stop_check_thread();
}

}  // namespace
