// GUI framework drawing speed on this machine: a full-screen redraw of a settings-like screen
// (window background, 12 image buttons, 8 labels) and one button's pressed-look redraw, each
// composed into the simulated fb0, and the composition alone, against a memcpy of the frame;
// then the full redraw of two of the UI's own screens as the goldens show them (the live screen
// and the system settings page, from the generated share/script dialogs, over the UI's root
// window and popup layer). A full redraw repaints the top window (the screen) and composes
// the whole frame; the windows under it are unchanged and are not repainted. The full redraw
// is also measured with a new background colour each time.
// items_per_second is frames per second.
#include <stdlib.h>
#include <unistd.h>

#include <png.h>

#include <cstring>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "mms.h"

namespace {

struct Screen {
    MMSDialogManager dm, ui;
    MMSWindow* main = nullptr;
    MMSWindow* child = nullptr;
    MMSWidget* button = nullptr;
    MMSLabelWidget* label = nullptr;
    // The UI's popup layer and two of its screens (children of the layer).
    MMSWindow* popupLayer = nullptr;
    MMSWindow* live = nullptr;
    MMSWindow* settings = nullptr;
};

void writePng(const std::string& path, int w, int h) {
    std::string px(static_cast<size_t>(w) * h * 4, '\0');
    for (int i = 0; i < w * h; i++) {
        px[i * 4] = static_cast<char>(i % 251);
        px[i * 4 + 1] = static_cast<char>(i % 13 * 19);
        px[i * 4 + 2] = static_cast<char>(200);
        px[i * 4 + 3] = static_cast<char>(i % 7 == 0 ? 128 : 255);
    }
    png_image img;
    memset(&img, 0, sizeof img);
    img.version = PNG_IMAGE_VERSION;
    img.width = w;
    img.height = h;
    img.format = PNG_FORMAT_BGRA;
    png_image_write_to_file(&img, path.c_str(), 0, px.data(), 0, nullptr);
}

void writeText(const std::string& path, const std::string& text) {
    FILE* f = fopen(path.c_str(), "w");
    if (!f) return;
    fputs(text.c_str(), f);
    fclose(f);
}

// One screen for all benchmarks (the framework starts once per process).
Screen* screen() {
    static Screen* s = [] {
        char root[] = "/tmp/zr-fwbench-XXXXXX";
        if (!mkdtemp(root)) abort();
        setenv("ZR_BUILD_DIR", ZR_BINARY_DIR, 0);  // where mkroot finds the UI's share/
        std::string cmd =
            std::string("'") + ZR_SOURCE_DIR + "/board/mkroot' " + root + " >/dev/null";
        if (system(cmd.c_str()) != 0) abort();
        setenv("BOARD_ROOT", root, 1);
        if (chdir(root) != 0) abort();  // the install directory: etc/ and share/
        char* argv[] = {const_cast<char*>("bench"), nullptr};
        if (!mmsInit(829 | MMSINIT_SILENT, 1, argv, "./etc/diskorc_arm.xml", "bench", "")) abort();
        std::string dir = std::string(root) + "/tmp";
        writePng(dir + "/n.png", 120, 80);
        writePng(dir + "/p.png", 120, 80);
        std::string xml = "<dialog><childwindow name=\"menu\" bgcolor=\"#203040\" shown=\"true\">";
        for (int i = 0; i < 12; i++) {
            int x = 20 + (i % 4) * 190, y = 80 + (i / 4) * 110;
            xml += "<button name=\"b" + std::to_string(i) + "\" x=\"" + std::to_string(x) +
                   "\" y=\"" + std::to_string(y) + "\" w=\"120\" h=\"80\" image=\"" + dir +
                   "/n.png\" image_p=\"" + dir + "/p.png\"/>";
        }
        for (int i = 0; i < 8; i++)
            xml += "<label name=\"l" + std::to_string(i) + "\" x=\"" +
                   std::to_string(20 + (i % 4) * 190) + "\" y=\"" +
                   std::to_string(i < 4 ? 20 : 420) +
                   "\" w=\"180\" h=\"40\" text=\"Volume 3\" size=\"22\"/>";
        xml += "</childwindow></dialog>";
        writeText(dir + "/main.xml", "<dialog><mainwindow bgcolor=\"#565757\"/></dialog>");
        writeText(dir + "/menu.xml", xml);
        auto* sc = new Screen();
        sc->main = sc->dm.loadDialog(dir + "/main.xml");
        sc->child = sc->dm.loadChildDialog(dir + "/menu.xml");
        sc->main->show();
        sc->button = sc->child->findWidget("b5");
        sc->label = dynamic_cast<MMSLabelWidget*>(sc->child->findWidget("l2"));
        sc->popupLayer = sc->ui.loadDialog("share/script/popup_main.xml");
        sc->live = sc->ui.loadChildDialog("share/script/live.xml", sc->popupLayer);
        sc->settings = sc->ui.loadChildDialog("share/script/menu_system.xml", sc->popupLayer);
        if (!sc->popupLayer || !sc->live || !sc->settings) abort();
        return sc;
    }();
    return s;
}

// Shows one screen on top: the settings-like one (null) or one of the UI's over its popup
// layer.
Screen* showOnly(MMSWindow* ui) {
    Screen* s = screen();
    for (MMSWindow* w : {s->live, s->settings})
        if (w != ui) w->hide();
    if (ui) {
        s->child->hide();
        s->popupLayer->show();
        ui->show();
    } else {
        s->popupLayer->hide();
        s->child->show();
    }
    return s;
}

void BM_FullScreenRedraw(benchmark::State& state) {
    Screen* s = showOnly(nullptr);
    for (auto _ : state) s->child->refresh();
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FullScreenRedraw)->Unit(benchmark::kMillisecond);

// The same redraw with the window's background changed every time: no picture or glyph has
// been blended over it before (the figure above repaints the same screen, as a refresh does).
void BM_FullScreenRedrawNewBackground(benchmark::State& state) {
    Screen* s = showOnly(nullptr);
    bool other = false;
    for (auto _ : state) {
        other = !other;
        s->child->setBgColor(other ? MMSFBColor{0x30, 0x40, 0x50, 0xFF}
                                   : MMSFBColor{0x20, 0x30, 0x40, 0xFF});
    }
    s->child->setBgColor({0x20, 0x30, 0x40, 0xFF});
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FullScreenRedrawNewBackground)->Unit(benchmark::kMicrosecond);

// The composition alone: the windows unchanged, the whole screen composed into fb0 again.
void BM_FullScreenCompose(benchmark::State& state) {
    Screen* s = showOnly(nullptr);
    for (auto _ : state) s->child->moveTo(0, 0, true);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FullScreenCompose)->Unit(benchmark::kMicrosecond);

// The reference: one memcpy of an 800 x 480 RGB565 frame.
void BM_FrameMemcpy(benchmark::State& state) {
    std::vector<uint16_t> a(800 * 480, 0x1234), b(800 * 480);
    for (auto _ : state) {
        memcpy(b.data(), a.data(), a.size() * 2);
        benchmark::DoNotOptimize(b.data());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FrameMemcpy)->Unit(benchmark::kMicrosecond);

void BM_OneButtonRedraw(benchmark::State& state) {
    Screen* s = showOnly(nullptr);
    bool pressed = false;
    for (auto _ : state) s->button->setPressed(pressed = !pressed);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_OneButtonRedraw)->Unit(benchmark::kMicrosecond);

void BM_LabelTextRedraw(benchmark::State& state) {
    Screen* s = showOnly(nullptr);
    int n = 0;
    for (auto _ : state) s->label->setText("Volume " + std::to_string(n++ % 5));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LabelTextRedraw)->Unit(benchmark::kMicrosecond);

// The UI's live screen (its buttons over the video's colour key) and its system settings page.
void BM_UiScreenRedraw(benchmark::State& state, MMSWindow* Screen::*which) {
    Screen* s = screen();
    MMSWindow* w = s->*which;
    showOnly(w);
    for (auto _ : state) w->refresh();
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK_CAPTURE(BM_UiScreenRedraw, live, &Screen::live)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_UiScreenRedraw, settings, &Screen::settings)->Unit(benchmark::kMicrosecond);

}  // namespace
