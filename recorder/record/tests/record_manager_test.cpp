// Record manager: the 600 messages, the status word, the pop steps and the channel filter.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "board_fixture.h"
#include "clock.h"
#include "disk/disk_manager.h"
#include "msg_codes.h"
#include "msgq.h"
#include "record/record_deps.h"
#include "record/record_manager.h"
#include "record/record_writer.h"
#include "record_test_units.h"
#include "system/system_config.h"

namespace {

using rectest::fake_queue;
using rectest::Unit;

// The disk hook reports this second as the current time and the units are stamped from it, so the
// disk code and the recorded frames agree on the date.
const uint32_t kT0 = 1395680700;
// The fake dependencies hold the addresses of these two, so a test can change the event flags or
// end time at any point and the next call sees it. SetUp does not reset them, so a test that
// depends on a value assigns it first.
int g_flags = 0, g_end = 0;

class Manager : public ::testing::Test {
  protected:
    // The fake dependencies and the disk hooks go in before the disk and the manager are created,
    // so that nothing created here can reach the real ones.
    void SetUp() override {
        setenv("TZ", "UTC", 1);
        tzset();
        root = zr::testing::make_board_root("recman");
        msgq_init();
        SystemConfigInit();
        cfg_set_channel_count(2);
        for (int c = 0; c < 2; c++) cfg_set_record_fps(c, 10);
        cfg_set_acc(1);
        rectest::install_fake_deps(&g_flags, &g_end);
        // Static storage keeps the table valid after SetUp returns, however long the disk code
        // holds the pointer.
        static const disk_hooks h = {[] { return (time_t)kT0; }, [] { return 1; },
                                     [] { return 0u; }};
        disk_set_hooks(&h);
        ASSERT_EQ(bc_disk_manage_init("/mnt/SD0", 2), 1);
        ASSERT_EQ(record_manager_create(false), 1);
        record_set_flush_timeout_ms(200);
        // Drops whatever the set-up posted to the UI, so that notices() returns only what the test
        // itself caused.
        msgq_flush(MSG_TYPE_UI);
    }
    // Calls the handler directly on the test's thread instead of posting to the queue, so the
    // status can be checked as soon as this returns. The spare field carries the argument of the
    // code, such as the new mode for MSG_RECORD_CHANGE_MODE.
    void send(int code, int spare = 0) {
        msgq_msg m{};
        m.mtype = MSG_TYPE_RECORD;
        m.code = code;
        m.spare = spare;
        record_manager_handle(&m);
    }
    // An event stopped after the encoder stopped: nothing is popped any more, so the stop waits
    // out the flush time-out and closes the event file itself.
    void stop_an_event_nothing_pops() {
        send(MSG_RECORD_READY);
        g_flags = 2;
        send(MSG_RECORD_EVENT_START);
        ASSERT_EQ(record_get_status(), 3u);
        send(MSG_RECORD_EVENT_STOP, 1);
        EXPECT_EQ(record_get_status(), 1u);
    }
    // Reading empties the UI queue, so each call returns only what arrived since the previous one,
    // in order. Codes below 2000 and the two normal-file notices are skipped, which lets the tests
    // compare exact lists.
    std::vector<int> notices() {
        std::vector<int> v;
        msgq_msg m;
        while (msgq_recv(&m, MSG_TYPE_UI, 1) > 0)
            if (m.code >= 2000 && m.code != MSG_UI_REC_NOR && m.code != MSG_UI_REC_NOR_END)
                v.push_back(m.code);
        return v;
    }
    std::string root;
};

TEST_F(Manager, ReadyNoticesByModeAndAcc) {
    // In the normal mode a ready sets the low status bit, and ACC 2 counts as on, like 1. In the
    // parking mode the status stays as it was and only the second notice depends on ACC: 2004 with
    // it on, 2039 with it off.
    struct Case {
        unsigned status;  // before 600
        int acc;
        unsigned after;
        std::vector<int> notices;
    } cases[] = {
        {0, 1, SYSTEM_MODE_NORMAL | 1, {2056, 2040}},
        {0, 0, SYSTEM_MODE_NORMAL | 1, {2056, 2004}},
        {0, 2, SYSTEM_MODE_NORMAL | 1, {2056, 2040}},
        {SYSTEM_MODE_PARKING, 1, SYSTEM_MODE_PARKING, {2056, 2004}},
        {SYSTEM_MODE_PARKING, 0, SYSTEM_MODE_PARKING, {2056, 2039}},
    };
    for (const Case& c : cases) {
        record_set_raw_status(c.status);
        cfg_set_acc(c.acc);
        send(MSG_RECORD_READY);
        EXPECT_EQ(record_get_raw_status(), c.after) << c.status << " " << c.acc;
        EXPECT_EQ(notices(), c.notices) << c.status << " " << c.acc;
        // Closing brings the whole raw status back to zero, mode included, so no row inherits
        // anything from the one before.
        send(MSG_RECORD_CLOSE);
        EXPECT_EQ(record_get_raw_status(), 0u);
    }
}

TEST_F(Manager, ResetSystemModeFollowsAcc) {
    cfg_set_acc(1);
    reset_system_mode();
    EXPECT_EQ(record_get_system_mode(), (unsigned)SYSTEM_MODE_NORMAL);
    EXPECT_EQ(record_get_status(), 1u);
    cfg_set_acc(0);
    reset_system_mode();
    EXPECT_EQ(record_get_raw_status(), (unsigned)SYSTEM_MODE_PARKING);
    // Parking leaves the low status bit clear, yet the recorder still counts as active.
    EXPECT_EQ(record_is_active(), 1);
}

TEST_F(Manager, RepeatedReadyDoesNotLeakPopQueues) {
    for (int i = 0; i < 12; i++) send(MSG_RECORD_READY);
    // The live count is creations minus closes. Twelve readies must leave one normal and one event
    // queue, not 24.
    EXPECT_EQ(fake_queue().live, 2);
    EXPECT_EQ(record_get_raw_status(), SYSTEM_MODE_NORMAL | 1u);  // kept from the first
    send(MSG_RECORD_CLOSE);
    EXPECT_EQ(fake_queue().live, 0);
}

TEST_F(Manager, ChannelFilter) {
    // Substream 1 uses channels 2 and 3, renumbered from zero: channel 3 with two channels becomes
    // 1, while with one channel it is refused. A refused unit keeps its number, as does a wanted
    // one when renumber is false.
    struct Case {
        int ch, substream, channels;
        bool renumber;
        bool wanted;
        int ch_after;
    } cases[] = {
        {0, 0, 2, true, true, 0},  {1, 0, 2, true, true, 1},   {2, 0, 2, true, false, 2},
        {1, 0, 1, true, false, 1}, {2, 1, 2, true, true, 0},   {3, 1, 2, true, true, 1},
        {0, 1, 2, true, false, 0}, {1, 1, 1, true, false, 1},  {3, 1, 1, true, false, 3},
        {3, 2, 2, false, true, 3}, {1, 0, 1, false, false, 1}, {0, 0, 1, false, true, 0},
    };
    for (const Case& c : cases) {
        Unit u = rectest::make_unit(c.ch, {1, 2, 3}, true, 0, 10, kT0, 0);
        EXPECT_EQ(record_channel_wanted(u.bytes.data(), c.substream, c.channels, c.renumber),
                  c.wanted)
            << c.ch << " " << c.substream << " " << c.channels;
        // The filter rewrites the channel inside the unit's own header, so the result is read back
        // from the same bytes.
        EXPECT_EQ((int)fsh::ch(u.data()), c.ch_after) << c.ch << " " << c.substream;
    }
}

TEST_F(Manager, EventStartStopAndFlushOnTheWritersThreads) {
    rectest::Camera front(0, 10), rear(1, 10);
    send(MSG_RECORD_READY);
    auto& q = fake_queue();
    // Queue 0 normal, 1 event.
    for (const Unit& u : rectest::drive(front, &rear, kT0, 10)) q.units[0].push_back(u);
    // Records the normal units until the queue is empty, so the event starts with a normal file
    // that already has content.
    while (recording_normal_step() == 1) {
    }
    g_flags = 1;
    for (const Unit& u : rectest::drive(front, &rear, kT0 + 5, 10)) q.units[1].push_back(u);
    // Queue 1 is filled before this thread starts and again only after it is joined, because the
    // fake queue has no lock. The first loop retries up to 2000 times, a millisecond apart, until
    // a pop succeeds; the second drains the rest.
    std::thread pump([] {
        // The event pop thread runs while the manager closes the normal file.
        for (int i = 0; i < 2000 && recording_pop_event() == 0; i++) usleep(1000);
        while (!fake_queue().units[1].empty()) recording_pop_event();
    });
    send(MSG_RECORD_EVENT_START);
    EXPECT_EQ(record_get_status(), 3u);
    pump.join();
    // The event ends at kT0 + 12 and the next units are stamped from kT0 + 15, so the first one
    // popped during the flush is already past the end.
    g_end = (int)kT0 + 12;
    for (const Unit& u : rectest::drive(front, &rear, kT0 + 15, 1)) q.units[1].push_back(u);
    // The stop blocks the test's thread while it flushes, so the popping has to happen here.
    // Status 0x11 is the normal bit plus the flush bit 0x10; popping goes on until the flush bit
    // clears.
    std::thread flush([] {
        while (record_get_status() != 0x11) usleep(1000);
        while (record_get_status() & 0x10) recording_pop_event();
    });
    send(MSG_RECORD_EVENT_STOP, 0);
    flush.join();
    EXPECT_EQ(record_get_status(), 1u);
    EXPECT_EQ(event_writer()->open, 0);
    std::vector<int> n = notices();
    EXPECT_NE(std::find(n.begin(), n.end(), (int)MSG_UI_REC_EVT_END), n.end());
    send(MSG_RECORD_CLOSE);
}

TEST_F(Manager, FlushWaitIsBoundedWhenTheEncoderStopped) {
    stop_an_event_nothing_pops();
    EXPECT_EQ(event_writer()->open, 0);
    // A stop that timed out must leave the manager able to start another event, and a close in the
    // middle of that event must still clear everything.
    send(MSG_RECORD_EVENT_START);
    send(MSG_RECORD_CLOSE);
    EXPECT_EQ(record_get_raw_status(), 0u);
}

// The wait is measured on the platform clock: a test clock that the sleeps advance runs the
// whole 15 s time-out at once.
TEST_F(Manager, FlushWaitRunsOnThePlatformClock) {
    // The clock functions are lambdas without captures, so the time they share has to be static.
    static std::atomic<int64_t> now{1000};
    static const platform_clock_source clock = {[] { return now.load(); },
                                                [](int ms) { now += ms; }};
    platform_set_clock_source(&clock);
    record_set_flush_timeout_ms(15000);
    stop_an_event_nothing_pops();
    // Only the sleeps move this clock, so reaching 16000 from 1000 proves that the full time-out
    // was waited.
    EXPECT_GE(now.load(), 1000 + 15000);
    // Puts the real clock back, since the source is global and would otherwise stay in force for
    // later tests.
    platform_set_clock_source(nullptr);
    send(MSG_RECORD_CLOSE);
}

// The end of an event reopens the normal file in drive mode, but not while the UI has recording
// suspended.
TEST_F(Manager, AnEventEndReopensTheNormalFileUnlessSuspended) {
    for (int suspend : {0, 1}) {
        SCOPED_TRACE(suspend);
        record_set_suspend(0);
        send(MSG_RECORD_READY);
        EXPECT_EQ(normal_writer()->open, 1);
        g_flags = 1;
        send(MSG_RECORD_EVENT_START);
        ASSERT_EQ(record_get_status(), 3u);
        EXPECT_EQ(normal_writer()->open, 0);  // closed while the event is recorded
        // Suspended only after the event has begun, so that the ready above still opens the normal
        // file and just the reopening is tested.
        record_set_suspend(suspend);
        send(MSG_RECORD_EVENT_STOP, 1);
        EXPECT_EQ(normal_writer()->open, suspend ? 0 : 1);
        record_set_suspend(0);
        send(MSG_RECORD_CLOSE);
        EXPECT_EQ(record_get_raw_status(), 0u);
    }
}

TEST_F(Manager, EventStartIsRefusedBeforeReadyAndDuringAnEvent) {
    send(MSG_RECORD_EVENT_START);
    EXPECT_EQ(record_get_raw_status(), 0u);
    send(MSG_RECORD_READY);
    send(MSG_RECORD_EVENT_START);
    // The counter grows with every pop_reset call, so an unchanged value shows that the second
    // start left the queues alone.
    int resets = fake_queue().resets;
    send(MSG_RECORD_EVENT_START);
    EXPECT_EQ(fake_queue().resets, resets);
    send(MSG_RECORD_CLOSE);
}

TEST_F(Manager, ModeChanges) {
    send(MSG_RECORD_READY);
    // Discards the notices of the ready, leaving just those of the mode change for the comparison
    // below.
    notices();
    send(MSG_RECORD_CHANGE_MODE, (int)SYSTEM_MODE_PARKING);
    EXPECT_EQ(record_get_raw_status(), (unsigned)SYSTEM_MODE_PARKING);
    EXPECT_EQ(notices(), std::vector<int>{2039});
    EXPECT_EQ(recording_normal_step(), 0);  // parking: the normal steps record nothing
    send(MSG_RECORD_CHANGE_MODE, (int)SYSTEM_MODE_NORMAL);
    EXPECT_EQ(record_get_raw_status(), SYSTEM_MODE_NORMAL | 1u);
    EXPECT_EQ(notices(), std::vector<int>{2040});
    send(MSG_RECORD_SET_MODE, 0x30000000);  // the parking bit decides
    EXPECT_EQ(record_get_system_mode(), (unsigned)SYSTEM_MODE_PARKING);
    send(MSG_RECORD_CLOSE);
}

TEST_F(Manager, BrokenUnitsAndMissingWritersAreDropped) {
    send(MSG_RECORD_READY);
    Unit bad = rectest::make_unit(0, {1, 2, 3}, true, 0, 10, kT0, 0);
    // Spoils the first header byte but keeps the size, so the unit is popped normally and then
    // rejected for its content.
    bad.bytes[0] = 0;
    fake_queue().units[0].push_back(bad);
    EXPECT_EQ(recording_normal_step(), 0);
    EXPECT_EQ(recording_normal_step(), 0);  // empty queue
    EXPECT_EQ(recording_pop_net(), 0);      // no network queue
    send(MSG_RECORD_CLOSE);
}

// An empty queue is logged when it becomes empty, once, not at every retry of the pop thread.
TEST_F(Manager, AnEmptyQueueIsLoggedOncePerStretch) {
    send(MSG_RECORD_READY);
    rectest::Camera front(0, 10);
    testing::internal::CaptureStdout();
    for (int i = 0; i < 5; i++) recording_normal_step();
    fake_queue().units[0].push_back(front.frame(0, kT0));
    recording_normal_step();
    for (int i = 0; i < 5; i++) recording_normal_step();
    const std::string out = testing::internal::GetCapturedStdout();
    size_t n = 0;
    for (size_t p = out.find("pdata is NULL"); p != std::string::npos;
         p = out.find("pdata is NULL", p + 1))
        n++;
    // Five empty pops log one line, the frame ends that stretch, and the next five log a second.
    EXPECT_EQ(n, 2u) << out;
    send(MSG_RECORD_CLOSE);
}

// Does not use the fixture, because AVI has to be switched off before the manager is created.
TEST(ManagerNoAvi, WithoutWritersNothingIsCalled) {
    zr::testing::make_board_root("recnoavi");
    msgq_init();
    SystemConfigInit();
    cfg_set_channel_count(1);
    cfg_set_avi(0);
    cfg_set_acc(1);
    int flags = 1, end = 0;
    rectest::install_fake_deps(&flags, &end);
    ASSERT_EQ(record_manager_create(false), 1);
    record_set_flush_timeout_ms(50);
    rectest::Camera front(0, 10);
    msgq_msg m{};
    m.mtype = MSG_TYPE_RECORD;
    // Each message is followed by a queued unit and a normal step, so both the handler and the pop
    // path run with no writer present.
    for (int code : {600, 601, 602, 603, 605}) {
        m.code = code;
        record_manager_handle(&m);
        fake_queue().units[0].push_back(front.frame(0, kT0));
        recording_normal_step();
    }
    EXPECT_EQ(normal_writer(), nullptr);
}

}  // namespace
