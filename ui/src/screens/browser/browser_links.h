// What the browser and the player ask of the screens around them: the mode controller's
// "a mode event is being handled" and "the player is active" (mode changes wait while it is),
// and the hub's "an action of mine is pending", which the opened browser clears.
#pragma once

#include <atomic>

class MMSWidget;

bool browserModeEventPending();
void browserSetPlayerActive(bool active);
bool browserPlayerActive();
void browserClearHubAction();

// Tests: counts as a mode event being handled, without running one.
extern std::atomic<bool> browserModeEventWaiting;

// Helpers the browser and the player share.
// Whether the widget holds the point: x0 <= x < x0 + width and y0 <= y < y0 + height.
bool inside(MMSWidget* w, int x, int y);
bool popupOpen();
// A command to the recorder (message type 200), not waiting for an answer.
void send(int code, int value);
