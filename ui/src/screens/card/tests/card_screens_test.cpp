// The SD-card and information screens on the framework with their generated dialogs: the
// answers "no" keep the card and the record as they were (the answers "yes" reformat and
// reboot).
#include <unistd.h>

#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "board_fixture.h"
#include "core/popup_ctrl.h"
#include "core/ui_state.h"
#include "fw_fixture.h"
#include "screens/card/menu_info_ctrl.h"
#include "screens/card/menu_mmc_ctrl.h"

using zr::testing::read_file;

namespace {

// The centre of the widget or window `name` that the framework shows now, from its tree.
bool centre(const std::string& name, int& x, int& y) {
    std::istringstream in(read_file(std::string(getenv("BOARD_ROOT")) + "/run/ui_tree.txt"));
    std::string kind, n;
    int wx, wy, w, h;
    bool found = false;
    for (std::string line; std::getline(in, line);) {
        std::istringstream l(line);
        if (l >> kind >> n >> wx >> wy >> w >> h && n == name) {
            x = wx + w / 2, y = wy + h / 2;
            found = true;  // the last one: topmost
        }
    }
    return found;
}

bool shows(const std::string& name) {
    int x, y;
    return centre(name, x, y);
}

template <class Base>
class Idle : public Base {
  public:
    bool idle() { return !this->isBusy() && !(this->inputTimer && this->inputTimer->isRunning()); }
};

class Screen : public Idle<MenuMmcCtrl> {
  public:
    int split() { return getButtonsConnItemPos("mmc_ratio"); }
};

class Info : public Idle<MenuInfoCtrl> {
  public:
    std::string text(const char* label) {
        auto* l = dynamic_cast<MMSLabelWidget*>(getWindow()->findWidget(label));
        return l ? l->getText() : "(none)";
    }
};

class MmcScreen : public ::testing::Test {
  protected:
    void SetUp() override {
        fwtest::startFramework();
        MMSWindow* main = screenDialogManager.loadDialog("share/script/main.xml");
        ASSERT_NE(main, nullptr);
        main->show();
        if (!popupCtrl) new PopupCtrl(&popupDialogManager, nullptr);
        *getSysInfoRecord() = sysInfoDefaults();
        silverTheme = 0;
    }
    template <class S>
    void tap(S& s, const std::string& name) {
        int x = 0, y = 0;
        ASSERT_TRUE(fwtest::waitFor([&] { return s.idle() && centre(name, x, y); })) << name;
        fwtest::tap(x, y);
    }
    // Taps "popup_no" once the question `popup` shows.
    void answerNo(const std::string& popup) {
        int x = 0, y = 0;
        ASSERT_TRUE(fwtest::waitFor([&] { return shows(popup) && centre("popup_no", x, y); }))
            << popup;
        fwtest::tap(x, y);
    }
};

}  // namespace

TEST_F(MmcScreen, NoKeepsTheSplitAndTheCard) {
    const std::string sysenv = std::string(getenv("BOARD_ROOT")) + SYSINFO_PATH;
    unlink(sysenv.c_str());
    Screen s;
    s.show(true);
    ASSERT_NE(s.getWindow(), nullptr);
    EXPECT_EQ(s.split(), 4);

    // Saving the stored split: no question, the screen closes.
    tap(s, "save");
    ASSERT_TRUE(fwtest::waitFor([&] { return s.getWindow() == nullptr; }));
    EXPECT_FALSE(shows("popup_mmc_ratio"));

    // A new split, then "no": the stored one comes back and the screen closes unwritten.
    s.show(true);
    tap(s, "mmc_ratio");
    ASSERT_TRUE(fwtest::waitFor([&] { return s.idle() && s.split() == 5; }));
    tap(s, "save");
    answerNo("popup_mmc_ratio");
    ASSERT_TRUE(fwtest::waitFor([&] { return s.getWindow() == nullptr; }));
    EXPECT_EQ(getSysInfoRecord()->mmc_ratio, 4);
    EXPECT_NE(access(sysenv.c_str(), F_OK), 0) << "nothing written";

    // Format, then "no": the screen stays and an unsaved split change is dropped.
    s.show(true);
    tap(s, "mmc_ratio");
    ASSERT_TRUE(fwtest::waitFor([&] { return s.idle() && s.split() == 5; }));
    tap(s, "mmc_format");
    answerNo("popup_mmc_data");
    ASSERT_TRUE(fwtest::waitFor([&] { return s.idle() && !shows("popup_mmc_data"); }));
    EXPECT_NE(s.getWindow(), nullptr);
    EXPECT_EQ(s.split(), 4);
    s.show(false);
}

TEST_F(MmcScreen, InformationShowsTheRecordAndNoKeepsTheSettings) {
    SysInfo* rec = getSysInfoRecord();
    rec->f_frame = 0;
    rec->r_frame = 1;
    rec->mmc_ratio = 5;
    rec->speaker = 0;
    const std::string sysenv = std::string(getenv("BOARD_ROOT")) + SYSINFO_PATH;
    unlink(sysenv.c_str());
    Info s;
    s.show(true);
    ASSERT_NE(s.getWindow(), nullptr);
    const std::pair<const char*, const char*> want[] = {
        {"f_cam_res", "1280x720p"}, {"f_cam_frame", "15"}, {"r_cam_res", "720x480p"},
        {"r_cam_frame", "30"},      {"m_drv_nor", "50"},   {"m_drv_evt", "10"},
        {"m_prk_mot", "30"},        {"speaker", "OFF"},    {"version", "ver 1.056"}};
    for (auto [label, text] : want) EXPECT_EQ(s.text(label), text) << label;
    // A speaker level outside the table leaves the text as it was.
    rec->speaker = 7;
    s.showInfo(true);
    EXPECT_EQ(s.text("speaker"), "OFF");

    tap(s, "factory");
    answerNo("popup_factory_reset");
    ASSERT_TRUE(fwtest::waitFor([&] { return s.idle() && !shows("popup_factory_reset"); }));
    EXPECT_NE(s.getWindow(), nullptr);
    EXPECT_NE(access(sysenv.c_str(), F_OK), 0) << "nothing written";
    EXPECT_EQ(rec->mmc_ratio, 5);
    s.show(false);
}
