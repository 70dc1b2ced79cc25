// Lane-departure detection.
#pragma once

// Starts t_lanefind_check. 0, or -1 when the thread cannot start.
int create_lanefind_check_thread();
