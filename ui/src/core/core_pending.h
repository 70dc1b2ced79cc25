// Calls of the base into core services not in the tree yet; their stand-ins live in
// core_pending.cpp, one group per service, and go as the services arrive.
#pragma once

// Popup layer: whether it is shown, and closing it (PopupCtrl::isShown, PopupCtrl::show(false)).
bool popupLayerIsShown();
void popupLayerClose();
