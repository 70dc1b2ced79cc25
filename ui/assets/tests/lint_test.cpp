// The generated run-time tree against what the programs look up in it: every dialog loads in
// both themes with the windows and widgets the code finds by name, every file a dialog or the
// code names exists and decodes, touch targets are big enough, and the zone texts follow the
// offset table.
#include <dirent.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <sys/stat.h>

#include <cstring>
#include <functional>
#include <map>
#include <memory>

#include <gtest/gtest.h>

#include "board_fixture.h"
#include "fw_fixture.h"
#include "mms.h"
#include "utc_offset.h"

namespace {

// The widget class a name must resolve to; the popup test turns each value into a dynamic_cast.
enum Kind { BUTTON, LABEL, IMAGE };

// One widget a dialog must hold, by the name findWidget() is given and its class.
struct Need {
    const char* name;
    Kind kind;
};

// What the popup layer looks up in each of its dialogs, and the window names it reacts to.
struct Popup {
    const char* file;
    const char* window;  // null: any name
    std::vector<Need> widgets;
};

// Shared by the popups that ask a yes or no question.
const std::vector<Need> kYesNo = {{"popup_yes", BUTTON}, {"popup_no", BUTTON}};

// Takes the first list by value and returns the joined copy, so kYesNo itself stays as it is.
// with(kYesNo, {{"evt_cnt", LABEL}}) gives popup_yes, popup_no and evt_cnt.
std::vector<Need> with(std::vector<Need> a, const std::vector<Need>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The table is built on the first call, when kYesNo is already initialised. File names carry no
// folder because the test puts both script folders in front. An entry without widgets still has
// its loading and its buttons checked.
const std::vector<Popup>& popups() {
    static const std::vector<Popup> p = {
        {"popup_start_format.xml", nullptr, {}},
        {"popup_save_reboot.xml", nullptr, {}},
        {"popup_mmc_data.xml", nullptr, kYesNo},
        {"popup_mmc_ratio.xml", nullptr, kYesNo},
        {"popup_factory_reset.xml", nullptr, kYesNo},
        {"popup_c1_booting.xml", nullptr, {}},
        {"popup_set_factory.xml", nullptr, {}},
        {"popup_in_mmc.xml", nullptr, {}},
        {"popup_set_ldws.xml", nullptr, {}},
        {"popup_stop_drive.xml", nullptr, {}},
        {"popup_start_drive.xml", nullptr, {}},
        {"popup_booting.xml", nullptr, {}},
        {"popup_keep_empty.xml", nullptr, {}},
        {"popup_park_rec.xml", nullptr, {{"popup_no", BUTTON}, {"countdown", LABEL}}},
        {"popup_event_file.xml", "popup_event_count_window", with(kYesNo, {{"evt_cnt", LABEL}})},
        {"popup_shutdown.xml", nullptr, {}},
        {"popup_damage_ffat.xml", nullptr, kYesNo},
        {"popup_keep_full.xml", nullptr, kYesNo},
        {"popup_keep_replace.xml", nullptr, {}},
        {"popup_keep.xml", nullptr, {}},
        {"popup_gps_conn.xml", "popup_m_gps_window", {}},
        {"popup_save_set.xml", nullptr, {{"popup-l-x", BUTTON}, {"popup-l-x-1", LABEL}}},
        {"popup_save_error.xml", nullptr, {}},
        {"popup_mmc_error.xml", nullptr, {}},
        {"popup_check_mmc.xml", nullptr, {}},
        {"popup_rcam_out.xml", "popup_backcamer_window", {}},
        {"popup_rcam_in.xml", "popup_backcamer_window", {}},
        {"popup_lcd_off.xml", nullptr, {}},
        {"popup_protect_shutdown.xml", nullptr, {}},
        {"popup_tvout.xml", nullptr, {}},
        {"popup_mmc_format.xml", nullptr, kYesNo},
        {"popup_voltage_cut.xml", nullptr,
         with(kYesNo,
              {{"popup-l-label1", LABEL}, {"popup-l-label2", LABEL}, {"popup-l-img", IMAGE}})},
        {"popup_mycar_guide.xml", "popup_mycar_guide_window", {}},
        {"sys_language.xml",
         nullptr,
         {{"setting-korean", BUTTON}, {"setting-english", BUTTON}, {"setting-japanese", BUTTON}}},
        {"popup_parking.xml", "popup_parking_window", {}},
        {"popup_parking_mode.xml", "popup_parking_mode_window", {}},
    };
    return p;
}

// Files the code opens by name (the rest are named in dialogs).
std::vector<std::string> filesTheCodeNames() {
    // Paths are relative to the install directory, so the list is of use only after SetUp() has
    // entered it.
    std::vector<std::string> f = {
        "share/script/main.xml", "share/script/popup_main.xml", "share/script/popup_loading.xml",
        "share/language/1.txt",  "share/language/2.txt",        "share/sound/waterdrop.pcm",
        "share/sound/event.pcm", "share/sound/002.pcm",         "share/fonts/DejaVuSans.ttf"};
    // The fixed "0" in the name gives loading01 to loading08 and suits single digits only.
    for (int i = 1; i <= 8; i++)
        f.push_back("share/images/popup/loading/loading0" + std::to_string(i) + ".png");
    // The updater's dialogs, splash and popup pictures by language.
    for (const char* d : {"popup_upgrade", "upgrade_progressbar", "popup_sysoff", "popup_sysfail"})
        f.push_back(std::string("share/script/") + d + ".xml");
    for (const char* s : {"eng", "jpn", "kor"})
        f.push_back(std::string("share/images/") + s + ".png");
    // Nine pictures, such as "share/images/popup/upgrade/Japan/sysdown.png".
    for (const char* l : {"English", "Japan", "Korea"})
        for (const char* i : {"sysup", "sysdown", "sysfail"})
            f.push_back(std::string("share/images/popup/upgrade/") + l + "/" + i + ".png");
    // The live screen's images by state, in both themes, and its boot logo.
    for (const char* d : {"share/images/live/", "share/silver_images/live/"})
        for (const char* b : {"btn_bbx_ready_rec", "btn_bbx_mic"})
            for (const char* st : {"_00_n", "_00_p", "_01_n", "_01_p"})
                f.push_back(std::string(d) + b + st + ".png");
    for (const char* i : {"live/rec.png", "live/rec_on.png", "player/logo.png"})
        f.push_back(std::string("share/images/") + i);
    // The number is padded to three digits: 4 gives "004.pcm" and 24 gives "024.pcm". The longest
    // path has 34 characters and fits the buffer.
    for (int n : {4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 24, 41, 42}) {
        char p[64];
        snprintf(p, sizeof p, "share/themes/default/sound/%03d.pcm", n);
        f.push_back(p);
    }
    return f;
}

// stat() follows links, so a link to a regular file counts, while a folder or a missing path does
// not.
bool isFile(const std::string& p) {
    struct stat st;
    return stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Returns bare names in folder order. A folder that cannot be opened gives an empty list, so
// callers that need files must check for that.
std::vector<std::string> xmlFiles(const std::string& dir) {
    std::vector<std::string> out;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            std::string f = e->d_name;
            if (f.size() > 4 && f.compare(f.size() - 4, 4, ".xml") == 0) out.push_back(f);
        }
        closedir(d);
    }
    return out;
}

// Calls `fn` for every element of a dialog file.
void eachElement(const std::string& path, const std::function<void(xmlNode*)>& fn) {
    // The pointer frees the document on the failing path too. The parser may not use the network,
    // and its own messages are off because the assertion below reports the path.
    std::unique_ptr<xmlDoc, void (*)(xmlDoc*)> doc(
        xmlReadFile(path.c_str(), nullptr, XML_PARSE_NONET | XML_PARSE_NOERROR), xmlFreeDoc);
    // A fatal assertion leaves only this function: the test is marked failed, but the caller runs
    // on without `fn` having been called.
    ASSERT_TRUE(doc) << path;
    // Held in a std::function so that the lambda can call itself. Siblings are taken by the loop
    // and children by recursion, so a parent is visited before its children; text and comment
    // nodes are passed over.
    std::function<void(xmlNode*)> walk = [&](xmlNode* n) {
        for (; n; n = n->next) {
            if (n->type != XML_ELEMENT_NODE) continue;
            fn(n);
            walk(n->children);
        }
    };
    walk(xmlDocGetRootElement(doc.get()));
}

// A missing attribute and an empty one both give "". xmlGetProp() returns a copy that the caller
// must free, hence the std::string made before xmlFree().
std::string attr(xmlNode* n, const char* name) {
    xmlChar* v = xmlGetProp(n, reinterpret_cast<const xmlChar*>(name));
    std::string s = v ? reinterpret_cast<const char*>(v) : "";
    xmlFree(v);
    return s;
}

// Starts the framework for each test and loads the root window and the popup layer without showing
// them. The install directory must be entered before mmsInit() and the loads, since their paths
// are relative to it. A fatal failure in SetUp() keeps the test body from running, so the tests
// may use root and layer without a null check.
class LintTest : public ::testing::Test {
  protected:
    void SetUp() override {
        zr::testing::make_board_root("lint");
        fwtest::enterInstallDir();
        char* argv[] = {const_cast<char*>("lint"), nullptr};
        ASSERT_TRUE(mmsInit(829, 1, argv, "./etc/diskorc_arm.xml", "lint", ""));
        root = screens.loadDialog("share/script/main.xml");
        layer = popupsManager.loadDialog("share/script/popup_main.xml");
        ASSERT_TRUE(root && layer);
    }
    MMSDialogManager screens, popupsManager;
    MMSWindow* root = nullptr;
    MMSWindow* layer = nullptr;
};

TEST_F(LintTest, RootAndLayerAreWhatTheProgramsExpect) {
    // The root shows the video through the colour key; the layer is see-through.
    EXPECT_EQ(root->getGeometry().w, 800);
    EXPECT_EQ(layer->getGeometry().h, 480);
    eachElement("share/script/main.xml", [](xmlNode* n) {
        if (!strcmp(reinterpret_cast<const char*>(n->name), "mainwindow")) {
            EXPECT_EQ(attr(n, "bgcolor"), "#565757");
        }
    });
    eachElement("share/script/popup_main.xml", [](xmlNode* n) {
        if (!strcmp(reinterpret_cast<const char*>(n->name), "popupwindow")) {
            // Skips "#" and six hex digits, which leaves the alpha digits; 00 is fully
            // transparent. A colour written without alpha leaves an empty string and fails.
            EXPECT_EQ(attr(n, "bgcolor").substr(7), "00");
        }
    });
    // The caller owns a loaded child dialog, so it goes into a unique_ptr.
    std::unique_ptr<MMSWindow> loading(
        popupsManager.loadChildDialog("share/script/popup_loading.xml"));
    ASSERT_TRUE(loading);
    // The cast gives null for a missing widget as well as for one of another class.
    EXPECT_TRUE(dynamic_cast<MMSImageWidget*>(loading->findWidget("popup_loading")));
}

// Loads each popup of the table from both folders, then checks the live window for names and
// classes and the XML for what the buttons declare.
TEST_F(LintTest, EveryPopupHasTheWidgetsTheLayerLooksUpInBothThemes) {
    for (const char* folder : {"share/script/", "share/silver_script/"}) {
        for (const Popup& p : popups()) {
            std::string path = std::string(folder) + p.file;
            SCOPED_TRACE(path);
            std::unique_ptr<MMSWindow> w;
            try {
                w.reset(popupsManager.loadChildDialog(path));
            } catch (const MMSError& e) {
                // A dialog that throws is recorded and skipped, so one broken file does not hide
                // the results of the rest.
                ADD_FAILURE() << e.getMessage();
                continue;
            }
            ASSERT_TRUE(w);
            if (p.window) {
                EXPECT_EQ(w->getName(), p.window);
            }
            for (const Need& n : p.widgets) {
                MMSWidget* wg = w->findWidget(n.name);
                // Casting a null pointer gives null, so an absent widget and one of the wrong
                // class fail in the same way.
                bool ok = n.kind == BUTTON  ? dynamic_cast<MMSButtonWidget*>(wg) != nullptr
                          : n.kind == LABEL ? dynamic_cast<MMSLabelWidget*>(wg) != nullptr
                                            : dynamic_cast<MMSImageWidget*>(wg) != nullptr;
                EXPECT_TRUE(ok) << n.name;
            }
            // A popup's buttons answer through the framework's click: they must be clickable.
            eachElement(path, [&](xmlNode* n) {
                // strcmp() is non-zero for a different name, so every element but a button leaves
                // here.
                if (strcmp(reinterpret_cast<const char*>(n->name), "button")) return;
                EXPECT_EQ(attr(n, "clickable"), "true") << attr(n, "name");
            });
        }
    }
}

// Works on the files found in the folders rather than on a list, so a new dialog is covered
// without a change here.
TEST_F(LintTest, EveryDialogLoadsAndNamesOnlyFilesThatExist) {
    std::map<std::string, std::shared_ptr<int>> checked;
    for (const char* folder : {"share/script/", "share/silver_script/"}) {
        std::vector<std::string> files = xmlFiles(folder);
        // Without this an unreadable folder would pass, as the loop below would have nothing to
        // check.
        EXPECT_FALSE(files.empty()) << folder;
        bool silver = strstr(folder, "silver") != nullptr;
        for (const std::string& f : files) {
            std::string path = folder + f;
            SCOPED_TRACE(path);
            eachElement(path, [&](xmlNode* n) {
                for (const char* a : {"image", "selimage", "image_p", "selimage_p", "bgimage"}) {
                    std::string img = attr(n, a);
                    // Absent and empty attributes name no file.
                    if (img.empty()) continue;
                    // Paths are cache keys: spelt as the screens release them.
                    EXPECT_EQ(img.rfind("share/", 0), 0u) << img;
                    // "share//a.png" opens the same file as "share/a.png" but is another key. The
                    // next check rejects "./" and with it "../".
                    EXPECT_EQ(img.find("//"), std::string::npos) << img;
                    EXPECT_EQ(img.find("./"), std::string::npos) << img;
                    // A silver dialog takes silver images, except the plain layer files.
                    if (silver) {
                        // rfind() from position 0 can match only at the start, which makes this a
                        // prefix test.
                        EXPECT_EQ(img.rfind("share/silver_images/", 0), 0u) << img;
                    }
                    int w = 0, h = 0;
                    EXPECT_FALSE(fwtest::readPng(img, w, h).empty()) << img << " does not decode";
                }
                // Touch targets of at least 64 x 64 pixels.
                if (attr(n, "clickable") == "true") {
                    // atoi() reads the leading digits, so "80px" counts as 80; a missing size
                    // gives 0 and fails.
                    EXPECT_TRUE(atoi(attr(n, "w").c_str()) >= 64 &&
                                atoi(attr(n, "h").c_str()) >= 64)
                        << attr(n, "name") << " is smaller than 64 x 64";
                }
            });
        }
    }
    // Every popup dialog is in both folders.
    for (const std::string& f : xmlFiles("share/script/")) {
        // These three are looked up in the plain folder only, so no silver copy is asked for.
        if (f == "main.xml" || f == "popup_main.xml" || f == "popup_loading.xml") continue;
        EXPECT_TRUE(isFile("share/silver_script/" + f)) << f;
    }
}

TEST_F(LintTest, FilesTheCodeNamesExist) {
    for (const std::string& f : filesTheCodeNames()) EXPECT_TRUE(isFile(f)) << f;
    MMSThemeManager* themes = mmsWindowManager()->getThemeManager();
    // The default theme is loaded last, which leaves it as the current one.
    EXPECT_TRUE(themes->loadTheme("Korea"));
    EXPECT_TRUE(themes->loadTheme("default"));
    // Prompts: raw S16_LE mono at 22,050 Hz, audible and shorter than 8 s.
    for (const std::string& f : filesTheCodeNames()) {
        if (f.size() < 4 || f.compare(f.size() - 4, 4, ".pcm") != 0) continue;
        std::string pcm = zr::testing::read_file(f);
        // A sample takes two bytes, so an odd size means a cut file.
        EXPECT_EQ(pcm.size() % 2, 0u) << f;
        // 22,050 samples of two bytes make 44,100 bytes a second: 50 ms are 2,205 bytes, and the 8
        // s limit below is 352,800.
        EXPECT_GT(pcm.size(), 22050u * 2 / 20) << f;  // at least 50 ms
        EXPECT_LT(pcm.size(), 22050u * 2 * 8) << f;
        int peak = 0;
        // Joins two bytes, low byte first, and casts to int16_t to get the sign back: 00 F0 is
        // 0xF000, or -4096, a peak of 4096. Widening to int before abs() lets -32768 become 32768.
        for (size_t i = 0; i + 1 < pcm.size(); i += 2)
            peak = std::max(peak,
                            std::abs(int(int16_t(uint8_t(pcm[i]) | (uint8_t(pcm[i + 1]) << 8)))));
        EXPECT_GT(peak, 4000) << f << " is nearly silent";
    }
}

// Builds the expected start of each text from the offset table and compares it with the
// translation in both languages.
TEST_F(LintTest, ZoneTextsFollowTheOffsetTableInBothLanguages) {
    for (int code : {1, 2}) {
        MMSTranslator* tr = mmsWindowManager()->getTranslator();
        tr->setTargetLang(code);
        for (int i = 0; i < UTC_OFFSET_COUNT; i++) {
            char key[32], want[32];
            snprintf(key, sizeof key, "UTC_TIMEZONE_%03d_STR", i);
            // The sign is kept apart because the hours alone can lose it: -1800 s is 0 hours. For
            // -12600, a is 12600, a / 3600 is 3 and a % 3600 / 60 is 30, giving "(UTC-03:30) ".
            // Zero takes the plus sign.
            int s = utcOffsetTable[i], a = s < 0 ? -s : s;
            snprintf(want, sizeof want, "(UTC%c%02d:%02d) ", s < 0 ? '-' : '+', a / 3600,
                     a % 3600 / 60);
            std::string text = tr->translate(key);
            EXPECT_EQ(text.rfind(want, 0), 0u) << code << " " << key << " = " << text;
            // The text must go on after the offset and its space.
            EXPECT_GT(text.size(), strlen(want)) << key << " has no place name";
        }
    }
    // A fixed anchor beside the loop: if table and texts were shifted together, the loop would
    // still pass but this would not. "(UTC+00:00)" is 11 characters long.
    EXPECT_EQ(mmsWindowManager()->getTranslator()->translate("UTC_TIMEZONE_097_STR").substr(0, 11),
              "(UTC+00:00)");
}

// Decodes the language files as UTF-8 and asks the two fonts for a glyph for each character.
TEST_F(LintTest, EveryTextOfTheLanguageFilesHasItsGlyphsInTheShippedFaces) {
    FT_Library lib;
    ASSERT_EQ(FT_Init_FreeType(&lib), 0);
    std::vector<FT_Face> faces;
    for (const char* f : {"share/fonts/DejaVuSans.ttf", "share/fonts/NanumGothic.ttf"}) {
        FT_Face face;
        ASSERT_EQ(FT_New_Face(lib, f, 0, &face), 0) << f;
        faces.push_back(face);
    }
    for (const char* file : {"share/language/1.txt", "share/language/2.txt"}) {
        std::string text = zr::testing::read_file(file);
        ASSERT_FALSE(text.empty()) << file;
        // There is no step in the header because i moves on by the length of each character.
        for (size_t i = 0; i < text.size();) {
            unsigned char c = static_cast<unsigned char>(text[i]);
            // n is the number of bytes that follow the lead byte: 0 for ASCII, otherwise 1 to 3.
            int n = c < 0x80 ? 0 : c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : 1;
            // The mask keeps the payload bits of the lead byte: 0x1F, 0x0F or 0x07 for n of 1, 2
            // or 3. EA B0 80 starts as 0x0A, becomes 0x2B0 and ends as U+AC00. The loop below also
            // stops at the end of the text, so a cut character reads nothing beyond it.
            uint32_t cp = n == 0 ? c : c & (0x3F >> n);
            for (int k = 1; k <= n && i + k < text.size(); k++)
                cp = (cp << 6) | (text[i + k] & 0x3F);
            i += n + 1;
            // Line ends and other control characters need no glyph.
            if (cp < 0x20) continue;
            bool found = false;
            // Glyph index 0 means the face lacks the character; one face that has it is enough.
            for (FT_Face f : faces) found = found || FT_Get_Char_Index(f, cp) != 0;
            EXPECT_TRUE(found) << file << ": U+" << std::hex << cp << " is in no shipped face";
        }
    }
    // Faces go before the library, because FT_Done_FreeType() destroys the faces still open and
    // their pointers would then dangle.
    for (FT_Face f : faces) FT_Done_Face(f);
    FT_Done_FreeType(lib);
}

}  // namespace
