/*
 * Lists recordings four to a page, follows touches on tabs, paging buttons and items, and hands
 * the chosen file to the player. A press marks widgets and the release picks one: a tab or bottom
 * button is returned and later becomes an action in runHandleInput, while a list item goes
 * straight to openFileItem. Each load replaces fileList and opens its last page. Items carry their
 * index into fileList, so the shown items and that vector must change together. The player reports
 * back through nextOrPrevFile, which moves currentIndex along the same vector.
 */
#include "screens/browser/browser_ctrl.h"

#include <algorithm>
#include <cstdlib>

#include "core/device_utils.h"
#include "core/popup_ctrl.h"
#include "core/system_msgq.h"
#include "core/ui_state.h"
#include "msg_codes.h"
#include "msgq.h"
#include "screens/browser/browser_links.h"
#include "screens/browser/player_ctrl.h"
#include "screens/browser/recording_name.h"
#include "screens/screen_services.h"
#include "ui_log.h"

BaseCtrl* browserInstance = nullptr;

namespace {

// The order is fixed by the arithmetic on it: tab i gives action i + 1, and from tab 1 on it lists
// kRecordingFolders[i - 1].
const char* const kTabNames[6] = {"play_list_a", "play_list_n", "play_list_p",
                                  "play_list_e", "play_list_c", "play_list_k"};
const char* const kBottomNames[5] = {"back", "bottom_page", "next_page", "top_page", "front_page"};
// Action codes of the bottom buttons, in their order; the tabs are 1 to 6.
const int kBottomActions[5] = {11, 7, 8, 9, 10};

// The hit bands: tabs at y <= 74, the list from 74 to 398, the bottom row from 398.
constexpr int kTabRowEnd = 74, kBottomRowStart = 398;

const char* const kBrowserImages[] = {
    "btn_thumb_total_n.png",  "btn_thumb_total_p.png",    "btn_thumb_n_n.png",
    "btn_thumb_n_p.png",      "btn_thumb_parking_n.png",  "btn_thumb_parking_p.png",
    "btn_thumb_event_n.png",  "btn_thumb_event_p.png",    "btn_thumb_cam_n.png",
    "btn_thumb_cam_p.png",    "btn_thumb_myfolder_n.png", "btn_thumb_myfolder_p.png",
    "img_thumb_centerbg.png", "btn_thumb_bottom_bar.png", "btn_thumb_return_n.png",
    "btn_thumb_return_p.png", "btn_thumb_pprev_n.png",    "btn_thumb_pprev_p.png",
    "btn_thumb_prev_n.png",   "btn_thumb_prev_p.png",     "btn_thumb_nnext_n.png",
    "btn_thumb_nnext_p.png",  "btn_thumb_next_n.png",     "btn_thumb_next_p.png",
    "text_front_n.png",       "text_front_p.png",         "text_frontrear_n.png",
    "text_frontrear_p.png"};

std::string imageDir() {
    return silverTheme ? "share/silver_images/browser" : "share/images/browser";
}

}  // namespace

// The player is made here and not on first use, so show and the file methods call it without a
// null check.
BrowserCtrl::BrowserCtrl() : ScreenCtrl("BrowserCtrl", "browser.xml", PLAYER_NOTICES) {
    browserInstance = this;
    clearModeEvent();
    clearPlayerEvent();
    clearInputEvent();
    player = new PlayerCtrl();
    player->nextOrPrevFile.connect(sigc::mem_fun(*this, &BrowserCtrl::onPlayNextOrPrevFile));
}

// Fails if one widget of the layout is missing. The casts also turn a list or label of the wrong
// widget type into a failure, not into a bad pointer.
bool BrowserCtrl::init() {
    if (!window) return false;
    connectInput();
    for (int i = 0; i < 6; i++)
        if (!(tabs[i] = window->findWidget(kTabNames[i]))) return false;
    for (int i = 0; i < 5; i++)
        if (!(bottom[i] = window->findWidget(kBottomNames[i]))) return false;
    list = dynamic_cast<MMSMenuWidget*>(window->findWidget("file_items"));
    pageLabel = dynamic_cast<MMSLabelWidget*>(window->findWidget("files"));
    return list && pageLabel;
}

// Pushes the window set only when there is no window or the set is off the stack, so a second call
// does not stack it twice. With fromHub it leaves touch disabled, and the caller has to enable it
// again once the lists are filled.
void BrowserCtrl::open(bool fromHub) {
    const bool wasOpen = window != nullptr;
    if (fromHub) send(MSG_UI_SET_DISPLAY_MODE, 2);
    if (!wasOpen || !pushed) {
        loadingCurrentWindows();
        pushWindows(window, nullptr, nullptr, nullptr, nullptr, true, true, true, true, true);
        pushed = true;
    }
    if (fromHub) setTouchEnable(false);
    send(MSG_UI_PLAYER_READY, 0);
    send(MSG_UI_SET_ZOOM, 0);
}

// Holds uiMutex from start to end. Opening an open browser reloads nothing but still sets the hold
// and clears the hub's pending action; closing a closed one still releases the hold and the
// player-active mark.
void BrowserCtrl::show(bool openIt) {
    uiMutex.lock();
    if (openIt) {
        modeChangeBusy = 1;  // the ignition hold: ignition changes wait while browsing
        if (!window && !pushed) {
            open(true);
            loadAllFileLists();
            setTouchEnable(true);
        }
        browserClearHubAction();
    } else {
        if (window || pushed) {
            // Closed from outside (a mode change) with the player on top: the player's set
            // goes first, so the browser pops its own set and no deleted window stays stacked.
            if (player->isShown()) player->show(false);
            send(MSG_UI_PLAYER_QUIT, 0);
            send(MSG_UI_SET_DISPLAY_MODE, 0);
            popWindows(true);
            pushed = false;
            // Touch is off while unload clears the widget pointers, so no press meets a
            // half-cleared screen. During closing the touch state is left alone.
            if (!isClosing()) setTouchEnable(false);
            unload();
            if (!isClosing()) setTouchEnable(true);
            // With the vector empty, openFileItem refuses whatever index still arrives.
            fileList.clear();
            paging.openLast(0);
        }
        browserSetPlayerActive(false);
        modeChangeBusy = 0;
    }
    uiMutex.unlock();
}

// Index 2 is the event folder, and both ends of the time range are included. The window is opened
// first because the list and label must exist before they can be filled.
void BrowserCtrl::showEvtFileLists(time_t from, time_t to) {
    open(false);
    loadDirEvtFileLists(kRecordingFolders[2], from, to);
    lcdRefresh();
    browserClearHubAction();
}

// The pointers are cleared after the base class has unloaded. Paging, label and hit-test code
// check for null, so a late call does nothing instead of using an old widget.
bool BrowserCtrl::unload() {
    ScreenCtrl::unload();
    for (auto& w : tabs) w = nullptr;
    for (auto& w : bottom) w = nullptr;
    list = nullptr;
    pageLabel = nullptr;
    send(MSG_UI_PLAYER_QUIT, 0);
    return true;
}

void BrowserCtrl::releaseImages() {
    const std::string dir = imageDir();
    for (const char* f : kBrowserImages)
        for (int i = 0; i < 2; i++) mmsImageManager()->releaseImage(dir, f);
}

// Takes down the popup, such as the loading one from openFileItem, when the status is "fps". Other
// statuses are ignored.
void BrowserCtrl::runRecordEvent(std::string status, std::string) {
    if (status == "fps" && popupCtrl) popupCtrl->show(false);
}

void BrowserCtrl::setPageLabel(const std::string& text) {
    if (pageLabel) pageLabel->setText(text);
}

// The "0/0" set here is what an empty folder keeps, since showLastPage returns before it writes a
// label.
void BrowserCtrl::clearFileLists() {
    fileList.clear();
    paging.openLast(0);
    if (list) list->clear();
    setPageLabel("0/0");
}

// The label uses currentPage twice because the last page's number is also the page count. Ten
// files start at index 8 and read "3/3".
void BrowserCtrl::showLastPage() {
    paging.openLast(static_cast<int>(fileList.size()));
    if (paging.count == 0) return;
    showPage(paging.pageStart);
    setPageLabel(std::to_string(paging.currentPage) + "/" + std::to_string(paging.currentPage));
}

// The result of the listing is not needed: a folder that cannot be read leaves fileList empty and
// shows as "0/0".
void BrowserCtrl::loadDirFileLists(const std::string& folder) {
    clearFileLists();
    UI_LOG(name.c_str(), "TopDir = %s", folder.c_str());
    listRecordings(folder, fileList);
    showLastPage();
}

// Presses the first tab itself because show also calls this on opening, when no touch has marked a
// tab.
void BrowserCtrl::loadAllFileLists() {
    clearFileLists();
    selectTab(0);
    fileList = listAllRecordings();
    showLastPage();
}

void BrowserCtrl::loadDirEvtFileLists(const std::string& folder, time_t from, time_t to) {
    clearFileLists();
    UI_LOG(name.c_str(), "TopDir = %s", folder.c_str());
    listRecordings(folder, fileList, &from, &to);
    showLastPage();
}

// Only marks the given tab. Releasing the others is left to the press and release handlers.
void BrowserCtrl::selectTab(int index) {
    if (index >= 0 && index < 6 && tabs[index]) tabs[index]->setPressed(true);
}

// With showIt false only the position moves, which lets a jump of several pages draw once, at its
// end. An empty list leaves page and label as they are.
void BrowserCtrl::turnPage(bool forward, bool showIt) {
    paging.count = static_cast<int>(fileList.size());
    if (!(forward ? paging.next() : paging.prev()) || !showIt) return;
    if (list) list->clear();
    showPage(paging.pageStart);
    setPageLabel(paging.label());
}

// Appends to the list widget, so the caller clears it first. The last page may be short: from
// start 8 with ten files it adds items 8 and 9.
void BrowserCtrl::showPage(int start) {
    if (!list) return;
    const int n = static_cast<int>(fileList.size());
    for (int i = start; i < start + Paging::kPerPage && i < n; i++) {
        const std::string& path = fileList[static_cast<size_t>(i)];
        RecordingFields f = parseRecordingName(pathBaseName(path));
        MMSWidget* item = list->addItem();
        if (!item) break;
        setChannelIcon(item->findChild("type"), path);
        if (auto* l = dynamic_cast<MMSLabelWidget*>(item->findChild("prefix"))) l->setText(f.date);
        if (auto* l = dynamic_cast<MMSLabelWidget*>(item->findChild("surfix"))) l->setText(f.time);
        // The index counts through the whole fileList, not the page, so a touched item can be
        // opened without knowing the page.
        item->setData(std::to_string(i));
    }
}

void BrowserCtrl::setChannelIcon(MMSWidget* image, const std::string& path) {
    if (!image) return;
    // Searches the base name only, so a folder name that contains "c2" cannot change the icon.
    const bool both = pathBaseName(path).find("c2") != std::string::npos;
    const std::string base = imageDir() + (both ? "/text_frontrear" : "/text_front");
    image->setImage(base + "_n.png");
    image->setSelImage(base + "_n.png");
    image->setImage_p(base + "_p.png");
    image->setSelImage_p(base + "_p.png");
}

// Ignored while an earlier input is still busy or a popup is open. The bands share their border
// rows, so y = 74 tests tabs and items, and y = 398 tests items and bottom buttons.
void BrowserCtrl::buttons_getPress(MMSWindow*, int x, int y) {
    if (busy || popupOpen()) return;
    if (y >= kBottomRowStart)
        for (MMSWidget* b : bottom)
            if (b) b->setPressed(inside(b, x, y));
    if (y <= kTabRowEnd) {
        int hit = -1;
        for (int i = 0; i < 6 && hit < 0; i++)
            if (inside(tabs[i], x, y)) hit = i;
        // The marks change only on a hit; a touch in the gap between tabs keeps the current one.
        if (hit >= 0)
            for (int i = 0; i < 6; i++)
                if (tabs[i]) tabs[i]->setPressed(i == hit);
    }
    if (y >= kTabRowEnd && y <= kBottomRowStart && list)
        for (unsigned i = 0; i < list->getSize(); i++) {
            MMSWidget* item = list->getItem(i);
            if (inside(item, x, y)) item->setPressed(true);
        }
}

// A widget counts only if it is marked as pressed and also holds the release point, so sliding off
// a button cancels it. The chosen tab stays pressed to show the current folder, while bottom
// buttons and items are all unmarked. An opened item is not in the return value, because it has
// been dealt with here.
MMSWidget* BrowserCtrl::buttons_getRelese(MMSWindow*, int x, int y) {
    if (popupOpen()) return nullptr;
    MMSWidget* released = nullptr;
    for (int i = 0; i < 6 && !released; i++) {
        if (inside(tabs[i], x, y) && tabs[i]->isPressed()) {
            released = tabs[i];
            playClick(true);
            for (int j = 0; j < 6; j++)
                if (j != i && tabs[j]) tabs[j]->setPressed(false);
        }
    }
    for (MMSWidget* b : bottom) {
        if (!released && inside(b, x, y) && b->isPressed()) {
            released = b;
            playClick(true);
        }
    }
    for (MMSWidget* b : bottom)
        if (b) b->setPressed(false);
    std::string opened;
    if (list) {
        for (unsigned i = 0; i < list->getSize(); i++) {
            MMSWidget* item = list->getItem(i);
            if (inside(item, x, y) && item->isPressed() && opened.empty()) {
                playClick(true);
                opened = item->getData();
            }
            item->setPressed(false);
        }
    }
    // Runs after the loop, when all items are unmarked and the index text has been copied out of
    // the widget.
    if (!opened.empty()) openFileItem(opened);
    return released;
}

// Compares pointers, so it works only while the screen is loaded. 0 means no action and falls to
// the default case of runHandleInput.
int BrowserCtrl::actionOf(MMSWidget* w) const {
    if (!w) return 0;
    for (int i = 0; i < 6; i++)
        if (tabs[i] == w) return i + 1;
    for (int i = 0; i < 5; i++)
        if (bottom[i] == w) return kBottomActions[i];
    return 0;
}

// The action is worked out first, because action 11 unloads the screen and clears the pointers it
// is compared with. finishInput follows each action, including an unknown one.
void BrowserCtrl::runHandleInput() {
    const int action = actionOf(pressedWidget);
    switch (action) {
        case 1:
            loadAllFileLists();
            break;
        case 2:
        case 3:
        case 4:
        case 5:
        case 6:
            selectTab(action - 1);
            // Action 2 is tab 1 and folder 0, action 6 is tab 5 and folder 4.
            loadDirFileLists(kRecordingFolders[action - 2]);
            break;
        case 7:
            // Three steps forward with only the last one drawn. Each step wraps by itself: with
            // five pages, page 4 goes to 5, 1 and then 2.
            nextPage(false);
            nextPage(false);
            nextPage(true);
            break;
        case 8:
            nextPage(true);
            break;
        case 9:
            // The same jump backward: with five pages, page 2 goes to 1, 5 and then 4.
            prevPage(false);
            prevPage(false);
            prevPage(true);
            break;
        case 10:
            prevPage(true);
            break;
        case 11:
            show(false);
            break;
        default:
            break;
    }
    finishInput();
}

// Refuses text without leading digits and an index outside fileList, which also covers an empty
// list.
void BrowserCtrl::openFileItem(const std::string& indexText) {
    char* end = nullptr;
    long i = strtol(indexText.c_str(), &end, 10);
    if (end == indexText.c_str() || i < 0 || i >= static_cast<long>(fileList.size())) return;
    // Set before the checks on the name and length, so a file refused by them still becomes the
    // position from which next and previous go on.
    currentIndex = static_cast<int>(i);
    const std::string path = fileList[static_cast<size_t>(i)];
    // The listing's own test, case-insensitive: an ".AVI" that is listed also plays.
    if (!isRecordingName(pathBaseName(path))) return;
    // A path as long as the message text field is refused too, which leaves room for the ending
    // zero.
    if (path.size() >= MSGQ_TEXT_SIZE) {
        UI_LOG(name.c_str(), "path too long to play: %s", path.c_str());
        return;
    }
    if (popupCtrl) popupCtrl->showloadingWindow(10);
    player->show(true);
    player->playFile(path);
}

// A pending mode event comes first: playback stops and the browser closes, whichever direction was
// asked.
void BrowserCtrl::onPlayNextOrPrevFile(bool next) {
    if (browserModeEventPending()) {
        player->stopPlayer();
        show(false);
        return;
    }
    const int n = static_cast<int>(fileList.size());
    if (next) {
        // May reach n, one past the last file. With three files, next at index 2 gives 3 and ends
        // playback; previous from there gives 2 and plays the last file again.
        currentIndex = std::min(n, currentIndex + 1);
        if (currentIndex == n) {
            if (popupCtrl) popupCtrl->showloadingWindow(1);
            UI_LOG(name.c_str(), "Next End");
            player->stopPlayer();
            // Tells the mode controller before the wait below, so mode changes are not held back
            // until the popup closes.
            browserSetPlayerActive(false);
            while (popupOpen()) lcdRefresh();
            restartDisplayTimer();
            return;
        }
    } else {
        // Stops at 0, so previous on the first file plays it again.
        currentIndex = std::max(0, currentIndex - 1);
    }
    if (currentIndex < n)
        UI_LOG(name.c_str(), "%s", fileList[static_cast<size_t>(currentIndex)].c_str());
    openFileItem(std::to_string(currentIndex));
}
