/*
 * The three helpers are independent of each other. The question blocks its caller until the popup
 * closes, the card check reads the whole mount table before it starts a program, and the texts are
 * computed from the record alone, without touching a widget.
 */
#include "screens/card/card_common.h"

#include <mntent.h>

#include <cstdio>
#include <vector>

#include "base/sysinfo.h"
#include "core/card_format.h"
#include "core/popup_ctrl.h"
#include "ui_env.h"

bool askYesNo(int (PopupCtrl::*open)(int), int seconds) {
    // With no popup controller, or an opener that returns 0, the result is the same as a "no".
    if (!popupCtrl || (popupCtrl->*open)(seconds) == 0) return false;
    while (popupCtrl->isOpened()) {
    }
    popupCtrl->show(false);
    return popupCtrl->isYes();
}

void checkCardFileSystem() {
    FILE* f = setmntent(uiPath("/proc/mounts").c_str(), "r");
    if (!f) return;
    std::vector<std::string> devices;
    // getmntent may reuse its buffer on the next call, so each name is copied into a string.
    while (struct mntent* m = getmntent(f))
        if (std::string(m->mnt_dir) == "/mnt/SD0") devices.push_back(m->mnt_fsname);
    endmntent(f);
    for (const std::string& d : devices) uiEnv().run_argv({"./bin/fsck.fat", d});
}

InfoTexts infoTexts(const SysInfo& r) {
    InfoTexts t;
    t.fCamRes = "1280x720p";
    t.fCamFrame = r.f_frame != 0 ? "30" : "15";
    t.rCamRes = "720x480p";
    t.rCamFrame = r.r_frame != 0 ? "30" : "15";
    // The percentages the formatter gives the split; none for a split it does not know.
    if (r.mmc_ratio >= 0 && r.mmc_ratio < 6) {
        CardSplit s = cardSplit(r.mmc_ratio);
        t.normal = s.normal;
        t.event = s.event;
        t.parking = s.parking;
    }
    if (r.speaker == 0)
        t.speaker = "OFF";
    else if (r.speaker >= 1 && r.speaker <= 4)
        t.speaker = "Volume " + std::to_string(r.speaker);
    char v[32];
    // %03d pads 56 to three digits, giving "ver 1.056".
    snprintf(v, sizeof v, "ver %d.%03d", 1, 56);
    t.version = v;
    return t;
}
