/*
 * Plays sound files one after another on a thread of its own by running aplay for each path, and
 * sets the speaker volume through amixer. Callers queue paths under queueMutex and wake
 * threadMain() through queueCond. The lock is released while a file plays, so queueing does not
 * wait for the player. After stop(), play() and playIfIdle() refuse new paths, while playForce()
 * still queues them.
 */
#include "audio_play.h"

#include "ui_env.h"
#include "ui_log.h"

namespace {

bool mixerSet(int numid, int value) {
    return uiRunOk({uiPath("/usr/bin/amixer"), "-q", "cset", "numid=" + std::to_string(numid),
                    std::to_string(value)});
}

}  // namespace

bool setSpeakerVolume(int index) {
    // Index 3 sets control 17 to 22 and the two switches below to 1; index 0 sets all three to 0.
    static const int levels[5] = {0, 17, 19, 22, 25};
    if (index < 0 || index > 4) return false;
    bool ok = mixerSet(17, levels[index]);
    // The call stands left of && so that it runs even after an earlier one failed.
    ok = mixerSet(28, index ? 1 : 0) && ok;
    ok = mixerSet(29, index ? 1 : 0) && ok;
    return ok;
}

AudioPlayCtrl::AudioPlayCtrl() : MMSThread("MMSThread", 0, true) {}

AudioPlayCtrl::~AudioPlayCtrl() = default;

int AudioPlayCtrl::enqueue(const char* path, bool refuseWhenStopped) {
    if (refuseWhenStopped && stopped) return 0;
    // A null path queues nothing, yet counts as accepted.
    if (!path) return 1;
    {
        std::lock_guard<std::mutex> lk(queueMutex);
        playing = true;
        queue.emplace_back(path);
    }
    queueCond.notify_one();
    return 1;
}

int AudioPlayCtrl::play(const char* path) {
    return enqueue(path, true);
}

int AudioPlayCtrl::playForce(const char* path) {
    return enqueue(path, false);
}

int AudioPlayCtrl::playIfIdle(const char* path) {
    if (stopped) return 0;
    if (!path) return 1;
    std::unique_lock<std::mutex> lk(queueMutex, std::try_to_lock);
    if (!lk.owns_lock() || !queue.empty()) return 1;  // busy or something waits: dropped
    playing = true;
    queue.emplace_back(path);
    waiting = false;
    lk.unlock();
    queueCond.notify_one();
    return 1;
}

void AudioPlayCtrl::stop() {
    {
        std::lock_guard<std::mutex> lk(queueMutex);
        // Files already queued are still played.
        stopped = true;
    }
    queueCond.notify_one();
}

int AudioPlayCtrl::sync() {
    std::lock_guard<std::mutex> lk(queueMutex);
    return 1;
}

void AudioPlayCtrl::threadMain() {
    for (;;) {
        std::unique_lock<std::mutex> lk(queueMutex);
        waiting = true;
        // The predicate makes a file queued just before the wait start at once.
        queueCond.wait(lk, [this] { return !queue.empty(); });
        playing = true;
        while (!queue.empty()) {
            // Copied and removed before the unlock, since callers may change the queue after it.
            std::string path = queue.front();
            queue.pop_front();
            lk.unlock();
            if (!path.empty()) {
                const bool loud = path.find("sound/011.pcm") != std::string::npos;
                if (loud) setSpeakerVolume(4);
                // The path goes to the player as one argument: no shell sees it.
                uiEnv().run_argv({uiPath("/usr/bin/aplay"), "-Dplug:tcc", "-t", "raw", "-r",
                                  "22050", "-f", "S16_LE", "-q", "-M", path});
                if (loud) setSpeakerVolume(volume);
            }
            lk.lock();
        }
        // Under the lock: a file queued now sets it again after this.
        playing = false;
    }
}
