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
// Reformats the mounted card (the storage settings screen, the recorder running): the
// recorder closes, the settings folder survives through /tmp, then the reboot; never returns.
// runDiskFormat keeps the split of the tiny-storage record; reformatCard takes the split
// `mmcRatio` and first copies the settings record into the tiny storage (the new split
// among them).
void runDiskFormat();
void reformatCard(int mmcRatio);
// The factory reset's reformat with `mmcRatio`: the tiny storage back to its defaults, the
// factory notice, the notice held 8 s; never returns.
void factoryResetCard(int mmcRatio);

// Reads /mnt/SD0/Configs/debug.xml (when there) into the debug switch words.
void loadDebugConfig();
