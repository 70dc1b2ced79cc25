// Demo of the GUI framework: a root window and a child screen with two clickable buttons, a
// label and a menu. Run from the install directory:
//   fwdemo [DIALOG_DIR] [--seconds N] [--click]
// --click presses "+1" three times through injected input events and then exits.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "board_path.h"
#include "mms.h"

namespace {

int counter = 0;
MMSLabelWidget* counterLabel = nullptr;

void update() {
    if (counterLabel) counterLabel->setText("Count " + std::to_string(counter));
}

// Each click is told, so a scenario's taps can be followed from outside.
void clicked() {
    update();
    printf("fwdemo: clicked, counter %d\n", counter);
    fflush(stdout);
}

void tap(int x, int y) {
    for (const char* h : {"MMSINPUTEVENT.BUTTONPRESS", "MMSINPUTEVENT.BUTTONRELEASE"}) {
        auto* e = new MMSEvent(h);
        e->setData("posx", std::to_string(x));
        e->setData("posy", std::to_string(y));
        e->send();
    }
}

}  // namespace

int main(int argc, char** argv) {
    platform_init(argv[0]);
    std::string dir = "ui/framework/demo";
    int seconds = 10;
    bool click = false;
    for (int i = 1; i < argc; i++) {
        if (!strcmp(argv[i], "--seconds") && i + 1 < argc)
            seconds = atoi(argv[++i]);
        else if (!strcmp(argv[i], "--click"))
            click = true;
        else
            dir = argv[i];
    }
    if (!mmsInit(829, argc, argv, "./etc/diskorc_arm.xml", "fwdemo", "")) {
        fprintf(stderr, "fwdemo: mmsInit failed\n");
        return 1;
    }
    MMSDialogManager dm;
    MMSWindow *root, *child;
    try {
        root = dm.loadDialog(dir + "/demo_main.xml");
        child = dm.loadChildDialog(dir + "/demo_child.xml");
    } catch (const MMSError& e) {
        fprintf(stderr, "fwdemo: %s\n", e.getMessage().c_str());
        return 1;
    }
    if (!root || !child) return 1;
    root->setPersistent(true);
    counterLabel = dynamic_cast<MMSLabelWidget*>(child->findWidget("counter"));
    MMSWidget* plus = child->findWidget("plus");
    MMSWidget* reset = child->findWidget("reset");
    auto* menu = dynamic_cast<MMSMenuWidget*>(child->findWidget("items"));
    if (!counterLabel || !plus || !reset || !menu) {
        fprintf(stderr, "fwdemo: dialog lacks its widgets\n");
        return 1;
    }
    plus->onClick.connect([](MMSWidget*) {
        counter++;
        clicked();
    });
    reset->onClick.connect([](MMSWidget*) {
        counter = 0;
        clicked();
    });
    for (const char* t : {"First item", "Second item", "Third item", "Fourth item"}) {
        auto* l = dynamic_cast<MMSLabelWidget*>(menu->addItem()->findChild("item_text"));
        if (l) l->setText(t);
    }
    root->show();
    update();
    MMSTimer tick;
    tick.timeOut.connect([] { mmsfb->getFBDev()->refresh(); });
    tick.start(100);
    if (click) {
        for (int i = 0; i < 3; i++) tap(210, 195);
        for (int i = 0; i < 100 && counter < 3; i++) msleep(10);
        printf("fwdemo: counter %d\n", counter);
        return counter == 3 ? 0 : 1;
    }
    msleep(static_cast<unsigned int>(seconds) * 1000);
    return 0;
}
