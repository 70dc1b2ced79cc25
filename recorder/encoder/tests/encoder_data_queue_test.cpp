// The encoded-frame queue's pop queues over a queue filled by a writer that keeps the driver's
// rules: availability, the pre-event rewind, catch-up, masks, end marks, the frame-rate filter,
// forced I, corrupt units, closing while popping, the mode clock, the network copy and audio.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <atomic>
#include <thread>
#include <vector>

#include "board_fixture.h"
#include "device.h"
#include "encoder/encoder_data_queue.h"
#include "encoder/tests/fq_test_writer.h"
#include "hal/vorel/hal_encoder.h"
#include "hal/vorel/tests/fake_soc.h"
#include "system/system_config.h"
#include "system/system_device.h"

namespace {

std::atomic<unsigned> g_mode{SYSTEM_MODE_NORMAL};
unsigned test_mode(void) {
    return g_mode.load();
}

class DataQueue : public ::testing::Test {
  protected:
    void SetUp() override {
        zr::testing::make_board_root("dq");
        DeviceConfigOpenFile((zr::testing::source_dir() + "/etc/DEV_TRX4870_HD4D1.cfg").c_str());
        SystemConfigInit();
        cfg_set_channel_count(2);
        for (int ch = 0; ch < 4; ch++) {
            cfg_set_record_fps(ch, 30);
            cfg_set_parking_fps(ch, 15);
        }
        board_.wait_limit = std::chrono::microseconds(50);
        fake_soc::install(&board_);
        // The tests step the clock themselves.
        static const data_queue_env env = {test_mode, [] {}};
        data_queue_set_env(&env);
        ASSERT_EQ(1, hal_encoder_open());
    }
    // The queue outlives a case unless it is released: its mapping is this case's board.
    void TearDown() override { data_queue_shutdown(); }
    void init(int network = 0, uint32_t end_offset = FQ_DATA_SIZE - 0x100000) {
        writer_.reset(new FqTestWriter(board_.enc_map, end_offset));
        int fd = dev_open("/dev/vpu_enc", O_RDWR);
        ASSERT_EQ(1, data_queue_init(network, fd, 5));
    }
    // `n` units alternating channels 0 and 1, I-frames every 30 units of a channel.
    void fill(int n, uint32_t vl = 100) {
        for (int i = 0; i < n; i++) {
            FqTestWriter::Unit u;
            u.ch = (unsigned)(i & 1);
            u.vop = (i / 2) % 30 == 0 ? 1 : 0;
            u.vl = vl;
            u.sec = 1000 + (uint32_t)i;
            writer_->push(u);
        }
    }
    // Pops until the queue has nothing more; the descriptor indices handed out.
    std::vector<int> drain(int client) {
        std::vector<int> got;
        data_queue_unit u;
        while (data_queue_pop_unit(client, &u) > 0) got.push_back(data_queue_get_pop_id(client));
        return got;
    }
    fake_soc::Board board_;
    std::unique_ptr<FqTestWriter> writer_;
};

TEST_F(DataQueue, EmptyQueueWaitsAHundredAndOneTimesThenReturnsZero) {
    init();
    int c = data_queue_create_pop_queue(0x3, DQ_ROLE_NORMAL);
    ASSERT_EQ(0, c);
    board_.trace.take();
    board_.trace_waits = true;
    data_queue_unit u;
    EXPECT_EQ(0, data_queue_pop_unit(c, &u));
    auto lines = board_.trace.take();
    ASSERT_EQ(1u, lines.size());
    EXPECT_EQ("vpu_enc 30 x102", lines[0]);  // the rewind's wait, then 101 tries
    EXPECT_EQ(0, data_queue_pop_unit(7, &u));
}

TEST_F(DataQueue, RewindHandsOutOnlyWrittenUnits) {
    struct Case {
        int pushed, role;
        int ticks_after_change;  // 800 ms steps since the last mode change, -1 none
        int first, count;        // first index handed out, units handed out
    } cases[] = {
        // u = 60 units a second: a normal client starts one second back.
        {100, DQ_ROLE_NORMAL, -1, 41, 59},
        // Fewer units than the rewind: never before the oldest valid unit.
        {5, DQ_ROLE_NORMAL, -1, 1, 4},
        // Event client right after a change: no pre-event units; nothing stale either.
        {100, DQ_ROLE_EVENT, 0, -1, 0},
        // 2.4 s after a change: u * (2 - 1).
        {100, DQ_ROLE_EVENT, 3, 41, 59},
        // 30 s after: u * 6 + 30 / 2 = 375 units.
        {1000, DQ_ROLE_EVENT, 38, 626, 374},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << k.pushed << " role " << k.role);
        init();
        fill(k.pushed);
        if (k.ticks_after_change >= 0) {
            data_queue_clock_tick(SYSTEM_MODE_PARKING);
            data_queue_clock_tick(SYSTEM_MODE_NORMAL);
            for (int i = 0; i < k.ticks_after_change; i++)
                data_queue_clock_tick(SYSTEM_MODE_NORMAL);
        }
        int c = data_queue_create_pop_queue(0x3, k.role);
        ASSERT_GE(c, 0);
        // The rewind's position; the forced I then drops the P-frames before each I.
        data_queue_get_first_iframe_time(c);
        const int rewound = data_queue_get_pop_id(c);
        std::vector<int> got = drain(c);
        if (k.count == 0) {
            EXPECT_TRUE(got.empty());
            EXPECT_EQ(k.pushed - 1, rewound);
        } else {
            EXPECT_EQ(k.first - 1, rewound);
            ASSERT_FALSE(got.empty());
            EXPECT_LE((int)got.size(), k.count);
        }
        for (int g : got) EXPECT_LT(g, k.pushed);
        data_queue_shutdown();
    }
}

TEST_F(DataQueue, RewindAcrossTheDescriptorWrap) {
    cfg_set_channel_count(1);
    for (int ch = 0; ch < 4; ch++) cfg_set_record_fps(ch, 10);
    init();
    for (int i = 0; i < 10003; i++) writer_->push(FqTestWriter::Unit{0, 0, 10, 20});
    ASSERT_EQ(3u, writer_->push_id());
    int c = data_queue_create_pop_queue(0x1, DQ_ROLE_NORMAL);
    data_queue_get_first_iframe_time(c);
    EXPECT_EQ(9993, data_queue_get_pop_id(c));
    // Every descriptor holds a valid unit now: the client still stops at the newest one.
    writer_->push(FqTestWriter::Unit{0, 1, 10, 20});
    std::vector<int> got = drain(c);
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(3, got.back());
    EXPECT_LE(got.size(), 10u);
}

TEST_F(DataQueue, ClientFallingBehindIsForcedToAnIFrameThenReset) {
    // Room for about a thousand units of 1072 bytes.
    init(0, 1000 * 1072);
    fill(1000, 1000);
    int c = data_queue_create_pop_queue(0x3, DQ_ROLE_NORMAL);
    data_queue_unit u;
    ASSERT_GT(data_queue_pop_unit(c, &u), 0);
    // 85 % behind: the next video of the unit's channel starts at an I-frame.
    fill(790, 1000);
    ASSERT_GT(data_queue_pop_unit(c, &u), 0);
    const unsigned ch = fsh::ch(u.fsh);
    while (fsh::ch(u.fsh) != ch) ASSERT_GT(data_queue_pop_unit(c, &u), 0);
    EXPECT_EQ(1u, fsh::vop(u.fsh));
    EXPECT_GT(data_queue_get_backlog_percent(), 80);
    // 95 % behind: the client is rewound to one second before the newest unit.
    fill(950, 1000);
    ASSERT_GT(data_queue_pop_unit(c, &u), 0);
    ASSERT_GT(data_queue_pop_unit(c, &u), 0);
    const int behind =
        (int)((writer_->push_id() + FQ_DESC_COUNT - data_queue_get_pop_id(c)) % FQ_DESC_COUNT);
    EXPECT_LE(behind, 61);
}

TEST_F(DataQueue, MaskEndMarkAndForcedIPerClient) {
    init();
    int normal = data_queue_create_pop_queue(0x1, DQ_ROLE_NORMAL);
    int event = data_queue_create_pop_queue(0x2, DQ_ROLE_EVENT);
    data_queue_get_first_iframe_time(normal);
    data_queue_get_first_iframe_time(event);
    writer_->push({0, 0, 30, 100});     // P of channel 0 before any I: dropped
    writer_->push({0, 0, 30, 0, 200});  // audio while channel 0 waits for its I
    const uint32_t audio_at = writer_->offset_of(writer_->push_id() - 1);
    writer_->push({1, 1, 30, 100});         // I of channel 1
    writer_->push({0, 1, 30, 100});         // I of channel 0
    writer_->push({0, 0, 30, 0, 0, true});  // end mark
    std::vector<std::string> n, e;
    data_queue_unit u;
    auto describe = [](const data_queue_unit& u) {
        return std::to_string(fsh::ch(u.fsh)) + (fsh::al(u.fsh) ? "A" : "") +
               (fsh::vop(u.fsh) ? "I" : "") + (fsh::end_mark(u.fsh) ? "E" : "") +
               (fsh::skip_video(u.fsh) ? "s" : "");
    };
    while (data_queue_pop_unit(normal, &u) > 0) n.push_back(describe(u));
    while (data_queue_pop_unit(event, &u) > 0) e.push_back(describe(u));
    EXPECT_EQ((std::vector<std::string>{"0As", "0I", "0E"}), n);
    EXPECT_EQ((std::vector<std::string>{"0As", "1I"}), e);
    // The mark is the client's own: the driver's header is untouched.
    EXPECT_FALSE(fsh::skip_video(board_.enc_map + audio_at));
}

TEST_F(DataQueue, FrameRateFilterIsPerClient) {
    init();
    int a = data_queue_create_pop_queue(0x1, DQ_ROLE_NORMAL);
    int b = data_queue_create_pop_queue(0x2, DQ_ROLE_OTHER);
    data_queue_get_first_iframe_time(a);
    data_queue_get_first_iframe_time(b);
    writer_->push({0, 1, 30, 100});
    writer_->push({1, 1, 15, 100});     // channel 1 still at the old rate: B drops it
    writer_->push({0, 0, 30, 0, 200});  // audio: A takes it, B drops it
    writer_->push({1, 1, 30, 100});     // matching rate again
    writer_->push({0, 0, 30, 0, 200});
    auto count = [&](int c) {
        int n = 0;
        data_queue_unit u;
        while (data_queue_pop_unit(c, &u) > 0) n++;
        return n;
    };
    EXPECT_EQ(3, count(a));  // the I and both audio units
    EXPECT_EQ(2, count(b));  // I at 30 fps, audio after it
}

TEST_F(DataQueue, CorruptDescriptorsAndHeadersAreSkipped) {
    init();
    int c = data_queue_create_pop_queue(0x3, DQ_ROLE_OTHER);
    data_queue_get_first_iframe_time(c);
    writer_->push({0, 1, 30, 100});
    uint32_t bad1 = writer_->push({0, 0, 30, 100});
    uint32_t bad2 = writer_->push({0, 0, 30, 100});
    uint32_t bad3 = writer_->push({0, 0, 30, 100});
    uint32_t bad4 = writer_->push({0, 0, 30, 100});
    writer_->push({0, 0, 30, 100});
    writer_->write_desc(bad1, 0, FQ_DATA_SIZE - 10, 172);  // runs past the data area
    writer_->write_desc(bad2, 0, 0, 0);                    // no size
    board_.enc_map[writer_->offset_of(bad3)] = 0;          // no start code
    // Lengths larger than the unit.
    fsh::wr32(board_.enc_map + writer_->offset_of(bad4) + 20, 5000);
    std::vector<int> got = drain(c);
    EXPECT_EQ((std::vector<int>{0, 5}), got);
}

TEST_F(DataQueue, RolesReuseTheirQueueAndSlotsRunOut) {
    init();
    int n = data_queue_create_pop_queue(0x1, DQ_ROLE_NORMAL);
    int e = data_queue_create_pop_queue(0x3, DQ_ROLE_EVENT);
    EXPECT_EQ(n, data_queue_create_pop_queue(0x3, DQ_ROLE_NORMAL));
    EXPECT_EQ(e, data_queue_create_pop_queue(0x3, DQ_ROLE_EVENT));
    for (int i = 2; i < DQ_MAX_CLIENTS; i++)
        EXPECT_EQ(i, data_queue_create_pop_queue(1, DQ_ROLE_OTHER));
    EXPECT_EQ(-1, data_queue_create_pop_queue(1, DQ_ROLE_OTHER));
    EXPECT_EQ(1, data_queue_close_pop_queue(4));
    EXPECT_EQ(4, data_queue_create_pop_queue(1, DQ_ROLE_NETWORK));
    EXPECT_EQ(1, data_queue_close_pop_queue(4));
    EXPECT_EQ(1, data_queue_close_pop_queue(4));  // twice: nothing left to free
    EXPECT_EQ(0, data_queue_pop_reset(4));
    EXPECT_EQ(1, data_queue_pop_reset(n));
}

TEST_F(DataQueue, CloseWaitsForThePopInProgress) {
    board_.wait_limit = std::chrono::microseconds(2000);
    init();
    for (int round = 0; round < 20; round++) {
        int c = data_queue_create_pop_queue(0x3, DQ_ROLE_NORMAL);
        ASSERT_GE(c, 0);
        std::atomic<bool> started{false};
        std::thread t([&] {
            started = true;
            data_queue_unit u;
            while (data_queue_pop_unit(c, &u) > 0) {
            }
        });
        while (!started) std::this_thread::yield();
        if (round % 2) fill(3);
        EXPECT_EQ(1, data_queue_close_pop_queue(c));
        t.join();
    }
}

TEST_F(DataQueue, FirstIFrameTimeDoesNotConsume) {
    init();
    fill(10);
    writer_->push({0, 1, 30, 100, 0, false, 4242});
    int c = data_queue_create_pop_queue(0x1, DQ_ROLE_EVENT);
    data_queue_clock_tick(SYSTEM_MODE_PARKING);
    for (int i = 0; i < 40; i++) data_queue_clock_tick(SYSTEM_MODE_PARKING);
    // Rewound to the oldest unit: the next I of channel 0 after it.
    EXPECT_EQ(4242u, data_queue_get_first_iframe_time(c));
    const int at = data_queue_get_pop_id(c);
    EXPECT_EQ(4242u, data_queue_get_first_iframe_time(c));
    EXPECT_EQ(at, data_queue_get_pop_id(c));
}

TEST_F(DataQueue, ModeClockResetsOnChangeAndCapsAtFiftySeconds) {
    init();
    data_queue_clock_tick(0);  // no record manager: nothing counted
    EXPECT_EQ(0, __after_changemode_get_elapse_time());
    for (int i = 0; i < 5; i++) data_queue_clock_tick(SYSTEM_MODE_NORMAL);
    EXPECT_EQ(4, __after_changemode_get_elapse_time());
    data_queue_clock_tick(SYSTEM_MODE_PARKING);
    EXPECT_EQ(0, __after_changemode_get_elapse_time());
    for (int i = 0; i < 100; i++) data_queue_clock_tick(SYSTEM_MODE_PARKING);
    EXPECT_EQ(50, __after_changemode_get_elapse_time());
}

TEST_F(DataQueue, NetworkCopyWrapsAtItsEndOffset) {
    init(1);
    const uint8_t* net = data_queue_network_copy();
    ASSERT_NE(nullptr, net);
    auto word = [&](uint32_t off) { return fsh::rd32(net + off); };
    EXPECT_EQ(0x500000u, word(0x1400000));
    EXPECT_EQ(0x1300000u, word(0x1400010));
    EXPECT_EQ(1u, word(0x1400014));
    std::vector<uint8_t> payload(500000, 0xAB);
    ASSERT_EQ(1, data_queue_push_rtsp(payload.data(), 100, 0, 1, 1, 1, 30, 77, 5));
    EXPECT_EQ(0x500000u, word(0x1400018 + 12));  // first unit's descriptor
    EXPECT_EQ(FSH_START_CODE, fsh::start_code(net + 0x500000));
    EXPECT_EQ(77u, fsh::sec(net + 0x500000));
    EXPECT_EQ(172u, fsh::len(net + 0x500000));
    // Fill up to 0x12FFFF0, then a unit that starts there is written whole.
    uint32_t remaining = 0x12FFFF0 - word(0x1400000);
    while (remaining) {
        uint32_t b = remaining > 500072 ? 500072 : remaining;
        if (remaining - b != 0 && remaining - b < 72) b = remaining / 2;
        ASSERT_EQ(1, data_queue_push_rtsp(payload.data(), (int)(b - 72), 1, 1, 0, 1, 30, 78, 0));
        remaining -= b;
    }
    ASSERT_EQ(0x12FFFF0u, word(0x1400000));
    ASSERT_EQ(1, data_queue_push_rtsp(payload.data(), 400000, 0, 1, 0, 1, 30, 79, 0));
    EXPECT_EQ(0xAB, net[0x12FFFF0 + 72 + 399999]);
    EXPECT_EQ(0x500000u, word(0x1400000));
    // The next unit overwrites the first: the oldest valid unit moves past it first.
    ASSERT_EQ(1, data_queue_push_rtsp(payload.data(), 100, 0, 1, 1, 1, 30, 80, 0));
    EXPECT_NE(0u, word(0x140000C));
    EXPECT_EQ(0, data_queue_push_rtsp(payload.data(), 0x80000, 0, 1, 1, 1, 30, 80, 0));
    data_queue_shutdown();
    shmctl(shmget(1234, 0, 0), IPC_RMID, nullptr);  // the recorder never removes it
}

TEST_F(DataQueue, NoNetworkCopyWithoutTheProfileSwitch) {
    init(0);
    EXPECT_EQ(nullptr, data_queue_network_copy());
    uint8_t b[4] = {};
    EXPECT_EQ(0, data_queue_push_rtsp(b, 4, 0, 1, 1, 1, 30, 1, 0));
    EXPECT_EQ(-1, shmget(1234, 0, 0));
    EXPECT_EQ(0, data_queue_push_hls(b, 4, 0, 1, 1, 1, 30, 1, 0));
}

TEST_F(DataQueue, AudioGoesToTheEncoderInPairs) {
    init();
    board_.trace.take();
    std::vector<uint8_t> period(2048, 1);
    EXPECT_EQ(1, data_queue_feed_audio(period.data(), 2048));
    EXPECT_TRUE(board_.trace.take().empty());
    board_.audio_refusals = 3;
    EXPECT_EQ(1, data_queue_feed_audio(period.data(), 2048));
    auto lines = board_.trace.take();
    ASSERT_EQ(2u, lines.size());
    EXPECT_EQ("vpu_enc 40 audio refused x3", lines[0]);
    EXPECT_EQ("vpu_enc 40 audio", lines[1]);
    // A period left alone when the capture stopped is not paired with the next one.
    EXPECT_EQ(1, data_queue_feed_audio(period.data(), 2048));
    data_queue_drop_audio();
    EXPECT_EQ(1, data_queue_feed_audio(period.data(), 2048));
    EXPECT_TRUE(board_.trace.take().empty());
    EXPECT_EQ(1, data_queue_feed_audio(period.data(), 2048));
    EXPECT_EQ(1u, board_.trace.take().size());
    board_.audio_refusals = 1000;
    data_queue_feed_audio(period.data(), 2048);
    EXPECT_EQ(-1, data_queue_feed_audio(period.data(), 2048));
    EXPECT_EQ(-1, data_queue_feed_audio(period.data(), 1 << 20));
}

}  // namespace
