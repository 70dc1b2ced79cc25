// G-sensor monitor.
#pragma once

int gsensor_set_sensitivity(int level);
int gsensor_set_park_sensitivity(int level);
