// The calendar clock.
#pragma once

#include "platform/api/services.h"

namespace platform {

// time_now of services.h: the system's clock in whole seconds.
calendar_time system_time();

}  // namespace platform
