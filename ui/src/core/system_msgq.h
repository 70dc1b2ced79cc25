// The UI end of the message link with the recorder: senders of type-200 commands for every UI
// component, and a thread that turns the recorder's type-2000 notices into framework events
// headed "KERUINPUTEVENT.*", which SysCtrl's dispatcher hands to the screens.
#pragma once

#include <atomic>
#include <optional>
#include <string>

#include "mms.h"

// What one notice becomes: the event's heading and its data ("value" only where set).
struct NoticeEvent {
    std::string heading;
    std::string status;
    std::optional<std::string> value;
};

// The event a notice code posts; nothing for unlisted codes and for the recorder's close
// (2012), which ends the receive loop instead.
std::optional<NoticeEvent> noticeToEvent(int code, int value);

class SystemMsgQ : public MMSThread {
  public:
    SystemMsgQ();
    // Opens (creating) queues 4753 and 8888. Returns 1.
    int open();
    // msgrcv on queue 4753 with the 76-byte payload; what msgrcv returns.
    long recvQ(struct msgq_msg* record, long type, bool noWait);
    // 1 when queued, 0 when lost (after the "msgsnd error" line).
    int sendQ(long type, int code, int value);
    // The text must fit the 64-byte field with its zero: a longer one is refused whole (a cut
    // recording path would name another file).
    int sendQ(long type, int code, const char* text);
    // Sends the display alpha only when it differs from `cache`, then stores it there.
    void sendAlpha(uint8_t value, std::atomic<uint8_t>& cache);
    // Ends the receive loop through the UI's own receive type.
    int Quit();
    int flushQ(long type);
    int removeQ();
    int getEnabled() const { return enabled; }
    void setEnabled(int on) { enabled = on; }

  protected:
    void threadMain() override;

  private:
    int send(const struct msgq_msg& record, const char* function, int line);

    std::atomic<uint8_t> quit{0};
    std::string name = "SystemMsgQ";
    std::atomic<int> enabled{1};
    MMSMutex sendMutex{MMSMUTEX_ERRORCHECK};
};

// The process-wide message link (SysCtrl::init makes it).
extern SystemMsgQ* systemMsgQ;
