// The LED controller: the LED ring, the status and run LEDs (keru-gpio nodes) and the rear
// module's LED (rear-camera link), in two patterns for two kinds (1 and any other) and off.
// Nothing in dashui creates one; the screens' base drives the LEDs the product uses.
#pragma once

#include <string>

class LedCtrl {
  public:
    // A kind's ring segment (5 shows as 0 in the first pattern) and whether the rear module's
    // LED follows the pattern.
    struct Kind {
        int ring = 0;
        bool rearLed = false;
    };
    LedCtrl(Kind kindOne, Kind otherKind);

    const std::string& objectName() const { return name; }
    // Run LED on, status off, ring 0 with mode 0, rear LED off.
    void allOff();
    // Ring at the kind's segment with mode 500, rear LED 2, run on (kind 1) or 500, status 500.
    void firstPattern(int kind);
    // Ring 2 with mode 250 (kind 1: ring 0 when its segment is 0), rear LED 1, run on (kind 1)
    // or 500, status 250.
    void secondPattern(int kind);

  private:
    const Kind& kindOf(int kind) const { return kind == 1 ? one : other; }
    std::string name = "LedCtrl";
    Kind one;
    Kind other;
};
