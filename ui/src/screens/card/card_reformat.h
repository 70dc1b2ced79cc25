// What the two storage screens share: the reformat that ends in a reboot, the card check, the
// yes/no question and the information page's texts.
#pragma once

#include <string>

#include "core/card_format.h"

struct SysInfo;
class PopupCtrl;

// The card device to format: the one /proc/mounts gives for /mnt/SD0, else "/dev/mmcblk0p1"
// when that node exists, else "" (nothing is formatted; the board reboots).
std::string reformatDevice();

enum class Reformat {
    Split,    // the storage screen: "popup_start_format", the record's values to tiny storage
    Factory,  // the factory reset: "popup_set_factory", tiny storage reset, 8 s, shutdown popup
};

// Stops the logger and the recorder, formats the card with the split `ratio` (any other
// value: the default split), puts the settings folder back and reboots; never returns.
[[noreturn]] void reformatAndReboot(int ratio, Reformat kind);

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
