// The UI's prompt player: callers hand it the path of a raw PCM prompt (S16_LE, 22,050 Hz,
// mono) and return at once; its thread plays the queued files in turn with the ALSA player.
// The speaker volume table it restores after the loud prompt lives here too.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>

#include "mms.h"

// The mixer commands of a speaker volume index 0..4 (run as argument vectors); any other index
// runs nothing. False when an index was refused or a command failed.
bool setSpeakerVolume(int index);

class AudioPlayCtrl : public MMSThread {
  public:
    AudioPlayCtrl();
    ~AudioPlayCtrl() override;

    // Queued behind what waits; 0 after stop.
    int play(const char* path);
    // Queued also after stop (the last prompt before power-off).
    int playForce(const char* path);
    // Queued only when nothing waits and the queue is free at once; dropped otherwise (still 1).
    int playIfIdle(const char* path);
    // Refuses later play and playIfIdle; what is queued still plays.
    void stop();
    bool isPlaying() const { return playing; }
    bool isWaiting() const { return waiting; }
    // The volume index restored after the loud prompt.
    void setVolume(int index) { volume = index; }
    int sync();

  protected:
    void threadMain() override;

  private:
    int enqueue(const char* path, bool refuseWhenStopped);

    std::string name = "AudioPlayCtrl";
    std::atomic<bool> waiting{true};
    std::atomic<int> volume{0};
    std::condition_variable queueCond;
    std::mutex queueMutex;
    std::deque<std::string> queue;
    std::atomic<bool> playing{false};
    std::atomic<bool> stopped{false};
};
