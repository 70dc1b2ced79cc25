// Rendering into the simulated fb0: a reference picture, exact key colours, incremental
// redraws, overlays, stacking and the image cache.
#include <cmath>
#include <cstdlib>

#include <gtest/gtest.h>

#include "board_fixture.h"
#include "board_path.h"
#include "fw_fixture.h"
#include "mms.h"
#include "mms_internal.h"

namespace {

using fwtest::rgb565;

uint16_t at(const std::vector<uint16_t>& l, int x, int y) {
    return l[y * 800 + x];
}

class RenderTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir = fwtest::startFramework();
        // A 40x40 picture: a red-to-blue gradient, its right half half-transparent.
        fwtest::writePng(dir + "/btn_n.png", 40, 40, [](int x, int y) {
            uint32_t a = x < 20 ? 255 : 128;
            return (a << 24) | (uint32_t(255 - x * 6) << 16) | (uint32_t(y * 6) << 8) | 200u;
        });
        fwtest::writePng(dir + "/btn_p.png", 40, 40, [](int, int) { return 0xFF00FF00u; });
        main = dm.loadDialog(fwtest::writeFile(dir, "main.xml", R"(<dialog>
  <mainwindow name="main" bgcolor="#565757"/>
</dialog>)"));
        ASSERT_NE(main, nullptr);
        std::string child = R"(<dialog>
  <childwindow name="screen" x="50" y="40" w="700" h="400" bgcolor="#102030">
    <widget name="bar" x="0" y="0" w="700" h="60" bgcolor="#ff00ff">
      <label name="title" x="10" y="0" w="680" h="60" text="Settings 12:34" size="32"
             color="#ffffff" selcolor="#000000" align="center"/>
    </widget>
    <button name="btn" x="20" y="100" w="80" h="80" image="DIR/btn_n.png"
            image_p="DIR/btn_p.png" selimage="DIR/btn_n.png" selimage_p="DIR/btn_p.png"/>
    <widget name="shade" x="200" y="100" w="200" h="100" bgcolor="#ffffff80"/>
    <label name="value" x="420" y="100" w="260" h="50" text="VALUE_KEY" size="24"
           color="#ffd000" align="right"/>
    <widget name="hidden" x="200" y="250" w="100" h="100" bgcolor="#ff0000" visible="false"/>
  </childwindow>
</dialog>)";
        for (size_t p; (p = child.find("DIR")) != std::string::npos;) child.replace(p, 3, dir);
        screen = dm.loadChildDialog(fwtest::writeFile(dir, "screen.xml", child));
        ASSERT_NE(screen, nullptr);
        main->show();
        screen->show();
    }

    std::string dir;
    MMSDialogManager dm;
    MMSWindow* main = nullptr;
    MMSWindow* screen = nullptr;
};

TEST_F(RenderTest, DialogMatchesTheReferencePicture) {
    std::string out = zr::testing::build_dir() + "/ui_framework_render.png";
    fwtest::saveLayerPng(out);  // to look at
    std::string ref = zr::testing::source_dir() + "/ui/framework/tests/data/render_reference.png";
    if (getenv("ZR_UPDATE_REFERENCE")) fwtest::saveLayerPng(ref);
    int w = 0, h = 0;
    std::vector<uint32_t> want = fwtest::readPng(ref, w, h);
    ASSERT_EQ(w, 800) << "reference " << ref;
    ASSERT_EQ(h, 480);
    std::vector<uint32_t> got = fwtest::layerArgb();
    // Glyph edges may differ slightly between FreeType builds; the layout may not.
    fwtest::ImageDifference d = fwtest::compareImages(got, want);
    EXPECT_LT(d.off, got.size() / 500) << "see " << out;
    EXPECT_LT(d.mean, 1.0) << "see " << out;
}

TEST_F(RenderTest, KeyColoursLandExactly) {
    std::vector<uint16_t> l = fwtest::fbLayer();
    EXPECT_EQ(at(l, 5, 5), rgb565(86, 87, 87));     // main window: the colour key
    EXPECT_EQ(at(l, 52, 42), rgb565(255, 0, 255));  // bar
    EXPECT_EQ(at(l, 60, 200), rgb565(0x10, 0x20, 0x30));
    EXPECT_EQ(at(l, 250 + 50, 300 + 40), rgb565(0x10, 0x20, 0x30));  // invisible widget
    // Half-transparent white over the screen colour.
    EXPECT_EQ(at(l, 300, 180),
              rgb565((255 * 128 + 0x10 * 127 + 127) / 255, (255 * 128 + 0x20 * 127 + 127) / 255,
                     (255 * 128 + 0x30 * 127 + 127) / 255));
}

TEST_F(RenderTest, ChangesRedrawOnlyTheirOwnRegion) {
    auto* value = dynamic_cast<MMSLabelWidget*>(screen->findWidget("value"));
    ASSERT_NE(value, nullptr);
    MMSFBRectangle g = value->getGeometry();
    EXPECT_EQ(g.x, 470);
    EXPECT_EQ(g.y, 140);
    // Mark a pixel outside the label straight in the layer memory.
    unsigned char* fb = mmsfb->getFBDev()->getFrameBuffer();
    fb[(300 * 800 + 700) * 2] = 0x12;
    std::vector<uint16_t> before = fwtest::fbLayer();
    value->setText("888");
    std::vector<uint16_t> after = fwtest::fbLayer();
    EXPECT_EQ(fb[(300 * 800 + 700) * 2], 0x12);
    int changedInside = 0, changedOutside = 0;
    for (int y = 0; y < 480; y++)
        for (int x = 0; x < 800; x++) {
            bool inside = x >= g.x && x < g.x + g.w && y >= g.y && y < g.y + g.h;
            if (before[y * 800 + x] != after[y * 800 + x])
                (inside ? changedInside : changedOutside)++;
        }
    EXPECT_GT(changedInside, 0);
    EXPECT_EQ(changedOutside, 0);
    EXPECT_EQ(value->getText(), "888");
}

TEST_F(RenderTest, StateChoosesTheImage) {
    MMSWidget* btn = screen->findWidget("btn");
    ASSERT_NE(btn, nullptr);
    // Button at screen (70, 140), 80x80 from a 40x40 picture.
    EXPECT_NE(at(fwtest::fbLayer(), 75, 145), rgb565(0, 255, 0));
    btn->setPressed(true);
    EXPECT_EQ(at(fwtest::fbLayer(), 75, 145), rgb565(0, 255, 0));
    btn->setSelected(true);
    EXPECT_EQ(at(fwtest::fbLayer(), 75, 145), rgb565(0, 255, 0));
    btn->setSelImage_p("");  // falls back to image_p
    EXPECT_EQ(at(fwtest::fbLayer(), 75, 145), rgb565(0, 255, 0));
    btn->setPressed(false, false);  // no refresh: the screen keeps the old look
    EXPECT_EQ(at(fwtest::fbLayer(), 75, 145), rgb565(0, 255, 0));
    btn->setPressed(false);  // the same value with refresh shows it
    EXPECT_NE(at(fwtest::fbLayer(), 75, 145), rgb565(0, 255, 0));
    btn->setPressed(true);
    btn->setVisible(false);
    EXPECT_EQ(at(fwtest::fbLayer(), 75, 145), rgb565(0x10, 0x20, 0x30));
}

TEST_F(RenderTest, HidingRecomposesWhatTheWindowCovered) {
    screen->hide();
    EXPECT_EQ(at(fwtest::fbLayer(), 400, 300), rgb565(86, 87, 87));
    EXPECT_FALSE(screen->isShown());
    screen->show();
    EXPECT_EQ(at(fwtest::fbLayer(), 60, 200), rgb565(0x10, 0x20, 0x30));
    main->hide();  // children vanish with their parent but keep their own flag
    EXPECT_TRUE(screen->isShown());
    EXPECT_EQ(at(fwtest::fbLayer(), 60, 200), rgb565(0, 0, 0));
    main->show();
    EXPECT_EQ(at(fwtest::fbLayer(), 60, 200), rgb565(0x10, 0x20, 0x30));
}

TEST_F(RenderTest, WindowGeometryOperations) {
    screen->moveTo(0, 0);
    EXPECT_EQ(at(fwtest::fbLayer(), 10, 100), rgb565(0x10, 0x20, 0x30));
    EXPECT_EQ(at(fwtest::fbLayer(), 745, 430), rgb565(86, 87, 87));
    screen->setWidth("100px");
    EXPECT_EQ(screen->getGeometry().w, 100);
    screen->setWidth("wide");
    screen->setWidth("12");
    EXPECT_EQ(screen->getGeometry().w, 100);
    EXPECT_EQ(at(fwtest::fbLayer(), 150, 300), rgb565(86, 87, 87));
    screen->setBgColor({255, 0, 255, 255});
    EXPECT_EQ(at(fwtest::fbLayer(), 50, 300), rgb565(255, 0, 255));
    screen->setBgImage(dir + "/btn_p.png");  // scaled to the whole window
    EXPECT_EQ(at(fwtest::fbLayer(), 99, 399), rgb565(0, 255, 0));
    screen->setBgImage("");
    EXPECT_EQ(at(fwtest::fbLayer(), 99, 399), rgb565(255, 0, 255));
}

// A repaint of a window partly off the screen paints its hidden rows too: moved back, they
// show the new look.
TEST_F(RenderTest, RowsOffTheScreenArePaintedForLater) {
    screen->moveTo(50, 300);
    screen->setBgColor({255, 0, 255, 255});
    screen->moveTo(50, 40);
    const std::vector<uint16_t> l = fwtest::fbLayer();
    EXPECT_EQ(at(l, 60, 200), rgb565(255, 0, 255));  // on the screen while painted
    EXPECT_EQ(at(l, 60, 430), rgb565(255, 0, 255));  // below the screen while painted
}

// Pixels drawn straight into a window that was composed before come out at the next
// composition, an opaque spot and a hole alike; the rest of the window stays as it was.
TEST_F(RenderTest, DrawingIntoAComposedWindowShowsAtTheNextComposition) {
    MMSFBSurface* s = screen->getSurface();
    s->setColor(255, 0, 0, 255);
    s->fillRectangle(10, 300, 20, 5);
    s->setClip({300, 300, 309, 309});
    s->clear(0, 0, 0, 0);
    for (int round = 0; round < 2; round++) {
        SCOPED_TRACE(round);
        screen->moveTo(50, 40);  // composed again, nothing repainted
        const std::vector<uint16_t> l = fwtest::fbLayer();
        EXPECT_EQ(at(l, 60, 342), rgb565(255, 0, 0));
        EXPECT_EQ(at(l, 355, 345), rgb565(86, 87, 87));  // the main window through the hole
        EXPECT_EQ(at(l, 349, 345), rgb565(0x10, 0x20, 0x30));
        EXPECT_EQ(at(l, 360, 345), rgb565(0x10, 0x20, 0x30));
        EXPECT_EQ(at(l, 60, 300), rgb565(0x10, 0x20, 0x30));
    }
}

// Pixels drawn into a window and not yet composed stay to be shown when a widget in the same
// rows repaints first: the repaint converts its own rectangle, the rest of those rows later.
TEST_F(RenderTest, DrawingBesideAWidgetSurvivesItsRepaint) {
    MMSFBSurface* s = screen->getSurface();
    s->setColor(255, 0, 0, 255);
    s->fillRectangle(10, 110, 5, 5);     // beside the button, in its rows
    s->fillRectangle(600, 300, 99, 10);  // below it, to the window's right edge
    screen->findWidget("btn")->setPressed(true);
    screen->moveTo(50, 40);
    const std::vector<uint16_t> l = fwtest::fbLayer();
    EXPECT_EQ(at(l, 62, 152), rgb565(255, 0, 0));
    EXPECT_EQ(at(l, 748, 345), rgb565(255, 0, 0));
    EXPECT_EQ(at(l, 75, 145), rgb565(0, 255, 0));  // the pressed look
    EXPECT_EQ(at(l, 749, 345), rgb565(0x10, 0x20, 0x30));
}

// Text over an opaque window blends as the pixel formula for every alpha and channel pair.
TEST(RenderBlend, TextOverAnOpaqueWindowBlendsAsThePixelFormula) {
    int off = 0;
    for (uint32_t a = 1; a < 256; a++)
        for (uint32_t s = 0; s < 256; s++)
            for (uint32_t d = 0; d < 256; d++) {
                // Each channel a different pair, so a carry between them shows.
                const uint32_t rgb = s << 16 | (255 - s) << 8 | d,
                               under = 0xFF000000u | d << 16 | s << 8 | (255 - d);
                off +=
                    mmsgui::overOpaquePixel(under, rgb, a) != mmsgui::blend(under, a << 24 | rgb);
            }
    EXPECT_EQ(off, 0);
}

// Pictures blend exactly as the pixel formula, for every alpha and for runs of opaque and
// clear pixels, over opaque and over half-transparent pixels, at every length the vector loops
// split.
TEST(RenderBlend, PicturesBlendAsThePixelFormulaForEveryAlpha) {
    mmsgui::Image img;
    img.w = 259;
    img.h = 2;
    // Runs of eight opaque, eight clear and eight mixed pixels, then every alpha.
    for (int i = 0; i < img.w * img.h; i++) {
        const uint32_t a = i < 96 ? (i / 8 % 3 == 0   ? 255
                                     : i / 8 % 3 == 1 ? 0
                                                      : i * 37 % 256)
                                  : i % 256;
        img.px.push_back(a << 24 | (uint32_t(i * 7919u) & 0xFFFFFFu));
    }
    for (uint32_t under : {0xFF000000u, 0x80000000u}) {
        std::vector<uint32_t> px(300 * 2), want(300 * 2);
        for (size_t i = 0; i < px.size(); i++) px[i] = under | (uint32_t(i * 104729u) & 0xFFFFFFu);
        for (int w : {259, 67, 13, 3}) {
            SCOPED_TRACE(w);
            std::vector<uint32_t> got = px;
            for (int y = 0; y < 2; y++)
                for (int x = 0; x < 300; x++)
                    want[y * 300 + x] =
                        x >= 1 && x < 1 + w
                            ? mmsgui::blend(px[y * 300 + x], img.px[y * img.w + x - 1])
                            : px[y * 300 + x];
            mmsgui::drawImage(got.data(), 300, img, {1, 0, img.w, 2}, {1, 0, w, 2});
            EXPECT_EQ(got, want);
        }
    }
}

// Decoded pictures are drawn by their runs (copied, skipped or blended) and, over a plain
// colour, from the blend made when last drawn over that colour: every way gives the pixel
// formula's result in the store and its conversion in the RGB565 copy, wherever the clip cuts
// a run, over one colour again, another colour, or a background that is not plain.
TEST(RenderBlend, PicturesByTheirRunsBlendAsThePixelFormula) {
    mmsgui::Image img;
    img.w = 150;
    img.h = 3;
    // Long and short runs of opaque and clear pixels between blending ones, then every alpha.
    for (int i = 0; i < img.w * img.h; i++) {
        const int x = i % img.w;
        const uint32_t a = x < 20   ? 255
                           : x < 40 ? 0
                           : x < 45 ? 255
                           : x < 50 ? 0
                           : x < 70 ? x * 37 % 256
                                    : i % 256;
        img.px.push_back(a << 24 | (uint32_t(i * 7919u) & 0xFFFFFFu));
    }
    for (uint32_t p : img.px) img.rgb565.push_back(mmsgui::toRGB565(p));
    mmsgui::findRuns(img);
    const int pitch = 200, n = pitch * img.h;
    std::vector<uint32_t> plain1(n, 0xFF336699u), plain2(n, 0xFF996633u), striped(n), dent, half;
    for (int i = 0; i < n; i++) striped[i] = 0xFF000000u | (uint32_t(i * 104729u) & 0xFFFFFFu);
    dent = plain1;
    dent[pitch + 5 + 60] = 0xFF336698u;  // one pixel off the plain colour, in a blending run
    for (int i = 0; i < n; i++) half.push_back(0x80000000u | (striped[i] & 0xFFFFFFu));
    const struct {
        const char* what;
        const std::vector<uint32_t>& under;
    } cases[] = {{"plain", plain1}, {"plain again", plain1}, {"another plain", plain2},
                 {"dented", dent},  {"striped", striped},    {"half-transparent", half}};
    for (const auto& c : cases) {
        const bool opaque = c.under[0] >> 24 == 255;
        for (const MMSFBRectangle clip :
             {MMSFBRectangle{5, 0, 150, 3}, {22, 0, 60, 3}, {48, 1, 3, 2}, {70, 0, 85, 3}}) {
            SCOPED_TRACE(std::string(c.what) + " from " + std::to_string(clip.x));
            std::vector<uint32_t> got = c.under, want = c.under;
            std::vector<uint16_t> got565;
            for (uint32_t p : got) got565.push_back(mmsgui::toRGB565(p));
            for (int y = clip.y; y < clip.y + clip.h; y++)
                for (int x = clip.x; x < clip.x + clip.w; x++)
                    want[y * pitch + x] =
                        mmsgui::blend(c.under[y * pitch + x], img.px[y * img.w + x - 5]);
            mmsgui::drawImage(got.data(), pitch, img, {5, 0, img.w, img.h}, clip,
                              opaque ? got565.data() : nullptr);
            EXPECT_EQ(got, want);
            if (!opaque) continue;
            std::vector<uint16_t> want565;
            for (uint32_t p : want) want565.push_back(mmsgui::toRGB565(p));
            EXPECT_EQ(got565, want565);
        }
    }
}

TEST_F(RenderTest, OverlayDrawsExactColoursInsideItsClip) {
    MMSFBSurface* s = main->getSurface();
    int T = 200, B = 400;
    s->setClip({100, T, 700, B + 40});
    s->clear(86, 87, 87, 255);
    s->setColor(255, 0, 0, 255);
    s->drawLine(120, T + 10, 160, B - 10);
    s->drawLine(0, 230, 799, 230);  // cut at the clip
    s->setColor(0, 255, 0, 255);
    s->fillRectangle(100, T, 600, 2);
    s->setColor(255, 255, 255, 255);
    s->fillRectangle(650, B, 50, 40);
    screen->hide();
    s->flip({100, T, 700, B + 40});
    std::vector<uint16_t> l = fwtest::fbLayer();
    EXPECT_EQ(at(l, 120, T + 10), rgb565(255, 0, 0));
    EXPECT_EQ(at(l, 160, B - 10), rgb565(255, 0, 0));
    EXPECT_EQ(at(l, 100, 230), rgb565(255, 0, 0));
    EXPECT_EQ(at(l, 700, 230), rgb565(255, 0, 0));
    EXPECT_EQ(at(l, 99, 230), rgb565(86, 87, 87));  // outside the clip
    EXPECT_EQ(at(l, 701, 230), rgb565(86, 87, 87));
    EXPECT_EQ(at(l, 300, T + 1), rgb565(0, 255, 0));
    EXPECT_EQ(at(l, 699, B + 39), rgb565(255, 255, 255));
    EXPECT_EQ(at(l, 300, 300), rgb565(86, 87, 87));
}

TEST_F(RenderTest, PopupLayerIsAboveAndTransparent) {
    MMSDialogManager pm;
    MMSWindow* layer = pm.loadDialog(fwtest::writeFile(dir, "popup.xml", R"(<dialog>
  <popupwindow name="popup_layer" bgcolor="#00000000"/>
</dialog>)"));
    MMSWindow* box = pm.loadChildDialog(fwtest::writeFile(dir, "box.xml", R"(<dialog>
  <childwindow name="box" x="300" y="200" w="200" h="100" bgcolor="#0000ff" shown="true"/>
</dialog>)"));
    ASSERT_NE(layer, nullptr);
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->isShown());
    layer->show();
    std::vector<uint16_t> l = fwtest::fbLayer();
    EXPECT_EQ(at(l, 400, 250), rgb565(0, 0, 255));
    EXPECT_EQ(at(l, 60, 200), rgb565(0x10, 0x20, 0x30));  // the screen shows through
    main->raiseToTop();                                   // popups stay above main windows
    EXPECT_EQ(at(fwtest::fbLayer(), 400, 250), rgb565(0, 0, 255));
    delete box;
    EXPECT_EQ(at(fwtest::fbLayer(), 400, 250), rgb565(0x10, 0x20, 0x30));
    delete layer;
}

// A widget as large as its window paints over the window's background only while it is shown
// with an opaque background: half-transparent when selected, it blends over the window's
// colour, and hidden it leaves that colour.
TEST_F(RenderTest, AWindowSizedWidgetBlendsOverTheWindowBackground) {
    MMSWindow* sheet = dm.loadChildDialog(fwtest::writeFile(dir, "sheet.xml", R"(<dialog>
  <childwindow name="sheet" x="100" y="100" w="300" h="200" bgcolor="#102030" shown="true">
    <widget name="cover" x="0" y="0" w="300" h="200" bgcolor="#00ff00" selbgcolor="#ff000080"/>
  </childwindow>
</dialog>)"));
    ASSERT_NE(sheet, nullptr);
    MMSWidget* cover = sheet->findWidget("cover");
    EXPECT_EQ(at(fwtest::fbLayer(), 250, 200), rgb565(0, 255, 0));
    cover->setSelected(true);
    EXPECT_EQ(at(fwtest::fbLayer(), 250, 200),
              rgb565((255 * 128 + 0x10 * 127 + 127) / 255, (0x20 * 127 + 127) / 255,
                     (0x30 * 127 + 127) / 255));
    cover->setSelected(false);
    cover->setVisible(false);
    EXPECT_EQ(at(fwtest::fbLayer(), 250, 200), rgb565(0x10, 0x20, 0x30));
    delete sheet;
}

// Layers blend per pixel wherever they overlap, however they fall across the spans the
// composition works in: a half-transparent box at odd places over the opaque screen.
TEST_F(RenderTest, HalfTransparentLayersBlendExactlyAtEveryEdge) {
    MMSDialogManager pm;
    MMSWindow* layer = pm.loadDialog(fwtest::writeFile(dir, "veil.xml", R"(<dialog>
  <popupwindow name="veil" bgcolor="#00000000"/>
</dialog>)"));
    MMSWindow* box = pm.loadChildDialog(fwtest::writeFile(dir, "vbox.xml", R"(<dialog>
  <childwindow name="vbox" x="1" y="110" w="137" h="5" bgcolor="#ff000080" shown="true"/>
</dialog>)"));
    ASSERT_NE(layer, nullptr);
    ASSERT_NE(box, nullptr);
    layer->show();
    const auto over = [](int s, int d) { return (s * 128 + d * 127 + 127) / 255; };
    const uint16_t main_bg = rgb565(0x56, 0x57, 0x57), screen_bg = rgb565(0x10, 0x20, 0x30);
    const uint16_t on_main = rgb565(over(255, 0x56), over(0, 0x57), over(0, 0x57));
    const uint16_t on_screen = rgb565(over(255, 0x10), over(0, 0x20), over(0, 0x30));
    const std::vector<uint16_t> l = fwtest::fbLayer();
    for (int x : {0, 1, 49, 50, 63, 64, 127, 128, 137, 138}) {
        SCOPED_TRACE(x);
        const uint16_t under = x < 50 ? main_bg : screen_bg;
        EXPECT_EQ(at(l, x, 109), under);
        EXPECT_EQ(at(l, x, 112), x < 1 || x >= 138 ? under : x < 50 ? on_main : on_screen);
    }
    delete box;
    delete layer;
}

TEST_F(RenderTest, ImageReferencesAreReleasedOnlyExplicitly) {
    MMSImageManager* im = main->getImageManager();
    std::string n = dir + "/btn_n.png";
    EXPECT_EQ(im->references(n), 2);  // image and selimage
    MMSWidget* btn = screen->findWidget("btn");
    btn->setImage("");  // changing an attribute releases nothing
    EXPECT_EQ(im->references(n), 2);
    btn->setImage(n);
    EXPECT_EQ(im->references(n), 3);
    im->releaseImage(dir, "btn_n.png");
    im->releaseImage(n);
    im->releaseImage(n);
    EXPECT_EQ(im->references(n), 0);
    im->releaseImage(n);  // not loaded: nothing happens
    im->releaseImage(dir + "/none.png");
    // The widget keeps its own hold on the pixels.
    btn->setSelected(true);
    EXPECT_NE(at(fwtest::fbLayer(), 75, 145), rgb565(0x10, 0x20, 0x30));
    btn->setImage(dir + "/missing.png");
    btn->setSelected(false);
    EXPECT_EQ(at(fwtest::fbLayer(), 75, 145), rgb565(0x10, 0x20, 0x30));
}

TEST_F(RenderTest, PublishesTheShownTreeForTheBoard) {
    std::string tree = zr::testing::read_file(board_path("/run/ui_tree.txt"));
    EXPECT_NE(tree.find("window main 0 0 800 480\nwindow screen 50 40 700 400\n"),
              std::string::npos)
        << tree;
    // Widgets in screen coordinates, children after their parent; hidden ones left out.
    EXPECT_NE(tree.find("widget bar 50 40 700 60\nwidget title 60 40 680 60\n"), std::string::npos)
        << tree;
    EXPECT_NE(tree.find("widget btn 70 140 80 80\n"), std::string::npos) << tree;
    EXPECT_EQ(tree.find("hidden"), std::string::npos) << tree;
    screen->findWidget("hidden")->setVisible(true);
    tree = zr::testing::read_file(board_path("/run/ui_tree.txt"));
    EXPECT_NE(tree.find("widget hidden 250 290 100 100\n"), std::string::npos) << tree;
    screen->hide();
    tree = zr::testing::read_file(board_path("/run/ui_tree.txt"));
    EXPECT_EQ(tree.find("screen"), std::string::npos) << tree;
}

// Text over an opaque window is drawn, over a plain colour, from the glyphs as blended over
// it before: the same pixels as blending each one, over one colour again, another colour, in
// another text colour, or over a background that is not plain.
TEST_F(RenderTest, TextOverAPlainColourIsTheTextBlendedPerPixel) {
    const int pitch = 300, n = pitch * 60;
    std::vector<uint32_t> plain1(n, 0xFF102030u), plain2(n, 0xFFF0E0D0u), striped(n);
    for (int i = 0; i < n; i++) striped[i] = 0xFF000000u | (uint32_t(i * 104729u) & 0xFFFFFFu);
    const struct {
        const char* what;
        const std::vector<uint32_t>& under;
        uint32_t color;
    } cases[] = {{"plain", plain1, 0xFFFFFFFFu},
                 {"plain again", plain1, 0xFFFFFFFFu},
                 {"another plain", plain2, 0xFFFFFFFFu},
                 {"another colour", plain2, 0xC0FF8000u},
                 {"striped", striped, 0xFFFFFFFFu}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint32_t> got = c.under, want = c.under;
        std::vector<uint16_t> got565, want565;
        for (uint32_t p : got) got565.push_back(mmsgui::toRGB565(p));
        const MMSFBRectangle box = {10, 5, 280, 50}, clip = {0, 12, pitch, 30};
        mmsgui::drawText(got.data(), pitch, "Volume 3 AVW", 30, c.color, MMSALIGNMENT_CENTER, box,
                         clip, got565.data());
        mmsgui::drawText(want.data(), pitch, "Volume 3 AVW", 30, c.color, MMSALIGNMENT_CENTER, box,
                         clip);
        EXPECT_NE(want, c.under);
        EXPECT_EQ(got, want);
        for (uint32_t p : want) want565.push_back(mmsgui::toRGB565(p));
        EXPECT_EQ(got565, want565);
    }
}

TEST_F(RenderTest, HangulAndKanaComeFromTheThemesSecondFace) {
    // DejaVu has neither: without the theme's CJK face they would draw the same empty boxes
    // as characters no face has.
    auto draw = [&](const std::string& text) {
        auto* l = dynamic_cast<MMSLabelWidget*>(screen->findWidget("value"));
        l->setText(text);
        std::vector<uint16_t> fb = fwtest::fbLayer(), ink;
        for (int y = 140; y < 190; y++)
            for (int x = 470; x < 730; x++) ink.push_back(at(fb, x, y));
        return ink;
    };
    std::vector<uint16_t> none = draw("\uE000\uE001\uE002");  // private use: no face has them
    std::vector<uint16_t> hangul = draw("한국어"), kana = draw("かなカナ"), kanji = draw("日本語");
    EXPECT_NE(hangul, none);
    EXPECT_NE(kana, none);
    EXPECT_NE(kanji, none);
    EXPECT_NE(draw(""), none);
}

}  // namespace
