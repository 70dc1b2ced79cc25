// The mode controller: turns mode events (ignition, rear camera, the menus, a recorder mode
// that does not match the ignition) into the recorder's command sequences, one event at a time
// on its own worker, each waiting for the recorder's confirmation. It has no window.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "base/screen_ctrl.h"
#include "screens/mode/queueing_thread.h"

enum ModeEventCode {
    MODE_STOP = 1,
    MODE_START = 2,
    MODE_RCAMIN = 4,
    MODE_RCAMOUT = 8,
    MODE_ACCHI = 16,
    MODE_ACCLO = 32,
    MODE_ACCNOTEQUAL = 0x10000040,
};

// The mode controller's worker: drops nothing.
class QueueingRecordThread : public QueueingThread {
  public:
    explicit QueueingRecordThread(int waitSeconds)
        : QueueingThread("QueueingRecordThread", waitSeconds) {}
};

class ModeCtrl : public ScreenCtrl {
  public:
    ModeCtrl();  // registers, publishes modeCtrl and starts the worker
    ~ModeCtrl() override;
    // Queues one mode event and returns at once (any thread).
    void postModeEvent(int code);
    void setPlayerActive(bool active) { playerActive = active ? 1 : 0; }
    bool isPlayerActive() const { return playerActive != 0; }
    // A mode event is being handled.
    bool isModeEventPending() const { return currentMode != 0; }

    void runRecordEvent(std::string status, std::string value) override;
    void runTimeOutEvent() override {}
    void show(bool) override {}
    bool init() override { return true; }
    void runHandleInput() override {}
    void releaseImages() override {}

    sigc::signal<void(bool)> rearCameraSignal;  // plugged; the live screen listens

  private:
    void onQueuingCallback(int event);
    void waitRecorder();
    // One command (type 200); request marks the recorder's confirmation as awaited first.
    void send(int code, int value);
    void request(int code, int value);
    // Marks the confirmation of `code` as awaited: a stop's "stopcfm", or the mode the
    // recorder records in after a start or a mode change.
    void expect(int code);
    void closeScreens();
    void stopRecording();
    void startRecording();
    void toDriving();
    void toParking(bool closeScreens);
    void onAccNotEqual();
    void onRearCameraOut(bool closeScreens);
    void onRearCameraIn(bool closeScreens);
    void rearCameraOffForParking();

    enum Awaited : uint8_t { AWAIT_NONE, AWAIT_STOP, AWAIT_START };
    std::atomic<uint8_t> waitingRecorder{AWAIT_NONE};
    std::unique_ptr<QueueingRecordThread> recordQueue;
    std::atomic<int> currentMode{0};
    std::atomic<int> playerActive{0};
};
extern ModeCtrl* modeCtrl;
