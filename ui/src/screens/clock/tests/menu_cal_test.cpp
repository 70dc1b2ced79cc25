// The touch calibration page on the framework: raw touches of a skewed panel at the six
// targets give its inverse, applied at once and saved; leaving without a passed check puts the
// stored calibration back.
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "base/sysinfo.h"
#include "board_fixture.h"
#include "core/popup_ctrl.h"
#include "core/ui_state.h"
#include "fw_fixture.h"
#include "screen_fixture.h"
#include "screens/clock/menu_cal_ctrl.h"
#include "tiny_storage.h"

namespace {

// The panel's raw values for a screen point (well inside the screen, so they route there).
TouchPoint skewed(TouchPoint s) {
    return {int32_t(std::lround(0.9 * s.x + 0.05 * s.y + 30)),
            int32_t(std::lround(-0.03 * s.x + 0.92 * s.y + 20))};
}

class CalPage : public ::testing::Test {
  protected:
    void SetUp() override {
        fwtest::startFramework();
        mkdir((std::string(getenv("BOARD_ROOT")) + "/mnt/SD0/Configs").c_str(), 0755);
        MMSWindow* main = screenDialogManager.loadDialog("share/script/main.xml");
        ASSERT_NE(main, nullptr);
        main->show();
        new PopupCtrl(&popupDialogManager, nullptr);
        page = new MenuCalCtrl();
    }
    void TearDown() override {
        // A closing tap's action ends on the timer's thread after the window has gone.
        EXPECT_TRUE(fwtest::waitFor([&] { return !page->isBusy(); }));
        page->show(false);
        delete page;
    }
    void touch(TouchPoint raw) { fwtest::tap(raw.x, raw.y); }

    MenuCalCtrl* page = nullptr;
};

}  // namespace

TEST_F(CalPage, SkewedPanelIsCalibratedAppliedAndSaved) {
    page->show(true);
    MMSInputManager* im = getInputManager();
    ASSERT_NE(im, nullptr);
    EXPECT_FALSE(isTouchCalibrationEnabled(im));  // raw touches while the page is loaded
    ASSERT_TRUE(page->bottomWindow()->isShown());
    TouchPoint cal[3], check[3];
    touchCalTargets(800, 480, cal, check);
    touch({400, 200});  // hides the bottom bar: no calibration point
    EXPECT_FALSE(page->bottomWindow()->isShown());
    touch({400, 200});  // starts the sequence: no calibration point either
    EXPECT_EQ(page->step(), 1);
    for (const TouchPoint& t : cal) touch(skewed(t));
    EXPECT_EQ(page->step(), 5);
    for (const TouchPoint& t : check) touch(skewed(t));
    ASSERT_TRUE(fwtest::waitFor([&] { return page->bottomWindow()->isShown(); }));
    EXPECT_EQ(page->step(), 0);

    // The inverse of the skew, applied and saved in both records.
    ASSERT_TRUE(isTouchCalibrationEnabled(im));
    const double* c = page->coefficients();
    TouchPoint s;
    ASSERT_TRUE(touchCalApply(c, skewed({400, 240}), &s));
    EXPECT_LE(std::abs(s.x - 400), 1);
    EXPECT_LE(std::abs(s.y - 240), 1);
    EXPECT_DOUBLE_EQ(im->touchCalA, c[0]);
    EXPECT_DOUBLE_EQ(im->touchCalF, c[5]);
    EXPECT_EQ(getSysInfoRecord()->touchCalibrated, 1);
    for (int i = 0; i < 6; i++) {
        EXPECT_DOUBLE_EQ(getSysInfoRecord()->touchCoef[i], c[i]);
        EXPECT_DOUBLE_EQ(getTinyStorageRecord()->touchCoef[i], c[i]);
    }
    // A following raw touch lands on the bottom bar's "back", through the new mapping.
    MMSFBRectangle back = page->bottomWindow()->findWidget("back")->getGeometry();  // screen
    TouchPoint raw = skewed({back.x + back.w / 2, back.y + back.h / 2});
    ASSERT_TRUE(fwtest::waitFor([&] { return !page->isBusy(); }));
    touch(raw);
    ASSERT_TRUE(fwtest::waitFor([&] { return page->getWindow() == nullptr; }));
    // The file holds them too, in the record's layout.
    std::string file = zr::testing::read_file(std::string(getenv("BOARD_ROOT")) + SYSINFO_PATH);
    std::string coef(reinterpret_cast<const char*>(c), 6 * sizeof(double));
    EXPECT_NE(file.find(coef), std::string::npos);
}

TEST_F(CalPage, LeavingWithoutAPassedCheckPutsTheStoredCalibrationBack) {
    SysInfo* rec = getSysInfoRecord();
    rec->touchCalibrated = 1;
    const double stored[6] = {1.02, 0, -3, 0, 0.98, 4};
    for (int i = 0; i < 6; i++) rec->touchCoef[i] = stored[i];
    page->show(true);
    MMSInputManager* im = getInputManager();
    EXPECT_FALSE(isTouchCalibrationEnabled(im));
    // The same spot three times: points on a line, so the check fails ("retry").
    touch({400, 200});
    touch({400, 200});
    for (int i = 0; i < 6; i++) touch({300, 300});
    ASSERT_TRUE(fwtest::waitFor([&] { return page->bottomWindow()->isShown(); }));
    EXPECT_FALSE(isTouchCalibrationEnabled(im));  // nothing applied
    page->show(false);
    EXPECT_TRUE(isTouchCalibrationEnabled(im));
    EXPECT_DOUBLE_EQ(im->touchCalA, 1.02);
    EXPECT_DOUBLE_EQ(im->touchCalF, 4);
}

TEST_F(CalPage, AFailedSettingsWriteIsNotShownAsSaved) {
    const std::string configs = std::string(getenv("BOARD_ROOT")) + "/mnt/SD0/Configs";
    rmdir(configs.c_str());
    zr::testing::write_file(configs, "");  // a file where the folder should be
    page->show(true);
    TouchPoint cal[3], check[3];
    touchCalTargets(800, 480, cal, check);
    std::set<std::string> seen = screentest::popupsDuring([&] {
        touch({400, 200});
        touch({400, 200});
        for (const TouchPoint& t : cal) touch(skewed(t));
        for (const TouchPoint& t : check) touch(skewed(t));
        ASSERT_TRUE(fwtest::waitFor([&] { return page->bottomWindow()->isShown(); }));
    });
    unlink(configs.c_str());
    mkdir(configs.c_str(), 0755);
    EXPECT_EQ(getSysInfoRecord()->touchCalibrated, 1);  // applied and kept in memory
    EXPECT_EQ(seen, std::set<std::string>{"popup_save_error"});
}

TEST_F(CalPage, EveryGuideAndTargetPictureIsReleasedOnClosing) {
    MMSImageManager* images = mmsImageManager();
    for (int silver : {0, 1}) {
        silverTheme = silver;
        const std::string root = silver ? "share/silver_images/" : "share/images/";
        for (int i = 0; i < 3; i++) {
            page->show(true);
            // start, then the targets, verify, and retry (the same spot: points on a line).
            touch({400, 200});
            touch({400, 200});
            for (int k = 0; k < 6; k++) touch({300, 300});
            ASSERT_TRUE(fwtest::waitFor([&] { return page->bottomWindow()->isShown(); }));
            touch({400, 200});  // hides the bar: "start" again
            if (i == 2)
                page->runTimeOutEvent();
            else
                page->show(false);
            ASSERT_EQ(page->getWindow(), nullptr);
        }
        for (const char* d : {"menu_touch", "common"})
            for (const std::string& f : screentest::filesIn(root + d))
                EXPECT_EQ(images->references(f), 0) << f;
    }
    silverTheme = 0;
}
