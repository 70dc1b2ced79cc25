// The GUI framework of dashui and upgrader.
#pragma once

#include <string>

#include "mmsdialogmanager.h"
#include "mmsevent.h"
#include "mmsfb.h"
#include "mmsfbsurface.h"
#include "mmsfbtypes.h"
#include "mmsgui.h"
#include "mmsimagemanager.h"
#include "mmsinput.h"
#include "mmsthememanager.h"
#include "mmstools.h"

enum {
    MMSINIT_WINDOWMANAGER = 0x001,
    MMSINIT_EVENTS = 0x004,
    MMSINIT_GRAPHICS = 0x008,
    MMSINIT_INPUTS = 0x010,
    MMSINIT_THEMES = 0x020,
    MMSINIT_SILENT = 0x100,
    MMSINIT_IMAGES = 0x200,
};

// Reads the configuration, opens the display, starts the input and event threads. False
// (with a printed line) when a requested part fails, and on a second call.
bool mmsInit(unsigned int flags, int argc, char* argv[], const std::string& configfile,
             const std::string& appl_name = "", const std::string& appl_icon_name = "");
