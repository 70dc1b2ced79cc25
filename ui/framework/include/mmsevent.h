// Framework events: posted from any thread, delivered one at a time on the event thread to
// every sign-up whose heading prefix matches.
#pragma once

#include <map>
#include <string>
#include <vector>

#include <sigc++/sigc++.h>

class MMSEvent {
  public:
    explicit MMSEvent(const std::string& heading);
    void setData(const std::string& key, const std::string& value);
    // "" when the key is absent.
    std::string getData(const std::string& key) const;
    const std::string& getHeading() const;
    // Posts the event; the framework owns and deletes it afterwards. Never blocks.
    void send();

  private:
    std::string heading;
    std::map<std::string, std::string> data;
};

class MMSEventSignup {
  public:
    MMSEventSignup();
    void add(const std::string& headingPrefix);
    sigc::signal<void, MMSEvent*>& getSignal();
    bool executeSignup();

  private:
    friend struct MMSEventQueue;
    bool matches(const std::string& heading) const;
    std::vector<std::string> prefixes;
    sigc::signal<void, MMSEvent*> signal;
};
