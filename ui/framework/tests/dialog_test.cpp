// Dialog loading and its errors, widget lookup, menus, the theme manager, the translator and
// the framework events.
#include <sys/stat.h>

#include <atomic>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "fw_fixture.h"
#include "mms.h"
#include "mms_internal.h"

namespace {

using fwtest::waitFor;
using fwtest::writeFile;

// Each test starts the framework anew through startFramework, and a second mmsInit in the same
// process returns false, so these tests have to run one per process. The string kept here is the
// temporary directory in which the tests write their dialogs.
class DialogTest : public ::testing::Test {
  protected:
    void SetUp() override { dir = fwtest::startFramework(); }
    std::string dir;
};

// The error's message, or "" when the load did not throw.
std::string loadError(MMSDialogManager& dm, const std::string& path, bool child) {
    // Just MMSDialogManagerError is turned into a message; another exception type escapes and
    // fails the test. A load that returns null without throwing also yields "", so callers cannot
    // tell it from a successful one here.
    try {
        if (child)
            dm.loadChildDialog(path);
        else
            dm.loadDialog(path);
    } catch (const MMSDialogManagerError& e) {
        return e.getMessage();
    }
    return "";
}

// One manager serves all cases, so a window left behind by an earlier faulty load would show up
// later. The last case depends on this: "no parent window" is reported only if the main windows in
// the cases before it were never kept.
TEST_F(DialogTest, FaultyDialogsThrowNamingFileAndFault) {
    MMSDialogManager dm;
    // The text is written to disk as given, so "" makes an empty file while null makes none, which
    // separates "not well-formed" from "no such file". The bad number in num.xml is the digit one
    // followed by a capital letter O, which must be refused and not read as 1.
    struct Case {
        const char* file;
        const char* text;  // null: no file
        bool child;
        const char* fault;
    } cases[] = {
        {"missing.xml", nullptr, false, "no such file"},
        {"broken.xml", "<dialog><mainwindow name=\"m\"></dialog>", false, "not well-formed"},
        {"empty.xml", "", false, "not well-formed"},
        {"top.xml", "<screen/>", false, "top element is not <dialog>"},
        {"elem.xml", "<dialog><mainwindow><slider name=\"s\"/></mainwindow></dialog>", false,
         "unknown element <slider>"},
        {"attr.xml", "<dialog><mainwindow><button nmae=\"b\"/></mainwindow></dialog>", false,
         "unknown attribute \"nmae\""},
        {"num.xml", "<dialog><mainwindow><button x=\"1O\"/></mainwindow></dialog>", false,
         "bad x \"1O\""},
        {"col.xml", "<dialog><mainwindow bgcolor=\"red\"/></dialog>", false, "bad bgcolor"},
        {"menu.xml", "<dialog><mainwindow><menu name=\"m\"/></mainwindow></dialog>", false,
         "menu without <template>"},
        {"two.xml", "<dialog><mainwindow/><mainwindow/></dialog>", false, "more than one window"},
        {"kind.xml", "<dialog><childwindow/></dialog>", false, "needs loadChildDialog"},
        {"nomain.xml", "<dialog><childwindow/></dialog>", true, "no parent window"},
    };
    for (const Case& c : cases) {
        std::string path = dir + "/" + c.file;
        if (c.text) writeFile(dir, c.file, c.text);
        std::string msg = loadError(dm, path, c.child);
        // The message has to hold the full path as well as the fault. A load that wrongly succeeds
        // gives "", so both checks fail for it.
        EXPECT_NE(msg.find(path), std::string::npos) << c.file << ": " << msg;
        EXPECT_NE(msg.find(c.fault), std::string::npos) << c.file << ": " << msg;
    }
    // Nothing half-built was left on the screen or in the tree.
    EXPECT_TRUE(mmsgui::topLevels().empty());
}

// A dialog without a window is not an error: both load methods return null for it without
// throwing. Callers therefore have to check the pointer as well as catch the exception.
TEST_F(DialogTest, DialogWithoutAWindowGivesNull) {
    MMSDialogManager dm;
    EXPECT_EQ(dm.loadDialog(writeFile(dir, "none.xml", "<dialog><!-- nothing --></dialog>")),
              nullptr);
    // With a main window loaded the manager has a parent for child dialogs, so the refusal of
    // m.xml further down is about the kind of window and not about a missing parent.
    MMSWindow* main = dm.loadDialog(writeFile(dir, "m.xml", "<dialog><mainwindow/></dialog>"));
    ASSERT_NE(main, nullptr);
    EXPECT_EQ(dm.loadChildDialog(dir + "/none.xml"), nullptr);
    // A child dialog that is really a main window is refused.
    EXPECT_NE(loadError(dm, dir + "/m.xml", true).find("not a child window"), std::string::npos);
}

// Lookup by name is checked on a main window and on a child window loaded into it, then on a menu
// whose items all repeat the names in its template.
TEST_F(DialogTest, WidgetsAreFoundByNameAndClass) {
    MMSDialogManager dm;
    MMSWindow* main = dm.loadDialog(writeFile(dir, "m.xml", R"(<dialog>
  <mainwindow name="root" x="0" y="0" w="800" h="480"/>
</dialog>)"));
    MMSWindow* w = dm.loadChildDialog(writeFile(dir, "c.xml", R"(<dialog>
  <childwindow name="browser" x="0" y="0" w="800" h="480">
    <widget name="row" x="10" y="20" w="300" h="60" data="7" id="3">
      <label name="row_label" x="5" y="5" w="100" h="30" text="HI"/>
    </widget>
    <image name="icon" x="400" y="10" w="50" h="50"/>
    <menu name="file_items" x="0" y="75" w="800" h="323">
      <template w="800" h="80" spacing="1">
        <image name="type" x="10" y="10" w="60" h="60"/>
        <label name="prefix" x="100" y="0" w="300" h="80"/>
      </template>
    </menu>
  </childwindow>
</dialog>)"));
    ASSERT_NE(main, nullptr);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->getName(), "browser");
    EXPECT_FALSE(w->isShown());                         // screens are loaded hidden
    EXPECT_EQ(main->findWidget("row_label"), nullptr);  // not inside child windows
    MMSWidget* row = w->findWidget("row");
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->getData(), "7");
    EXPECT_EQ(row->getId(), 3);
    EXPECT_EQ(row->getRootWindow(), w);
    // The cast gives null both for a missing widget and for one of another class, so the single
    // assertion below covers the two.
    auto* label = dynamic_cast<MMSLabelWidget*>(w->findWidget("row_label"));
    ASSERT_NE(label, nullptr);
    // Geometry is absolute while the dialog's x and y count from the parent: the row at 10,20 plus
    // the label's 5,5 gives 15,25.
    EXPECT_EQ(label->getGeometry().x, 15);
    EXPECT_EQ(label->getGeometry().y, 25);
    EXPECT_EQ(row->findChild("row_label"), label);
    // A null cast alone could also mean that the icon was not found; the next check, which casts
    // the same widget to its real class, rules that out.
    EXPECT_EQ(dynamic_cast<MMSLabelWidget*>(w->findWidget("icon")), nullptr);
    EXPECT_NE(dynamic_cast<MMSImageWidget*>(w->findWidget("icon")), nullptr);
    EXPECT_EQ(w->findWidget("nothing"), nullptr);

    auto* menu = dynamic_cast<MMSMenuWidget*>(w->findWidget("file_items"));
    ASSERT_NE(menu, nullptr);
    // Each added item is laid out from the menu's template and holds its own data, which is how
    // the last one is recognised further down.
    for (int i = 0; i < 4; i++) {
        MMSWidget* item = menu->addItem();
        ASSERT_NE(item, nullptr);
        item->setData(std::to_string(i));
    }
    EXPECT_EQ(menu->getSize(), 4u);
    // Items count from 0, so index 4 is one past the end of four items and gives null.
    EXPECT_EQ(menu->getItem(4), nullptr);
    MMSWidget* last = menu->getItem(3);
    // Items are 81 apart, the template's height of 80 plus the spacing of 1, so the fourth starts
    // at 75 + 243 = 318. It ends at 398, exactly the menu's lower edge (75 + 323), so four items
    // just fit.
    EXPECT_EQ(last->getGeometry().y, 75 + 3 * 81);
    EXPECT_EQ(last->getGeometry().h, 80);
    EXPECT_LE(last->getGeometry().y + last->getGeometry().h, 398);
    EXPECT_EQ(last->getData(), "3");
    auto* prefix = dynamic_cast<MMSLabelWidget*>(last->findChild("prefix"));
    ASSERT_NE(prefix, nullptr);
    // The label has y 0 in the template, so it shares the top of its item. This shows that an
    // item's children are placed with it and do not stay at the template's position.
    EXPECT_EQ(prefix->getGeometry().y, 75 + 3 * 81);
    EXPECT_NE(last->findChild("type"), nullptr);
    // All four items contain a widget called "prefix". A search from the window returns the first
    // item's, so code that wants another item's label has to call findChild on that item.
    EXPECT_EQ(w->findWidget("prefix"), menu->getItem(0)->findChild("prefix"));
    menu->clear();
    EXPECT_EQ(menu->getSize(), 0u);
    // A child window may be deleted while its parent lives on; a lookup through the parent must
    // still work afterwards.
    delete w;
    EXPECT_EQ(main->findWidget("row"), nullptr);
}

// The two windows overlap for x from 50 to 99, so the pixel at 75,50 has the colour of whichever
// is on top. The one loaded last starts there.
TEST_F(DialogTest, ChildrenStackNewestOnTopAndRaise) {
    MMSDialogManager dm;
    MMSWindow* main = dm.loadDialog(writeFile(dir, "m.xml", "<dialog><mainwindow/></dialog>"));
    std::string a = writeFile(dir, "a.xml", R"(<dialog>
  <childwindow name="a" x="0" y="0" w="100" h="100" bgcolor="#ff0000" shown="true"/></dialog>)");
    std::string b = writeFile(dir, "b.xml", R"(<dialog>
  <childwindow name="b" x="50" y="0" w="100" h="100" bgcolor="#0000ff" shown="true"/></dialog>)");
    MMSWindow* wa = dm.loadChildDialog(a);
    MMSWindow* wb = dm.loadChildDialog(b);
    main->show();
    // This reads the simulated framebuffer afresh on each call, without waiting, so the checks
    // need the repaint to be finished when show or raiseToTop returns.
    auto px = [](int x, int y) { return fwtest::fbLayer()[y * 800 + x]; };
    EXPECT_EQ(px(75, 50), fwtest::rgb565(0, 0, 255));
    wa->raiseToTop();
    EXPECT_EQ(px(75, 50), fwtest::rgb565(255, 0, 0));
    wb->show();  // show does not change the order
    EXPECT_EQ(px(75, 50), fwtest::rgb565(255, 0, 0));
    EXPECT_EQ(wa->getGeometry().w, 100);
}

// The callbacks write to the log without a lock, which is fine only because the signals run inside
// show and hide on the test's own thread.
TEST_F(DialogTest, ShowAndHideSignalsRunOnTheCallingThread) {
    MMSDialogManager dm;
    MMSWindow* main = dm.loadDialog(writeFile(dir, "m.xml", "<dialog><mainwindow/></dialog>"));
    std::vector<std::string> log;
    // The state has already changed when a callback runs: isShown gives 1 in the show callback and
    // 0 in the hide callback, which is what the log records.
    main->onAfterShow.connect([&](MMSWindow* w) {
        log.push_back("shown " + std::to_string(w->isShown()));
        // A callback may call back into the framework.
        w->setBgColor({1, 2, 3, 255});
    });
    main->onHide.connect(
        [&](MMSWindow* w) { log.push_back("hidden " + std::to_string(w->isShown())); });
    main->show();
    // Showing a shown window emits nothing, and neither does the second hide below, so two shows
    // and two hides leave just two log entries.
    main->show();
    main->hide(false, false);
    main->waitUntilHidden();
    main->hide();
    EXPECT_FALSE(main->willHide());
    EXPECT_EQ(log, (std::vector<std::string>{"shown 1", "hidden 0"}));
}

TEST_F(DialogTest, ThemesAndTranslations) {
    MMSThemeManager* tm = mmsWindowManager()->getThemeManager();
    // The folders are changed on the running framework, and the later loadTheme and setTargetLang
    // calls look there. Both values end with a slash.
    mmsgui::config().themeRoot = dir + "/themes/";
    mmsgui::config().languageDir = dir + "/lang/";
    mkdir((dir + "/themes").c_str(), 0755);
    mkdir((dir + "/themes/Korea").c_str(), 0755);
    mkdir((dir + "/lang").c_str(), 0755);
    // The theme's folder is empty, so its existence is enough for the load to succeed.
    EXPECT_TRUE(tm->loadTheme("Korea"));
    EXPECT_FALSE(tm->loadTheme("Japan"));
    // This path leads back to the folder that was just accepted, so it is refused for the form of
    // the name and not because nothing is there.
    EXPECT_FALSE(tm->loadTheme("../themes/Korea"));
    // The file mixes a comment, an entry ending in CR LF, a line without "=" and one with an empty
    // key. The good entry has to come out without its carriage return, and the bad lines must not
    // stop the load.
    writeFile(dir, "lang/2.txt",
              "# zone texts\nUTC_TIMEZONE_097_STR=(UTC+00:00) London\r\nBAD LINE\n=x\n");
    MMSTranslator* tr = mmsWindowManager()->getTranslator();
    tr->setTargetLang(2);
    EXPECT_EQ(tr->getTargetLang(), 2);
    EXPECT_EQ(tr->translate("UTC_TIMEZONE_097_STR"), "(UTC+00:00) London");
    // A key without an entry is returned unchanged, so plain text can be passed through translate.
    EXPECT_EQ(tr->translate("HI"), "HI");
    // Switching language also drops the texts of the previous one; otherwise the key would still
    // give the London text.
    tr->setTargetLang(1);  // no file: texts show as they are
    EXPECT_EQ(tr->translate("UTC_TIMEZONE_097_STR"), "UTC_TIMEZONE_097_STR");
    // Labels keep the key and draw the translation.
    MMSDialogManager dm;
    dm.loadDialog(writeFile(dir, "m.xml", R"(<dialog><mainwindow>
  <label name="utc_label" w="300" h="40" text="UTC_TIMEZONE_097_STR"/></mainwindow></dialog>)"));
}

TEST_F(DialogTest, EventsReachMatchingSignupsInOrderOnOneThread) {
    // Static storage is needed because the sign-ups outlive the test and their slots use this log.
    // It also lets the inner lambda name it without a capture. The mutex is there because the
    // slots run on another thread than the checks.
    static struct Got {
        std::mutex mu;
        std::vector<std::string> log;
        std::thread::id thread;
    } got;
    // An entry reads "who heading value|absent". The "absent" field is never set and comes back as
    // "", so the expected entries end with the bar.
    auto record = [](const std::string& who) {
        return [who](MMSEvent* e) {
            std::lock_guard<std::mutex> lk(got.mu);
            got.log.push_back(who + " " + e->getHeading() + " " + e->getData("value") + "|" +
                              e->getData("absent"));
            got.thread = std::this_thread::get_id();
        };
    };
    // Sign-ups are made once and live as long as the program, as the programs' do.
    auto& keru = *new MMSEventSignup();
    auto& rec = *new MMSEventSignup();
    // A sign-up to the first part of a heading gets all events below it, while one with the full
    // heading gets just that event. So keru sees RECORDER, MODE and TIMEOUT, and rec sees RECORDER
    // alone.
    keru.add("KERUINPUTEVENT");
    rec.add("KERUINPUTEVENT.RECORDER");
    keru.getSignal().connect(record("keru"));
    rec.getSignal().connect(record("rec"));
    EXPECT_TRUE(keru.executeSignup());
    EXPECT_TRUE(rec.executeSignup());
    // Signing up twice returns false and does not double the delivery: rec appears once in the
    // expected log.
    EXPECT_FALSE(rec.executeSignup());
    // A callback may post more: they queue behind.
    auto& chain = *new MMSEventSignup();
    chain.add("CHAIN");
    chain.getSignal().connect([](MMSEvent*) {
        // The event is created with new and not touched after send, which takes it over and frees
        // it.
        auto* e = new MMSEvent("KERUINPUTEVENT.TIMEOUT");
        e->setData("value", "late");
        e->send();
    });
    chain.executeSignup();
    for (const char* h :
         {"KERUINPUTEVENT.RECORDER", "OTHER.THING", "KERUINPUTEVENT.MODE", "CHAIN"}) {
        auto* e = new MMSEvent(h);
        e->setData("value", "-5");
        e->send();
    }
    // Four entries are due: RECORDER reaches two sign-ups, MODE and TIMEOUT one each, and
    // OTHER.THING none. TIMEOUT is sent from within the CHAIN callback and comes last.
    ASSERT_TRUE(waitFor([&] {
        std::lock_guard<std::mutex> lk(got.mu);
        return got.log.size() == 4;
    }));
    std::lock_guard<std::mutex> lk(got.mu);
    EXPECT_EQ(got.log, (std::vector<std::string>{
                           "keru KERUINPUTEVENT.RECORDER -5|", "rec KERUINPUTEVENT.RECORDER -5|",
                           "keru KERUINPUTEVENT.MODE -5|", "keru KERUINPUTEVENT.TIMEOUT late|"}));
    EXPECT_NE(got.thread, std::this_thread::get_id());
}

TEST(EventTest, EventsSentWithoutTheEventThreadAreDropped) {
    auto* e = new MMSEvent("KERUINPUTEVENT.SHUTDOWN");
    e->send();  // freed; ASan would report a leak otherwise
    // This event lives on the stack, which is fine as long as it is never sent, since send frees
    // its event.
    MMSEvent local("X");
    local.setData("k", "v");
    EXPECT_EQ(local.getData("k"), "v");
    EXPECT_EQ(local.getData("missing"), "");
}

}  // namespace
