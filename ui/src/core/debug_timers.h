// The two timers of the debug switches: a simulated ignition that flips every
// debugChangeModeTime seconds (the power checks then change the mode as for the real one) and
// a manual event every debugChangeRecTime seconds while recording.
#pragma once

class MMSTimer;

// Null until started; kept for the process, as the power timers (a callback may still run at
// exit).
extern MMSTimer* changeModeTimer;
extern MMSTimer* manualEventTimer;

// Creates and starts the timers whose switches are set (once, at the end of the boot).
void startDebugTimers();
// changeModeTimer's callback: debugAcc becomes the opposite of the ignition state.
void changeModeTimeOut();
// manualEventTimer's callback: while recording, flips manualEventToggle and sends 2026.
void onManualEventTimer();
