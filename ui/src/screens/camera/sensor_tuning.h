// Camera sensor tuning from the card's register files.
#pragma once

void tunning_hm1375();  // front sensor from /mnt/SD0/HM1375.cfg
void tunning_hm0435();  // rear sensor from /mnt/SD0/HM0435.cfg over the rear-camera UART
void set_hm1375(int sharp, int shade, int bright);
