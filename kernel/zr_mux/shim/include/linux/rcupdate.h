#pragma once
#include "zr_shim_kernel.h"
