// Device utilities of dashui: the LCD refresh path.
#pragma once

// Pushes one LCD refresh (the framebuffer device's refresh request) unless another refresh
// is running or refreshing is switched off. Never blocks.
void lcdRefresh();
// The gate of lcdRefresh (initially on); screens close it around multi-step changes.
void setLcdRefreshEnable(bool on);
bool isLcdRefreshEnabled();
