// What the two storage screens share: the card check, the yes/no question and the information
// page's texts. Their reformats are the system controller's (core/card_sys.h).
#pragma once

#include <string>

struct SysInfo;
class PopupCtrl;

// Opens a yes/no popup for `seconds` and waits for its answer; false when it was not shown.
bool askYesNo(int (PopupCtrl::*open)(int), int seconds);

// "./bin/fsck.fat DEVICE" for every device mounted on /mnt/SD0, waited for.
void checkCardFileSystem();

// The information page's label texts for a record; an empty text leaves its label unchanged.
struct InfoTexts {
    std::string fCamRes, fCamFrame, rCamRes, rCamFrame;
    std::string normal, event, parking;
    std::string speaker, version;
};
InfoTexts infoTexts(const SysInfo& r);
