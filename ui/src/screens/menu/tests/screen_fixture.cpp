/*
 * Drives screens with real taps through the framework and watches the results from outside, in the
 * window tree file, the message queue and the command log. SetUp() gives each test the main
 * window, an open queue, a default record and known global flags. tap() waits for the screen to be
 * idle before and after the touch, so the checks that follow see a finished action.
 */
#include "screen_fixture.h"

#include <dirent.h>
#include <sys/msg.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <sstream>
#include <thread>

#include "board_fixture.h"
#include "core/popup_ctrl.h"
#include "core/ui_state.h"
#include "fw_fixture.h"
#include "msg_codes.h"
#include "msgq.h"
#include "ui_env.h"

using zr::testing::read_file;

namespace screentest {

namespace {
// BOARD_ROOT has to be set before any helper runs, since a string cannot be built from null.
std::string boardRoot() {
    return getenv("BOARD_ROOT");
}
}  // namespace

bool shows(const std::string& window) {
    // The space after the name keeps "popup_save" from matching a line for "popup_save_set".
    return read_file(boardRoot() + "/run/ui_tree.txt").find("window " + window + " ") !=
           std::string::npos;
}

// Messages are taken off the queue, so a second call returns only what was sent since.
std::vector<std::pair<int, int>> drainCommands() {
    std::vector<std::pair<int, int>> out;
    msgq_msg m{};
    while (msgq_recv(&m, MSG_TYPE_SYSTEM, 1) > 0) out.push_back({m.code, m.value});
    return out;
}

int queuedMessages() {
    msqid_ds st{};
    // -1 tells a failed query from an empty queue, which gives 0.
    return msgctl(msgq_id(), IPC_STAT, &st) == 0 ? static_cast<int>(st.msg_qnum) : -1;
}

std::string sysenvPath() {
    return boardRoot() + SYSINFO_PATH;
}

std::string recordBytes(const SysInfo& r) {
    // The file image is the four magic bytes followed by the record as it lies in memory.
    std::string s(4 + sizeof r, '\0');
    uint32_t magic = SYSINFO_MAGIC;
    memcpy(&s[0], &magic, 4);
    memcpy(&s[4], &r, sizeof r);
    return s;
}

// `from` is the number of lines to skip: with five lines logged, 3 returns the last two.
std::vector<std::string> commandLog(size_t from) {
    std::istringstream in(read_file(boardRoot() + "/run/commands.log"));
    std::vector<std::string> out;
    std::string line;
    for (size_t i = 0; std::getline(in, line); i++)
        if (i >= from) out.push_back(line);
    return out;
}

// A folder that cannot be opened gives an empty list, and the names come in directory order,
// unsorted.
std::vector<std::string> filesIn(const std::string& dir) {
    std::vector<std::string> out;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') out.push_back(dir + "/" + e->d_name);
        closedir(d);
    }
    return out;
}

std::set<std::string> popupsDuring(const std::function<void()>& act) {
    std::set<std::string> seen;
    std::atomic<bool> done{false};
    // Only this thread touches `seen` until the join, so the set needs no lock. A popup shown for
    // less than one polling round can be missed.
    std::thread watch([&] {
        while (!done) {
            for (const char* p : {"popup_save_set", "popup_save_error", "popup_save_reboot"})
                if (shows(p)) seen.insert(p);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    act();
    done = true;
    watch.join();
    return seen;
}

namespace {
struct TimerAccess : ScreenCtrl {
    static bool running(ScreenCtrl& s) {
        // Naming the member through the derived struct gives access to it, yet the pointer fits
        // any ScreenCtrl; no TimerAccess object is needed.
        MMSTimer* t = s.*(&TimerAccess::inputTimer);
        return t && t->isRunning();
    }
};
}  // namespace

// Both are checked because a touch is dropped while the previous action's timer still runs, even
// when busy has cleared.
bool idle(ScreenCtrl& s) {
    return !s.isBusy() && !TimerAccess::running(s);
}

void tap(ScreenCtrl& s, const std::string& widget) {
    MMSWindow* w = s.getWindow();
    MMSWidget* wg = w ? w->findWidget(widget) : nullptr;
    ASSERT_NE(wg, nullptr) << s.getName() << " has no " << widget << " shown";
    MMSFBRectangle r = wg->getGeometry();
    ASSERT_TRUE(fwtest::waitFor([&] { return idle(s); }));
    // The touch lands in the middle: x 100 with width 60 gives 130.
    fwtest::tap(r.x + r.w / 2, r.y + r.h / 2);
    ASSERT_TRUE(fwtest::waitFor([&] { return idle(s); })) << widget;
}

void ScreenTest::SetUp() {
    fwtest::startFramework();
    MMSWindow* main = screenDialogManager.loadDialog("share/script/main.xml");
    ASSERT_NE(main, nullptr);
    main->show();
    new PopupCtrl(&popupDialogManager, nullptr);
    queue.open();
    systemMsgQ = &queue;
    *getSysInfoRecord() = sysInfoDefaults();
    mkdir((boardRoot() + SYSINFO_DIR).c_str(), 0755);
    // The mixer is recorded, never run on this machine.
    mkdir((boardRoot() + "/run/stub-status").c_str(), 0755);
    zr::testing::write_file(boardRoot() + "/run/stub-status/amixer", "0\n");
    // These globals outlive a test, so each one starts from the same values.
    silverTheme = 0;
    recordingActive = 0;
    hubActionPending = hubReturnPending = 0;
    accChangePending = 0;
    timeoutStage = 1;
    is24Volt = 0;
}

void ScreenTest::TearDown() {
    systemMsgQ = nullptr;
    // A test may have installed an environment that is a local of its body, gone by now.
    uiSetEnv(nullptr);
}

// Turns the "share" link into real folders filled with links, so that a test can replace single
// files without touching the built assets.
void ScreenTest::ownTree() {
    const std::string real = zr::testing::build_dir() + "/ui/assets/share";
    auto linkAll = [](const std::string& from, const std::string& to,
                      const std::set<std::string>& own) {
        mkdir(to.c_str(), 0755);
        DIR* d = opendir(from.c_str());
        while (dirent* e = readdir(d)) {
            std::string n = e->d_name;
            if (n == "." || n == ".." || own.count(n)) continue;
            symlink((from + "/" + n).c_str(), (to + "/" + n).c_str());
        }
        closedir(d);
    };
    unlink("share");
    const std::set<std::string> folders = {"script", "silver_script", "images", "silver_images"};
    // The four folders are left out here: as links they would lead the next loop into the built
    // assets.
    linkAll(real, "share", folders);
    for (const std::string& f : folders) linkAll(real + "/" + f, "share/" + f, {});
}

}  // namespace screentest
