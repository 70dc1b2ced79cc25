// Input: the touch calibration, the touch device, routing to windows and widgets, popups.
#include <errno.h>
#include <fcntl.h>
#include <linux/input.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "board_path.h"
#include "fw_fixture.h"
#include "mms.h"
#include "mms_internal.h"

namespace {

using fwtest::pointer;
using fwtest::waitFor;

// Collects what the windows' input callbacks receive. The mutex is needed because events from the
// touch device and from sent MMSEvents are handled on other threads than the test's.
struct Seen {
    std::mutex mu;
    std::vector<std::string> log;  // "window:type:x,y"
    void add(const std::string& who, MMSInputEvent* e) {
        std::lock_guard<std::mutex> lk(mu);
        // The type is logged as its number; in the expected strings 1 is a key press, 3 a button
        // press, 4 a release and 5 a motion.
        log.push_back(who + ":" + std::to_string(e->type) + ":" + std::to_string(e->posx) + "," +
                      std::to_string(e->posy));
    }
    std::vector<std::string> take() {
        std::lock_guard<std::mutex> lk(mu);
        std::vector<std::string> out;
        // Swapping empties the log, so each take returns just what came in since the previous one.
        out.swap(log);
        return out;
    }
};

class InputTest : public ::testing::Test {
  protected:
    // Builds the scene the tests share: a main window with a button at the bottom left, and a
    // screen over its upper 300 lines with "ok" at x 100 to 199, y 100 to 149. The usual tap at
    // 150,120 therefore hits "ok", and 50,450 hits the main window's button.
    void SetUp() override {
        dir = fwtest::startFramework();
        main = dm.loadDialog(fwtest::writeFile(dir, "main.xml", R"(<dialog>
  <mainwindow name="main" bgcolor="#565757">
    <button name="main_btn" x="0" y="400" w="100" h="80" clickable="true"/>
  </mainwindow>
</dialog>)"));
        screen = dm.loadChildDialog(fwtest::writeFile(dir, "screen.xml", R"(<dialog>
  <childwindow name="screen" x="0" y="0" w="800" h="300" bgcolor="#101010" shown="true">
    <button name="ok" x="100" y="100" w="100" h="50" clickable="true"/>
    <button name="inert" x="300" y="100" w="100" h="50"/>
  </childwindow>
</dialog>)"));
        ASSERT_NE(main, nullptr);
        ASSERT_NE(screen, nullptr);
        main->show();
        // These slots are connected before any that a test adds, so the log entry is written
        // first. They return false until a test sets mainTakes or screenTakes.
        main->onBeforeHandleInput.connect([this](MMSWindow*, MMSInputEvent* e) {
            seen.add("main", e);
            return mainTakes.load();
        });
        screen->onBeforeHandleInput.connect([this](MMSWindow*, MMSInputEvent* e) {
            seen.add("screen", e);
            return screenTakes.load();
        });
        ok = screen->findWidget("ok");
        ASSERT_NE(ok, nullptr);
        ok->onClick.connect([this](MMSWidget* w) {
            EXPECT_EQ(w, ok);
            clicks++;
        });
    }

    std::string dir;
    MMSDialogManager dm;
    MMSWindow* main = nullptr;
    MMSWindow* screen = nullptr;
    MMSWidget* ok = nullptr;
    Seen seen;
    std::atomic<bool> mainTakes{false}, screenTakes{false};
    std::atomic<int> clicks{0};
};

// The mapping is x' = a*x + b*y + c and y' = d*x + e*y + f, with the fraction cut off. In the
// third case x is 0.5*101 + 10 = 60.5, giving 60, and y is 0.25*101 + 50 - 20 = 55.25, giving 55.
TEST_F(InputTest, CalibrationMapsPointerPositions) {
    MMSInputManager* im = getInputManager();
    struct Case {
        bool on;
        double a, b, c, d, e, f;
        int x, y, wantX, wantY;
    } cases[] = {
        {false, 3, 3, 3, 3, 3, 3, 120, 130, 120, 130},  // flag off: unchanged
        {true, 1, 0, 0, 0, 1, 0, 120, 130, 120, 130},   // identity
        {true, 0.5, 0, 10, 0.25, 1, -20, 101, 50, 60, 55},
        {true, 1, 0, -0.1, 0, 0, -0.5, 60, 7, 59, 0},  // 59.9 -> 59, -0.5 -> 0
    };
    for (const Case& c : cases) {
        setTouchCalibration(im, c.a, c.b, c.c, c.d, c.e, c.f);
        setTouchCalibrationEnable(im, c.on);
        EXPECT_EQ(isTouchCalibrationEnabled(im), c.on);
        for (MMSInputEventType t : {MMSINPUTEVENTTYPE_BUTTONPRESS, MMSINPUTEVENTTYPE_AXISMOTION,
                                    MMSINPUTEVENTTYPE_BUTTONRELEASE}) {
            pointer(t, c.x, c.y);
            std::vector<std::string> got = seen.take();
            ASSERT_FALSE(got.empty());
            // The main window's callback logs first; the screen may add an entry after it, so just
            // the first one is compared.
            EXPECT_EQ(got[0], "main:" + std::to_string(t) + ":" + std::to_string(c.wantX) + "," +
                                  std::to_string(c.wantY));
        }
    }
    // Key events are never mapped; they go to the active window.
    mmsWindowManager()->setActiveWindow(main);
    // The last case's calibration is still on and would turn 7,9 into 6,0, so the unchanged
    // position shows that keys bypass it.
    MMSInputEvent key = {MMSINPUTEVENTTYPE_KEYPRESS, 7, 9, 28};
    im->handleInput(&key);
    EXPECT_EQ(seen.take(), std::vector<std::string>{"main:1:7,9"});
}

TEST_F(InputTest, MappedResultsWrapInSixteenBits) {
    MMSInputManager* im = getInputManager();
    MMSDialogManager pm;
    // The popup is modal, so it gets touches wherever they fall, even at a position far off the
    // screen.
    MMSWindow* popup = pm.loadDialog(fwtest::writeFile(dir, "popup.xml", R"(<dialog>
  <popupwindow name="layer" bgcolor="#00000000" modal="true"/>
</dialog>)"));
    ASSERT_NE(popup, nullptr);
    popup->onBeforeHandleInput.connect([&](MMSWindow*, MMSInputEvent* e) {
        seen.add("popup", e);
        return true;
    });
    popup->show();
    // For the point 0,5 the mapped x is 40000, which does not fit in 16 signed bits and becomes
    // 40000 - 65536 = -25536. The mapped y is -5e300, beyond the range of an integer, and comes
    // out as 0.
    setTouchCalibration(im, 1, 0, 40000, 0, -1e300, 0);
    setTouchCalibrationEnable(im, true);
    pointer(MMSINPUTEVENTTYPE_BUTTONPRESS, 0, 5);
    EXPECT_EQ(seen.take(), std::vector<std::string>{"popup:3:-25536,0"});
}

// The main window is asked before the child. When it returns true the screen hears nothing, and
// the button is neither pressed nor clicked.
TEST_F(InputTest, BeforeHandleInputTrueTakesTheEvent) {
    mainTakes = true;
    fwtest::tap(150, 120);
    EXPECT_EQ(seen.take(), (std::vector<std::string>{"main:3:150,120", "main:4:150,120"}));
    EXPECT_EQ(clicks, 0);
    EXPECT_FALSE(ok->isPressed());
    mainTakes = false;
    screenTakes = true;
    fwtest::tap(150, 120);
    // With the screen taking the events, both windows log the press and the release, which makes
    // four entries, but the button still gets no click.
    EXPECT_EQ(seen.take().size(), 4u);
    EXPECT_EQ(clicks, 0);
}

// Slots run in the order they were connected. The first returns false and the emission goes on,
// the second returns true and ends it, so the third never runs.
TEST_F(InputTest, FirstSlotReturningTrueEndsTheEmission) {
    std::vector<int> order;
    MMSDialogManager pm;
    MMSWindow* layer = pm.loadDialog(fwtest::writeFile(dir, "l.xml", R"(<dialog>
  <popupwindow name="layer" modal="true"/></dialog>)"));
    layer->onBeforeHandleInput.connect([&](MMSWindow*, MMSInputEvent*) {
        order.push_back(1);
        return false;
    });
    layer->onBeforeHandleInput.connect([&](MMSWindow*, MMSInputEvent*) {
        order.push_back(2);
        return true;
    });
    layer->onBeforeHandleInput.connect([&](MMSWindow*, MMSInputEvent*) {
        order.push_back(3);
        return false;
    });
    layer->show();
    pointer(MMSINPUTEVENTTYPE_BUTTONPRESS, 10, 10);
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
    // While the modal popup is shown, neither the main window nor the screen sees the touch.
    EXPECT_TRUE(seen.take().empty());
}

TEST_F(InputTest, FalseFallsThroughToTheClickableWidget) {
    pointer(MMSINPUTEVENTTYPE_BUTTONPRESS, 150, 120);
    EXPECT_TRUE(ok->isPressed());
    pointer(MMSINPUTEVENTTYPE_BUTTONRELEASE, 150, 120);
    EXPECT_FALSE(ok->isPressed());
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(seen.take(), (std::vector<std::string>{"main:3:150,120", "screen:3:150,120",
                                                     "main:4:150,120", "screen:4:150,120"}));
    // Released elsewhere: unpressed, no click.
    pointer(MMSINPUTEVENTTYPE_BUTTONPRESS, 150, 120);
    // The button ends at x 199, so 250 is outside it while still on the same window.
    pointer(MMSINPUTEVENTTYPE_BUTTONRELEASE, 250, 120);
    EXPECT_FALSE(ok->isPressed());
    EXPECT_EQ(clicks, 1);
    // A release taken by a callback ends the pressed look without a click.
    pointer(MMSINPUTEVENTTYPE_BUTTONPRESS, 150, 120);
    EXPECT_TRUE(ok->isPressed());
    screenTakes = true;
    pointer(MMSINPUTEVENTTYPE_BUTTONRELEASE, 150, 120);
    screenTakes = false;
    EXPECT_FALSE(ok->isPressed());
    EXPECT_EQ(clicks, 1);
    // A widget that is not clickable never gets a pressed look.
    MMSWidget* inert = screen->findWidget("inert");
    // This point lies inside "inert", which has the same size as "ok" but no clickable attribute.
    pointer(MMSINPUTEVENTTYPE_BUTTONPRESS, 350, 120);
    EXPECT_FALSE(inert->isPressed());
    pointer(MMSINPUTEVENTTYPE_BUTTONRELEASE, 350, 120);
}

// The motion and the release at 50,450 are below the screen's 300 lines, yet they still go to it
// because the press began there.
TEST_F(InputTest, ReleaseGoesToTheWindowThatSawThePress) {
    pointer(MMSINPUTEVENTTYPE_BUTTONPRESS, 150, 120);
    pointer(MMSINPUTEVENTTYPE_AXISMOTION, 50, 450);
    pointer(MMSINPUTEVENTTYPE_BUTTONRELEASE, 50, 450);
    EXPECT_EQ(seen.take(),
              (std::vector<std::string>{"main:3:150,120", "screen:3:150,120", "main:5:50,450",
                                        "screen:5:50,450", "main:4:50,450", "screen:4:50,450"}));
    // Outside the child the main window's own widgets get the default handling.
    std::atomic<int> mainClicks{0};
    main->findWidget("main_btn")->onClick.connect([&](MMSWidget*) { mainClicks++; });
    // A new press at the same point belongs to the main window, since no child covers it, so its
    // button is clicked.
    fwtest::tap(50, 450);
    EXPECT_EQ(mainClicks, 1);
}

// The bar is loaded last and covers y 100 to 159, so it lies above the button at the tapped point.
// It is not focusable, so the touch passes to the screen below and its own callback must not run.
TEST_F(InputTest, NonFocusableWindowsLetTouchesThrough) {
    MMSWindow* bar = dm.loadChildDialog(fwtest::writeFile(dir, "bar.xml", R"(<dialog>
  <childwindow name="bar" x="0" y="100" w="800" h="60" focusable="false" shown="true"/>
</dialog>)"));
    ASSERT_NE(bar, nullptr);
    bar->onBeforeHandleInput.connect([&](MMSWindow*, MMSInputEvent* e) {
        seen.add("bar", e);
        return true;
    });
    fwtest::tap(150, 120);
    EXPECT_EQ(clicks, 1);
    // rfind with position 0 can match only at the start of the string, so npos means that the
    // entry is not the bar's.
    for (const std::string& s : seen.take()) EXPECT_EQ(s.rfind("bar", 0), std::string::npos);
}

TEST_F(InputTest, WindowClosedByACallbackReceivesNothingFurther) {
    main->onBeforeHandleInput.connect([&](MMSWindow*, MMSInputEvent* e) {
        // The fixture's slot has already logged the press when this one deletes the screen.
        // Clearing the pointer keeps a second press from deleting it again.
        if (e->type == MMSINPUTEVENTTYPE_BUTTONPRESS && screen) {
            delete screen;
            screen = nullptr;
        }
        return false;
    });
    fwtest::tap(150, 120);
    // The framework has to notice that the child is gone before passing the press on; the release
    // then reaches the main window alone.
    EXPECT_EQ(seen.take(), (std::vector<std::string>{"main:3:150,120", "main:4:150,120"}));
    EXPECT_EQ(clicks, 0);
}

TEST_F(InputTest, ModalPopupTakesEveryTouchAndItsButtonsClick) {
    MMSDialogManager pm;
    MMSWindow* layer = pm.loadDialog(fwtest::writeFile(dir, "layer.xml", R"(<dialog>
  <popupwindow name="layer" bgcolor="#00000000"/>
</dialog>)"));
    MMSWindow* yesno = pm.loadChildDialog(fwtest::writeFile(dir, "yesno.xml", R"(<dialog>
  <childwindow name="yesno" x="200" y="150" w="400" h="200" shown="true">
    <button name="popup_yes" x="20" y="120" w="150" h="60" clickable="true"/>
  </childwindow>
</dialog>)"));
    ASSERT_NE(yesno, nullptr);
    // Here the popup is made modal by a call instead of the dialog's attribute, and before it is
    // shown.
    layer->setModal(true);
    mmsWindowManager()->setActiveWindow(layer);
    layer->onBeforeHandleInput.connect([&](MMSWindow*, MMSInputEvent* e) {
        seen.add("layer", e);
        return false;  // never consumes: the dialog's buttons still receive it
    });
    std::atomic<int> yes{0};
    yesno->findWidget("popup_yes")->onClick.connect([&](MMSWidget*) {
        yes++;
        yesno->hide();  // a click handler may hide its window
    });
    layer->show();
    fwtest::tap(150, 120);  // over the screen's button, but the popup owns the input
    EXPECT_EQ(clicks, 0);
    EXPECT_EQ(seen.take(), (std::vector<std::string>{"layer:3:150,120", "layer:4:150,120"}));
    // The button is at 20,120 inside a window at 200,150, so it covers x 220 to 369 and y 270 to
    // 329, and 260,300 hits it.
    fwtest::tap(260, 300);
    EXPECT_EQ(yes, 1);
    EXPECT_FALSE(yesno->isShown());
    layer->hide();
    // Once the popup is hidden the same tap as before reaches the screen's button again.
    fwtest::tap(150, 120);
    EXPECT_EQ(clicks, 1);
}

TEST_F(InputTest, PopupHidesItselfWhenItsDisplayTimeRunsOut) {
    // One unit of display time is shortened to 10 ms, so a time of 3 means 30 ms and 6 means 60
    // ms.
    mmsgui::displayTimeUnitMs = 10;
    MMSDialogManager pm;
    auto* layer = dynamic_cast<MMSPopupWindow*>(pm.loadDialog(
        fwtest::writeFile(dir, "layer.xml", "<dialog><popupwindow name=\"layer\"/></dialog>")));
    ASSERT_NE(layer, nullptr);
    std::atomic<int> hides{0};
    std::thread::id hider;
    layer->onHide.connect([&](MMSWindow*) {
        // The thread id is a plain variable written before the atomic counter goes up. The test
        // reads it after seeing the counter at 1, which makes the read safe, so this order must
        // stay.
        hider = std::this_thread::get_id();
        hides++;
    });
    // The later call counts: after 0 and then 3 the popup does hide by itself.
    layer->setDisplayTime(0);
    layer->setDisplayTime(3);
    layer->show();
    EXPECT_TRUE(layer->isShown());
    ASSERT_TRUE(waitFor([&] { return hides == 1; }));
    EXPECT_FALSE(layer->isShown());
    EXPECT_NE(hider, std::this_thread::get_id());
    // 0 cancels a pending auto-hide: a popup shown after the cancel with twice the display
    // time hides, and this one is still shown. An attempt whose cancel came later than the
    // display time (a busy machine) proves nothing and is made again.
    auto* witness = dynamic_cast<MMSPopupWindow*>(pm.loadDialog(
        fwtest::writeFile(dir, "witness.xml", "<dialog><popupwindow name=\"witness\"/></dialog>")));
    ASSERT_NE(witness, nullptr);
    std::atomic<int> witness_hides{0};
    witness->onHide.connect([&](MMSWindow*) { witness_hides++; });
    witness->setDisplayTime(6);
    int expected_hides = 1;
    for (int attempt = 0;; ++attempt) {
        ASSERT_LT(attempt, 50);
        layer->setDisplayTime(3);
        auto shown = std::chrono::steady_clock::now();
        layer->show();
        layer->setDisplayTime(0);
        // The popup would hide after 30 ms, so a cancel that is in place within 20 ms came in time
        // and the attempt is good.
        if (std::chrono::steady_clock::now() - shown < std::chrono::milliseconds(20)) break;
        // A late attempt ends with exactly one hide, either the popup's own or this one, so the
        // expected count goes up by one each time round.
        if (layer->isShown()) layer->hide();
        ASSERT_TRUE(waitFor([&] { return hides == expected_hides + 1; }));
        ++expected_hides;
    }
    witness->show();
    ASSERT_TRUE(waitFor([&] { return witness_hides == 1; }));
    EXPECT_TRUE(layer->isShown());
    layer->hide();
    layer->hide();  // hiding a hidden window emits nothing
    // Of the two calls above just the first counts, since the popup was still shown until then.
    EXPECT_EQ(hides, expected_hides + 1);
}

TEST_F(InputTest, TouchDeviceRecordsReachTheWidgetThroughTheCalibration) {
    // Raw panel positions are twice the screen's; the calibration halves them.
    setTouchCalibration(getInputManager(), 0.5, 0, 0, 0, 0.5, 0);
    setTouchCalibrationEnable(getInputManager(), true);
    // A named pipe stands in for the touch device, so the test can write the same records the
    // kernel would deliver.
    std::string fifo = board_path("/dev/input/event0");
    ASSERT_TRUE(mkfifo(fifo.c_str(), 0600) == 0 || errno == EEXIST);  // board/mkroot makes it
    int fd = open(fifo.c_str(), O_WRONLY);  // waits for the input thread's next attempt
    ASSERT_GE(fd, 0);
    auto rec = [&](int type, int code, int value) {
        input_event e = {};
        e.type = static_cast<uint16_t>(type);
        e.code = static_cast<uint16_t>(code);
        e.value = value;
        ASSERT_EQ(write(fd, &e, sizeof e), static_cast<ssize_t>(sizeof e));
    };
    // Raw 300,240 is halved to 150,120, inside the button. The records are gathered until
    // SYN_REPORT, which then makes one event out of them.
    rec(EV_ABS, ABS_X, 300);
    rec(EV_ABS, ABS_Y, 240);
    rec(EV_KEY, BTN_TOUCH, 1);
    rec(EV_SYN, SYN_REPORT, 0);
    // Just x changes here, so the motion keeps the earlier y and arrives as 155,120. The release
    // has no position at all and uses the same point.
    rec(EV_ABS, ABS_X, 310);
    rec(EV_SYN, SYN_REPORT, 0);
    rec(EV_KEY, BTN_TOUCH, 0);
    rec(EV_SYN, SYN_REPORT, 0);
    // The records are handled on the input thread, so the log is read after the click has been
    // seen.
    EXPECT_TRUE(waitFor([&] { return clicks == 1; }));
    close(fd);
    std::vector<std::string> got = seen.take();
    EXPECT_EQ(got,
              (std::vector<std::string>{"main:3:150,120", "screen:3:150,120", "main:5:155,120",
                                        "screen:5:155,120", "main:4:155,120", "screen:4:155,120"}));
    // The panel's writer went away and comes back: the device is opened again.
    fd = open(fifo.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    // No position is sent after the reopening. The click shows that the last point, still inside
    // the button, is used again.
    rec(EV_KEY, BTN_TOUCH, 1);
    rec(EV_SYN, SYN_REPORT, 0);
    rec(EV_KEY, BTN_TOUCH, 0);
    rec(EV_SYN, SYN_REPORT, 0);
    EXPECT_TRUE(waitFor([&] { return clicks == 2; }));
    close(fd);
}

// The calibration adds 50 to x and 20 to y, so the sent 100,100 arrives as 150,120 and hits the
// button. Without the mapping the log entry would read 100,100.
TEST_F(InputTest, InjectedInputEventsTakeTheSamePath) {
    setTouchCalibration(getInputManager(), 1, 0, 50, 0, 1, 20);
    setTouchCalibrationEnable(getInputManager(), true);
    for (const char* h : {"MMSINPUTEVENT.BUTTONPRESS", "MMSINPUTEVENT.BUTTONRELEASE"}) {
        auto* e = new MMSEvent(h);
        // Event data is text, so the positions are given as strings.
        e->setData("posx", "100");
        e->setData("posy", "100");
        e->send();
    }
    EXPECT_TRUE(waitFor([&] { return clicks == 1; }));
    EXPECT_EQ(seen.take()[0], "main:3:150,120");
}

}  // namespace
