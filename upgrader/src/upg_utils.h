// The updater's leaf services: its view of the tiny-storage record (read only), the overlay
// segment, the card's mount test, the LCD refresh and the crash-signal handlers.
#pragma once

#include "tiny_storage.h"

// The record as read; the compiled-in content (language 0, zone 81) when the NAND holds none.
extern TinyStorage tinyStorage;

// The NAND block to /tmp/tinyStorage.cfg, then sync; false when dd failed.
bool readTinyStorage();
// Reads the block into `tinyStorage`: 1 when the working copy could be opened, else 0. The
// updater never writes the record back: a short, failed or foreign read keeps the defaults in
// memory only, so the UI's own record (calibrations, zone, split) is never overwritten.
int loadTinyStorage();
int tinyStorageToSysConfig();

// True when an entry of the board's mount table is exactly /mnt/SD0.
bool isMmcMounted();
// One refresh request to the framework's framebuffer device (result ignored).
void displayRefresh();

// SIGINT, SIGSEGV, SIGQUIT, SIGABRT, SIGTERM: the handler writes its lines with
// async-signal-safe calls only and runs /sbin/reboot (prepared here, before any signal).
void setSignalHandlers();
// Default actions again, and the count of handled signals starts over.
void clearSignalHandlers();
// How many signals the handler has taken (tests, and main's exit after the final wait).
int handledSignals();
