// Timers, threads, mutexes and utilities.
#include <errno.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "board_fixture.h"
#include "board_path.h"
#include "fw_fixture.h"
#include "mmstools.h"

namespace {

using fwtest::waitFor;

// A gate a callback waits at until the test opens it.
struct Gate {
    std::mutex mu;
    std::condition_variable cv;
    bool open = false;
    void wait() {
        std::unique_lock<std::mutex> lk(mu);
        cv.wait(lk, [&] { return open; });
    }
    void release() {
        std::lock_guard<std::mutex> lk(mu);
        open = true;
        cv.notify_all();
    }
};

// Waits until a fresh periodic timer of `ms` has fired `n` times: time measured by the timers
// themselves, so a busy machine that delays the timer under test delays this one too.
void waitPeriods(int n, unsigned int ms = 2) {
    MMSTimer ref;
    auto ticks = std::make_shared<std::atomic<int>>(0);
    ref.timeOut.connect([ticks] { (*ticks)++; });
    ASSERT_TRUE(ref.start(ms));
    ASSERT_TRUE(waitFor([&] { return *ticks >= n; }));
}

using Clock = std::chrono::steady_clock;

TEST(TimerTest, SingleShotCountsAsRunningUntilItsCallbackReturns) {
    MMSTimer t(true);
    Gate gate;
    std::atomic<int> fired{0};
    t.timeOut.connect([&] {
        fired++;
        gate.wait();
    });
    EXPECT_FALSE(t.isRunning());
    ASSERT_TRUE(t.start(1));
    EXPECT_TRUE(t.isRunning());
    ASSERT_TRUE(waitFor([&] { return fired == 1; }));
    EXPECT_TRUE(t.isRunning());  // still inside the callback
    t.stop();
    EXPECT_TRUE(t.isRunning());  // a stop does not end a running callback
    gate.release();
    EXPECT_TRUE(waitFor([&] { return !t.isRunning(); }));
    waitPeriods(10);
    EXPECT_EQ(fired, 1);
}

TEST(TimerTest, StopBeforeTheTimeOutCancelsIt) {
    MMSTimer t(true);
    std::atomic<int> fired{0};
    t.timeOut.connect([&] { fired++; });
    // A stop that came after the time-out (a busy machine) proves nothing: made again.
    for (int attempt = 0;; ++attempt) {
        ASSERT_LT(attempt, 50);
        auto started = Clock::now();
        t.start(50);
        t.stop();
        if (Clock::now() - started < std::chrono::milliseconds(25)) break;
        ASSERT_TRUE(waitFor([&] { return !t.isRunning(); }));
        fired = 0;
    }
    EXPECT_FALSE(t.isRunning());
    waitPeriods(1, 100);
    EXPECT_EQ(fired, 0);
}

TEST(TimerTest, PeriodicFiresUntilStopped) {
    MMSTimer t;
    std::atomic<int> fired{0};
    t.timeOut.connect([&] { fired++; });
    t.start(2);
    ASSERT_TRUE(waitFor([&] { return fired >= 5; }));
    EXPECT_TRUE(t.isRunning());
    t.stop();
    EXPECT_TRUE(waitFor([&] { return !t.isRunning(); }));
    int n = fired;
    waitPeriods(10);
    EXPECT_EQ(fired, n);
}

TEST(TimerTest, BlockedCallbackDelaysNoOtherTimer) {
    Gate gate;
    MMSTimer blocked(true), other;
    std::atomic<int> ticks{0};
    std::atomic<bool> inside{false};
    blocked.timeOut.connect([&] {
        inside = true;
        gate.wait();
    });
    other.timeOut.connect([&] { ticks++; });
    blocked.start(1);
    ASSERT_TRUE(waitFor([&] { return inside.load(); }));
    other.start(2);
    EXPECT_TRUE(waitFor([&] { return ticks >= 5; }));
    EXPECT_TRUE(blocked.isRunning());
    gate.release();
    other.stop();
    // Deleting a timer does not wait for its callback: let both end before the gate and the
    // counter they use go out of scope.
    EXPECT_TRUE(waitFor([&] { return !blocked.isRunning() && !other.isRunning(); }));
}

TEST(TimerTest, CallbackStopsItsOwnPeriodicTimer) {
    MMSTimer t;
    std::atomic<int> fired{0};
    t.timeOut.connect([&] {
        if (++fired == 3) t.stop();
    });
    t.start(1);
    ASSERT_TRUE(waitFor([&] { return !t.isRunning(); }));
    waitPeriods(10);
    EXPECT_EQ(fired, 3);
}

TEST(TimerTest, CallbackDeletesItsOwnTimer) {
    std::atomic<int> fired{0};
    std::atomic<bool> deleted{false};
    auto* t = new MMSTimer();
    t->timeOut.connect([&, t] {
        fired++;
        delete t;
        deleted = true;
    });
    t->start(1);
    ASSERT_TRUE(waitFor([&] { return deleted.load(); }));
    waitPeriods(10);
    EXPECT_EQ(fired, 1);
}

TEST(TimerTest, AnotherThreadDeletesATimerWhoseCallbackRuns) {
    Gate gate;
    std::atomic<bool> inside{false}, finished{false};
    auto* t = new MMSTimer(true);
    t->timeOut.connect([&] {
        inside = true;
        gate.wait();
        finished = true;
    });
    t->start(1);
    ASSERT_TRUE(waitFor([&] { return inside.load(); }));
    delete t;  // must neither block nor pull the signal from under the callback
    gate.release();
    EXPECT_TRUE(waitFor([&] { return finished.load(); }));
}

// Restarted every 50 ms for 250 ms, a 150 ms timer never fires, then fires 150 ms after the
// last start. A pause between two starts that reached 150 ms (a busy machine) proves nothing:
// the run is made again.
TEST(TimerTest, RestartPushesTheDeadline) {
    MMSTimer t(true);
    std::atomic<int> fired{0};
    std::atomic<long> fired_at_ms{0};
    auto origin = Clock::now();
    auto since = [&](Clock::time_point p) {
        return (long)std::chrono::duration_cast<std::chrono::milliseconds>(p - origin).count();
    };
    t.timeOut.connect([&] {
        fired_at_ms = since(Clock::now());
        fired++;
    });
    for (int attempt = 0;; ++attempt) {
        ASSERT_LT(attempt, 20);
        fired = 0;
        bool gap = false;
        long last = since(Clock::now());
        t.start(150);
        for (int i = 0; i < 5; i++) {
            waitPeriods(1, 50);
            long now = since(Clock::now());
            gap = gap || now - last >= 140;
            last = now;
            t.start(150);
        }
        if (gap) {
            ASSERT_TRUE(waitFor([&] { return !t.isRunning(); }));
            continue;
        }
        EXPECT_EQ(fired, 0);
        ASSERT_TRUE(waitFor([&] { return fired == 1; }));
        EXPECT_GE(fired_at_ms.load(), last + 150);
        break;
    }
}

TEST(TimerTest, CallbackRestartsItsSingleShotTimer) {
    MMSTimer t(true);
    std::atomic<int> fired{0};
    t.timeOut.connect([&] {
        if (++fired < 3) t.start(1);
    });
    t.start(1);
    EXPECT_TRUE(waitFor([&] { return fired == 3 && !t.isRunning(); }));
}

TEST(TimerTest, LongIntervalsDoNotFireEarly) {
    MMSTimer t(true);
    std::atomic<int> fired{0};
    t.timeOut.connect([&] { fired++; });
    EXPECT_TRUE(t.start(216000000u));
    waitPeriods(10);
    EXPECT_EQ(fired, 0);
    EXPECT_TRUE(t.isRunning());
}

class Worker : public MMSThread {
  public:
    Gate gate;
    std::atomic<int> runs{0};
    bool block = true;

  protected:
    void threadMain() override {
        runs++;
        if (block) gate.wait();
    }
};

TEST(ThreadTest, StartRunsThreadMainAndRefusesASecondStart) {
    Worker w;
    EXPECT_FALSE(w.isStarted());
    ASSERT_TRUE(w.start());
    EXPECT_TRUE(w.isStarted());  // start returns after threadMain has begun
    EXPECT_TRUE(w.isRunning());
    EXPECT_FALSE(w.start());
    w.gate.release();
    EXPECT_TRUE(waitFor([&] { return !w.isRunning(); }));
    EXPECT_TRUE(w.isStarted());
    w.block = false;
    EXPECT_TRUE(w.start());  // again after it returned
    EXPECT_TRUE(waitFor([&] { return w.runs == 2 && !w.isRunning(); }));
}

TEST(MutexTest, ErrorCheckingSemantics) {
    for (MMSMutexType type : {MMSMUTEX_DEFAULT, MMSMUTEX_ERRORCHECK}) {
        MMSMutex m(type);
        EXPECT_EQ(m.unlock(), EPERM);
        EXPECT_EQ(m.lock(), 0);
        EXPECT_EQ(m.lock(), EDEADLK);
        EXPECT_EQ(m.trylock(), EBUSY);
        int other = -1, otherUnlock = -1;
        std::thread([&] {
            other = m.trylock();
            otherUnlock = m.unlock();
        }).join();
        EXPECT_EQ(other, EBUSY);
        EXPECT_EQ(otherUnlock, EPERM);
        EXPECT_EQ(m.unlock(), 0);
        EXPECT_EQ(m.trylock(), 0);
        EXPECT_EQ(m.unlock(), 0);
    }
}

TEST(UtilsTest, MillisecondClockWrapsAtAMillion) {
    struct {
        unsigned int start, end, diff;
    } cases[] = {{0, 0, 0}, {100, 350, 250}, {999990, 10, 20}, {999999, 0, 1}, {5, 4, 999999}};
    for (const auto& c : cases) EXPECT_EQ(getMDiff(c.start, c.end), c.diff) << c.start;
    unsigned int a = getMTimeStamp();
    EXPECT_LT(a, 1000000u);
    msleep(15);
    EXPECT_GE(getMDiff(a, getMTimeStamp()), 15u);
}

TEST(UtilsTest, FileExistsOnTheBoardWhetherOrNotReadable) {
    zr::testing::make_board_root("fwutil");
    std::string pc = zr::testing::make_temp_dir("fwutil");  // a PC path, not the board's
    std::string f = fwtest::writeFile(board_path("/tmp"), "f", "x");
    chmod(f.c_str(), 0);
    EXPECT_TRUE(file_exist("/tmp/f"));
    EXPECT_TRUE(file_exist("/tmp"));
    EXPECT_FALSE(file_exist("/tmp/missing"));
    EXPECT_FALSE(file_exist(pc));
    fwtest::enterInstallDir();  // relative paths: the install directory
    EXPECT_TRUE(file_exist("share/MANIFEST"));
}

TEST(UtilsTest, CommandRunnerSplitsAtBlanksHonouringQuotes) {
    zr::testing::make_board_root("fwcmd");
    std::string dir = zr::testing::make_temp_dir("fwcmd");
    std::string out = dir + "/out";
    pid_t pid = executeCmd("sh -c 'printf \"%s|\" \"$@\" > " + out + "' x 'a b'  \"c  d\" e");
    ASSERT_GT(pid, 0);
    int st = 0;
    ASSERT_EQ(waitpid(pid, &st, 0), pid);
    EXPECT_EQ(zr::testing::read_file(out), "a b|c  d|e|");
    EXPECT_EQ(executeCmd(""), -1);
    EXPECT_EQ(executeCmd("   "), -1);
    // No shell: metacharacters are plain arguments.
    pid = executeCmd("/bin/sh -c 'exit 0' ; touch " + dir + "/bad");
    ASSERT_GT(pid, 0);
    waitpid(pid, &st, 0);
    EXPECT_NE(access((dir + "/bad").c_str(), F_OK), 0);
}

}  // namespace
