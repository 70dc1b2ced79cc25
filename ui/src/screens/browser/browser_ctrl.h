// The recordings browser: six tabs (all recordings, normal, parking, event, camcorder, the
// keep folder), four items a page, paging that wraps, and the player for the item touched.
// It does its own hit tests; an item opens at once on the input thread, tabs and paging run on
// the input timer.
#pragma once

#include <ctime>
#include <string>
#include <vector>

#include "base/screen_ctrl.h"
#include "screens/browser/browser_listing.h"

class PlayerCtrl;

class BrowserCtrl : public ScreenCtrl {
  public:
    BrowserCtrl();
    // Opens the browser on top with the event recordings of [from, to].
    void showEvtFileLists(time_t from, time_t to);

    void show(bool open) override;
    bool unload() override;
    bool init() override;
    void runHandleInput() override;
    void runRecordEvent(std::string status, std::string value) override;
    void releaseImages() override;
    void buttons_getPress(MMSWindow* window, int x, int y) override;
    MMSWidget* buttons_getRelese(MMSWindow* window, int x, int y) override;

    void loadAllFileLists();
    void loadDirFileLists(const std::string& folder);
    void loadDirEvtFileLists(const std::string& folder, time_t from, time_t to);
    void clearFileLists();
    void selectTab(int index);
    void nextPage(bool show) { turnPage(true, show); }
    void prevPage(bool show) { turnPage(false, show); }
    void showPage(int start);
    void setChannelIcon(MMSWidget* image, const std::string& path);
    void openFileItem(const std::string& indexText);
    void onPlayNextOrPrevFile(bool next);

    PlayerCtrl* getPlayer() const { return player; }
    const std::vector<std::string>& getFileList() const { return fileList; }
    const Paging& getPaging() const { return paging; }
    int getCurrentIndex() const { return currentIndex; }

  private:
    // The five bottom buttons: "back", "bottom_page", "next_page", "top_page", "front_page".
    MMSWidget* bottom[5] = {};
    // "play_list_a", "_n", "_p", "_e", "_c", "_k" (tab index 0 to 5).
    MMSWidget* tabs[6] = {};
    MMSLabelWidget* pageLabel = nullptr;
    MMSMenuWidget* list = nullptr;
    PlayerCtrl* player = nullptr;
    std::vector<std::string> fileList;
    Paging paging;
    int currentIndex = 0;
    bool pushed = false;  // this screen's window set is on the stack

    void showLastPage();
    void turnPage(bool forward, bool show);
    void setPageLabel(const std::string& text);
    int actionOf(MMSWidget* w) const;
    void open(bool fromHub);
};
