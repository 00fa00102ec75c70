// The import seam as the platform libraries define it. The seam functions are
// the only symbols these libraries export, so their declarations carry
// default visibility while everything else is built hidden.
#ifndef QORV_PLATFORM_COMMON_SEAM_H
#define QORV_PLATFORM_COMMON_SEAM_H

#pragma GCC visibility push(default)
#include "media/imports.h"
#pragma GCC visibility pop

#endif  // QORV_PLATFORM_COMMON_SEAM_H
