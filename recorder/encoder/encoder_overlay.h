// Text stamp burned into the front camera's video.
#pragma once

int overlay_manager_init(void);
