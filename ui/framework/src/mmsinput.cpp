// The input manager (calibration and routing) and the input thread on the touch device.
#include <fcntl.h>
#include <linux/input.h>
#include <poll.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <deque>
#include <thread>

#include "board_path.h"
#include "mms_internal.h"
#include "mmsevent.h"
#include "mmsinput.h"
#include "mmstools.h"

using mmsgui::Access;
using mmsgui::GuiLock;
using mmsgui::guiLock;

namespace {

// Null until createInputManager runs, and getInputManager then returns null too.
MMSInputManager* theManager = nullptr;

// A double as a 16-bit field: truncated toward zero, wrapping outside -32768..32767 (done on
// integers, so no conversion is out of range).
int16_t toField(double v) {
    // NaN has no integer value, so converting it would be undefined.
    if (std::isnan(v)) return 0;
    double t = std::trunc(v);
    // Keeps the value inside the 64-bit range (about 9.22e18) so that the cast below is defined.
    if (t > 9.0e18) t = 9.0e18;
    if (t < -9.0e18) t = -9.0e18;
    uint64_t bits = static_cast<uint64_t>(static_cast<int64_t>(t));
    uint16_t low = static_cast<uint16_t>(bits & 0xFFFF);
    // Takes the low 16 bits as a signed number: 40000.7 becomes 40000, then 40000 - 65536 =
    // -25536.
    return static_cast<int16_t>(low >= 0x8000 ? static_cast<int>(low) - 0x10000 : low);
}

// Pointer grab and the widget the default handling pressed.
struct Routing {
    // Windows are stored with their serials because they may be deleted between events; the pair
    // goes to Access::alive before a stored press window is used again.
    MMSWindow* top = nullptr;
    uint64_t topSerial = 0;
    MMSWindow* child = nullptr;
    uint64_t childSerial = 0;
    // Set from press to release. Pointer events in between go to the window that got the press,
    // even if the finger slides off it.
    bool grabbed = false;
    MMSWindow* pressWindow = nullptr;
    uint64_t pressSerial = 0;
    MMSWidget* pressWidget = nullptr;
};

Routing routing;  // under the GUI lock

bool isPointer(MMSInputEventType t) {
    return t == MMSINPUTEVENTTYPE_BUTTONPRESS || t == MMSINPUTEVENTTYPE_BUTTONRELEASE ||
           t == MMSINPUTEVENTTYPE_AXISMOTION;
}

// Works in stages: pick the target under the GUI lock, run the window callbacks after giving it
// up, lock again for the pressed look, and emit the click last, again outside that lock. Callbacks
// can therefore change or delete windows, and the later stages check for it.
void route(MMSInputEvent* ev) {
    bool pointer = isPointer(ev->type);
    MMSWindow *top, *child;
    uint64_t ts, cs;
    {
        GuiLock lk(guiLock());
        if (pointer && routing.grabbed) {
            top = routing.top;
            ts = routing.topSerial;
            child = routing.child;
            cs = routing.childSerial;
        } else {
            top = Access::topLevelAt(ev->posx, ev->posy, pointer);
            ts = top ? Access::serialOf(top) : 0;
            child = pointer && top ? Access::childAt(top, ev->posx, ev->posy) : nullptr;
            cs = child ? Access::serialOf(child) : 0;
        }
        if (ev->type == MMSINPUTEVENTTYPE_BUTTONPRESS) {
            routing.top = top;
            routing.topSerial = ts;
            routing.child = child;
            routing.childSerial = cs;
            // The grab is taken even when no window was hit. A finger that goes down on empty
            // screen and slides onto a window sends it nothing until the next press.
            routing.grabbed = true;
        } else if (ev->type == MMSINPUTEVENTTYPE_BUTTONRELEASE) {
            // The release has already taken its target from the grab above, so clearing it here
            // affects only later events.
            routing.grabbed = false;
        }
    }
    if (!top) return;
    // The top-level window is asked first; the child sees the event only if the top-level callback
    // did not take it.
    bool taken =
        Access::emitBeforeInput(top, ts, ev) || (child && Access::emitBeforeInput(child, cs, ev));
    if (!pointer) return;
    // Default handling: clickable widgets of the window under the point.
    MMSWidget* clicked = nullptr;
    MMSWindow* clickedIn = nullptr;
    uint64_t clickedSerial = 0;
    {
        GuiLock lk(guiLock());
        // If a callback deleted the child window, default handling falls back to the top-level
        // one.
        MMSWindow* w = child && Access::alive(child, cs) ? child : top;
        uint64_t ws = w == child ? cs : ts;
        if (taken) {
            // A release taken by a callback still ends the press look it began with.
            if (ev->type != MMSINPUTEVENTTYPE_BUTTONRELEASE || !routing.pressWidget) return;
        }
        if (ev->type == MMSINPUTEVENTTYPE_BUTTONPRESS) {
            // A window hidden or deleted by a callback receives nothing further.
            if (!Access::alive(w, ws) || !Access::onScreen(w)) return;
            MMSWidget* hit = Access::clickableAt(w, ev->posx, ev->posy);
            // Stored even when null, so a press on empty ground also forgets any widget left from
            // an earlier press.
            routing.pressWidget = hit;
            routing.pressWindow = w;
            routing.pressSerial = ws;
            if (hit) hit->setPressed(true);
        } else if (ev->type == MMSINPUTEVENTTYPE_BUTTONRELEASE && routing.pressWidget) {
            MMSWidget* pw = routing.pressWidget;
            routing.pressWidget = nullptr;
            // The widget may have gone during the callbacks. Only a live window that still holds
            // it makes pw valid to use.
            if (Access::alive(routing.pressWindow, routing.pressSerial) &&
                Access::holds(routing.pressWindow, pw)) {
                pw->setPressed(false);
                // A click needs the release to land on the widget that was pressed; sliding off it
                // before lifting cancels the click. A release taken by a callback gets this far
                // only to end the pressed look.
                if (!taken && Access::onScreen(routing.pressWindow) &&
                    Access::clickableAt(routing.pressWindow, ev->posx, ev->posy) == pw) {
                    clicked = pw;
                    clickedIn = routing.pressWindow;
                    clickedSerial = routing.pressSerial;
                }
            }
        }
    }
    if (clicked) Access::emitClick(clicked, clickedIn, clickedSerial);
}

// Touch records and injected events, delivered on the input thread.
struct InputThread {
    std::string device;
    std::mutex mu;
    std::deque<MMSInputEvent> injected;
    // Pipe that interrupts poll: run waits on the first end and onInputEvent writes to the second.
    int wake[2] = {-1, -1};
    int fd = -1;
    // Latest state read from the device, which record compares with down at each report to find
    // presses and releases.
    bool touching = false;
    bool down = false;  // reported state
    int rawX = 0, rawY = 0;
    int lastX = 0, lastY = 0;
    unsigned char buf[sizeof(input_event) * 64];
    size_t have = 0;

    void deliver(MMSInputEventType type, int x, int y, int key = 0) {
        MMSInputEvent ev;
        ev.type = type;
        ev.posx = toField(x);
        ev.posy = toField(y);
        ev.key = key;
        theManager->handleInput(&ev);
    }

    // Axis and touch records are only stored; the SYN_REPORT that closes a group turns them into
    // one event. Touch on, x 120, y 80, report gives a press at (120,80); x 125, report then gives
    // a motion to (125,80), with y kept from before. Other keys are delivered at once, and an
    // auto-repeat value of 2 counts as a press.
    void record(const input_event& e) {
        if (e.type == EV_ABS && e.code == ABS_X)
            rawX = e.value;
        else if (e.type == EV_ABS && e.code == ABS_Y)
            rawY = e.value;
        else if (e.type == EV_KEY && (e.code == BTN_TOUCH || e.code == BTN_LEFT))
            touching = e.value != 0;
        else if (e.type == EV_KEY)
            deliver(e.value ? MMSINPUTEVENTTYPE_KEYPRESS : MMSINPUTEVENTTYPE_KEYRELEASE, 0, 0,
                    e.code);
        else if (e.type == EV_SYN && e.code == SYN_REPORT) {
            // At most one event comes from a report, so a finger that moves and lifts in the same
            // one gives just a release at the new point.
            if (touching && !down)
                deliver(MMSINPUTEVENTTYPE_BUTTONPRESS, rawX, rawY);
            else if (!touching && down)
                deliver(MMSINPUTEVENTTYPE_BUTTONRELEASE, rawX, rawY);
            else if (touching && (rawX != lastX || rawY != lastY))
                deliver(MMSINPUTEVENTTYPE_AXISMOTION, rawX, rawY);
            down = touching;
            lastX = rawX;
            lastY = rawY;
        }
    }

    void closeDevice() {
        if (fd >= 0) ::close(fd);
        fd = -1;
        // Drops a partial record, which must not be joined to the first bytes of the next open.
        have = 0;
    }

    void run() {
        // Set one second back so that the first pass opens the device without waiting.
        auto lastTry = std::chrono::steady_clock::now() - std::chrono::seconds(1);
        for (;;) {
            if (fd < 0 &&
                std::chrono::steady_clock::now() - lastTry >= std::chrono::milliseconds(100)) {
                lastTry = std::chrono::steady_clock::now();
                fd = ::open(device.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            }
            pollfd p[2] = {{wake[0], POLLIN, 0}, {fd, POLLIN, 0}};
            // With the device open, poll sleeps until there is input or a wake-up. Without it,
            // only the pipe is watched and the 100 ms timeout paces the attempts to open.
            int n = ::poll(p, fd >= 0 ? 2 : 1, fd >= 0 ? -1 : 100);
            if (n < 0) continue;
            if (p[0].revents & POLLIN) {
                char c[64];
                (void)!::read(wake[0], c, sizeof c);
                std::deque<MMSInputEvent> q;
                {
                    std::lock_guard<std::mutex> lk(mu);
                    // The pipe is read before the queue is taken. A byte is written after its
                    // event is queued, so no event is left behind without a wake-up. Swapping also
                    // frees mu before the handlers run, and they may inject further events.
                    q.swap(injected);
                }
                for (MMSInputEvent& ev : q) theManager->handleInput(&ev);
            }
            if (fd >= 0 && (p[1].revents & (POLLIN | POLLHUP | POLLERR))) {
                ssize_t r = ::read(fd, buf + have, sizeof buf - have);
                if (r > 0) {
                    have += static_cast<size_t>(r);
                    size_t off = 0;
                    for (; off + sizeof(input_event) <= have; off += sizeof(input_event)) {
                        input_event e;
                        // Copied out because the byte buffer need not be aligned for the struct.
                        memcpy(&e, buf + off, sizeof e);
                        record(e);
                    }
                    // Moves an incomplete record to the front: with 24-byte records, 60 bytes give
                    // two and leave 12. The rest is always shorter than one record, so the next
                    // read has room.
                    memmove(buf, buf + off, have - off);
                    have -= off;
                } else if (r == 0 || (errno != EAGAIN && errno != EINTR)) {
                    // The writer went away or the device failed: reopen after a pause.
                    closeDevice();
                    lastTry = std::chrono::steady_clock::now();
                }
            }
        }
    }
};

InputThread* inputThread = nullptr;

// Hands the event to the input thread, so injected and device events are handled one after another
// there. Before that thread exists, it is handled directly on the caller's thread. Other headings
// are ignored.
void onInputEvent(MMSEvent* e) {
    const std::string& h = e->getHeading();
    MMSInputEvent ev;
    if (h == "MMSINPUTEVENT.BUTTONPRESS")
        ev.type = MMSINPUTEVENTTYPE_BUTTONPRESS;
    else if (h == "MMSINPUTEVENT.BUTTONRELEASE")
        ev.type = MMSINPUTEVENTTYPE_BUTTONRELEASE;
    else if (h == "MMSINPUTEVENT.AXISMOTION")
        ev.type = MMSINPUTEVENTTYPE_AXISMOTION;
    else
        return;
    // atof yields 0 for text that is not a number, and fractions are cut off by toField.
    ev.posx = toField(atof(e->getData("posx").c_str()));
    ev.posy = toField(atof(e->getData("posy").c_str()));
    ev.key = 0;
    if (inputThread) {
        {
            std::lock_guard<std::mutex> lk(inputThread->mu);
            inputThread->injected.push_back(ev);
        }
        (void)!::write(inputThread->wake[1], "e", 1);
    } else {
        theManager->handleInput(&ev);
    }
}

}  // namespace

void MMSInputManager::map(MMSInputEvent* ev) {
    if (!isPointer(ev->type)) return;
    std::lock_guard<std::mutex> lk(calibrationLock);
    if (!touchCalibrationEnabled) return;
    // Both raw values are saved first, because posx is overwritten before posy is computed from
    // it.
    double x = ev->posx, y = ev->posy;
    // With A = 0.5, B = 0 and C = 10, a raw x of 200 becomes 110.
    ev->posx = toField(touchCalA * x + touchCalB * y + touchCalC);
    ev->posy = toField(touchCalD * x + touchCalE * y + touchCalF);
}

// Changes the caller's event in place. The calibration lock is released before routing, so a
// callback may set a new calibration.
void MMSInputManager::handleInput(MMSInputEvent* event) {
    if (!event) return;
    map(event);
    route(event);
}

MMSInputManager* getInputManager() {
    return theManager;
}

void setTouchCalibrationEnable(MMSInputManager* m, bool flag) {
    if (!m) return;
    std::lock_guard<std::mutex> lk(m->calibrationLock);
    m->touchCalibrationEnabled = flag;
}

bool isTouchCalibrationEnabled(MMSInputManager* m) {
    if (!m) return false;
    std::lock_guard<std::mutex> lk(m->calibrationLock);
    return m->touchCalibrationEnabled;
}

void setTouchCalibration(MMSInputManager* m, double a, double b, double c, double d, double e,
                         double f) {
    if (!m) return;
    // All six values change under one lock, so map cannot mix old and new ones. Whether they are
    // applied is a separate switch.
    std::lock_guard<std::mutex> lk(m->calibrationLock);
    m->touchCalA = a;
    m->touchCalB = b;
    m->touchCalC = c;
    m->touchCalD = d;
    m->touchCalE = e;
    m->touchCalF = f;
}

namespace mmsgui {

void createInputManager() {
    // A second signup would deliver each injected event twice.
    if (theManager) return;
    theManager = new MMSInputManager();
    // Injected pointer events take the device events' path.
    auto* signup = new MMSEventSignup();
    signup->add("MMSINPUTEVENT");
    signup->getSignal().connect(sigc::ptr_fun(&onInputEvent));
    signup->executeSignup();
}

bool startInputThread(const std::string& device) {
    if (inputThread) return false;
    auto* t = new InputThread();
    t->device = board_path(device);  // resolved once: the thread outlives exit
    // Non-blocking at both ends. A writer that finds the pipe full can lose its byte, since the
    // ones already waiting will wake the thread.
    if (pipe2(t->wake, O_CLOEXEC | O_NONBLOCK) != 0) {
        delete t;
        return false;
    }
    try {
        std::thread([t] { t->run(); }).detach();
    } catch (const std::system_error&) {
        ::close(t->wake[0]);
        ::close(t->wake[1]);
        delete t;
        return false;
    }
    // Set only once the thread exists, as onInputEvent takes a non-null pointer to mean that its
    // queue will be emptied.
    inputThread = t;
    return true;
}

}  // namespace mmsgui
