// What the browser and the player ask of the screens around them: the mode controller's
// "a mode change waits" and "the player is active" (mode changes wait while it is), and the
// hub's "an action of mine is pending". Until those screens offer them, these are the
// browser's own words, so the screens here work and tests can set them.
#pragma once

#include <atomic>

class MMSWidget;

bool browserModeEventPending();
void browserSetPlayerActive(bool active);
bool browserPlayerActive();
void browserClearHubAction();

// Test hooks.
extern std::atomic<bool> browserModeEventWaiting;

// Helpers the browser and the player share.
// Whether the widget holds the point: x0 <= x < x0 + width and y0 <= y < y0 + height.
bool inside(MMSWidget* w, int x, int y);
bool popupOpen();
// A command to the recorder (message type 200), not waiting for an answer.
void send(int code, int value);
