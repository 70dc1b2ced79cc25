// What the settings screens' tests share: the framework started on a simulated board with the
// generated run-time tree, the popup layer, the message link on the real queue, and helpers to
// tap a screen's widgets, read the recorder's codes, sysenv.cfg and the popups shown.
#pragma once

#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "base/screen_ctrl.h"
#include "base/sysinfo.h"
#include "core/system_msgq.h"

namespace screentest {

// Whether the framework's published tree shows that window now.
bool shows(const std::string& window);
// The codes and values waiting for the recorder (type 200), taken off the queue.
std::vector<std::pair<int, int>> drainCommands();
// Messages waiting on queue 4753.
int queuedMessages();
std::string sysenvPath();
// The file's bytes for a record: magic, then the record.
std::string recordBytes(const SysInfo& r);
// Lines of the board's command log (stubs and recorded tools) from line `from` on.
std::vector<std::string> commandLog(size_t from = 0);
// Every file of a folder (full paths), none when it does not exist.
std::vector<std::string> filesIn(const std::string& dir);
// Runs `act` and returns the settings popups ("popup_save_set", "popup_save_error",
// "popup_save_reboot") the framework showed meanwhile.
std::set<std::string> popupsDuring(const std::function<void()>& act);

bool idle(ScreenCtrl& s);
// Taps a widget of the screen's window and waits until the action it started has ended.
void tap(ScreenCtrl& s, const std::string& widget);

class ScreenTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;
    // Replaces the generated share/ by a copy whose script and image folders take own files.
    static void ownTree();

    SystemMsgQ queue;
};

}  // namespace screentest
