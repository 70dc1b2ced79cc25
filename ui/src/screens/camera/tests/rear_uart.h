// The rear camera's UART of a board root as a pty, so the port opens as on the board, and
// the bytes the UI writes to it, write by write, with the pauses between.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "board_contract.h"
#include "ui_env.h"

class RearUart {
  public:
    // Makes the pty at the rear camera's UART under ROOT and watches the UI's UART writes and
    // sleeps.
    void open(const std::string& root) {
        unlink((root + zr::board_contract::kRearCameraPort).c_str());
        master = posix_openpt(O_RDWR | O_NOCTTY);
        ASSERT_GE(master, 0);
        ASSERT_EQ(0, grantpt(master));
        ASSERT_EQ(0, unlockpt(master));
        ASSERT_EQ(0,
                  symlink(ptsname(master), (root + zr::board_contract::kRearCameraPort).c_str()));
    }
    static void watch() {
        clear();
        ui_env e = uiDefaultEnv();
        e.uart_write = [](int, const void* buf, size_t len) -> ssize_t {
            std::lock_guard<std::mutex> lk(seen().mu);
            auto* b = static_cast<const uint8_t*>(buf);
            seen().writes.emplace_back(b, b + len);
            return ssize_t(len);
        };
        e.sleep_ms = [](unsigned ms) { pause(std::to_string(ms) + "ms"); };
        e.sleep_us = [](unsigned us) { pause(std::to_string(us) + "us"); };
        uiSetEnv(&e);
    }
    ~RearUart() {
        uiSetEnv(nullptr);
        if (master >= 0) close(master);
    }

    struct Seen {
        std::mutex mu;
        std::vector<std::vector<uint8_t>> writes;
        std::vector<std::string> pauses;  // "1us", "5ms"
    };
    static Seen& seen() {
        static Seen s;
        return s;
    }
    static void clear() {
        std::lock_guard<std::mutex> lk(seen().mu);
        seen().writes.clear();
        seen().pauses.clear();
    }
    // All bytes written, in order.
    static std::vector<uint8_t> bytes() {
        std::lock_guard<std::mutex> lk(seen().mu);
        std::vector<uint8_t> out;
        for (const auto& w : seen().writes) out.insert(out.end(), w.begin(), w.end());
        return out;
    }

  private:
    static void pause(const std::string& what) {
        std::lock_guard<std::mutex> lk(seen().mu);
        seen().pauses.push_back(what);
    }
    int master = -1;
};
