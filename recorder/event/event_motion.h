// Parking motion detection.
#pragma once

int motion_set_sensitivity(int level);
// 0 driving, 1 parking.
int motion_set_enable(int enable);
