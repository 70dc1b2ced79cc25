// Input events and the input manager with the touch calibration.
#pragma once

#include <cstdint>
#include <mutex>

enum MMSInputEventType {
    MMSINPUTEVENTTYPE_NONE = 0,
    MMSINPUTEVENTTYPE_KEYPRESS = 1,
    MMSINPUTEVENTTYPE_KEYRELEASE = 2,
    MMSINPUTEVENTTYPE_BUTTONPRESS = 3,
    MMSINPUTEVENTTYPE_BUTTONRELEASE = 4,
    MMSINPUTEVENTTYPE_AXISMOTION = 5
};

// Valid only during the callback it is handed to.
struct MMSInputEvent {
    MMSInputEventType type;
    int16_t posx, posy;  // screen coordinates (calibrated)
    int key;
};

class MMSInputManager {
  public:
    bool touchCalibrationEnabled = false;
    double touchCalA = 1.0;
    double touchCalB = 1.0;
    double touchCalC = 1.0;
    double touchCalD = 1.0;
    double touchCalE = 1.0;
    double touchCalF = 1.0;

    // The one handling function: maps pointer events, then routes them to the windows.
    void handleInput(MMSInputEvent* event);

  private:
    friend void setTouchCalibrationEnable(MMSInputManager*, bool);
    friend bool isTouchCalibrationEnabled(MMSInputManager*);
    friend void setTouchCalibration(MMSInputManager*, double, double, double, double, double,
                                    double);
    void map(MMSInputEvent* event);
    std::mutex calibrationLock;  // the input thread never sees a half-written set
};

MMSInputManager* getInputManager();
void setTouchCalibrationEnable(MMSInputManager* manager, bool flag);
bool isTouchCalibrationEnabled(MMSInputManager* manager);
void setTouchCalibration(MMSInputManager* manager, double a, double b, double c, double d, double e,
                         double f);
