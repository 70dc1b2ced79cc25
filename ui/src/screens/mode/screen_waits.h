// The live screen's and the mode controller's waits for another part of the system (the
// recorder's confirmation, a popup going, the live window, the player's end). Each is bounded:
// a confirmation that is lost must never leave the touch panel off for good.
#pragma once

#include <functional>

// The bound of every such wait but the recorder's.
constexpr unsigned kScreenWaitLimitMs = 30000;
// The bound of the wait for the recorder's confirmation. Its stop (2005, and the one inside a
// mode change) waits up to 251 x 250 ms for its writers before it confirms (a mode change then
// starts again first), and a command sent meanwhile is handled only after it: a shorter wait
// would go on while the recorder still stops.
constexpr unsigned kRecorderWaitLimitMs = 75000;

// Polls `done` every `stepMs` (through the UI's sleep) until it holds: true. After `limitMs`
// it logs "<what>: no end in N s" under `who` and returns false.
bool boundedWait(const char* who, const char* what, unsigned stepMs,
                 const std::function<bool()>& done, unsigned limitMs = kScreenWaitLimitMs);

// Waits until no popup is open (PopupCtrl::isOpened polls in 10 ms steps); true at once
// without a popup layer.
bool waitPopupGone(const char* who);
// Closes an open popup and waits until it is gone.
void closePopupAndWait(const char* who);
