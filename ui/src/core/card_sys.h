// The system controller's side of the SD card and of debug.xml: the boot check and the two
// formats over the board's services (popups, prompts, the microcontroller, the recorder), and
// the debug switches read into their state words.
#pragma once

// The boot check: returns when the card is usable, or after the power-off command went out
// (the start-up then goes on until the power is cut). A format or a reset never returns.
void checkMemoryCardBootSys();
// Formats the card at boot, before the recorder runs; returns only when the formatter could
// not be started.
void runDiskFormatBootSys();
// The reformats of the settings screens, the recorder running: stop flag, logger quit, the
// notice, the tiny storage, the Configs backup, 202 and the recorder's end (15 s, then
// SIGKILL), six unmount tries, 008, the formatter, the wait from the start, remount (10
// tries), restore, sync, unmount, the shutdown popup, the reboot loop; never returns.
//   Split:   the storage screen's new split `mmcRatio`: "popup_start_format", the record's
//            values to the tiny storage first, no shutdown popup, 5 s.
//   Disk:    the format button (runDiskFormat): the split of the tiny-storage record, which is
//            not written, 5 s.
//   Factory: the factory reset: "popup_set_factory", the tiny storage back to its defaults, 8 s.
// The device is the one mounted on /mnt/SD0, else /dev/mmcblk0p1 when it exists; with neither
// nothing is formatted and the board reboots.
enum class SettingsFormat { Split, Disk, Factory };
[[noreturn]] void reformatFromSettings(int mmcRatio, SettingsFormat kind);
[[noreturn]] void runDiskFormat();

// Reads /mnt/SD0/Configs/debug.xml (when there) into the debug switch words.
void loadDebugConfig();
