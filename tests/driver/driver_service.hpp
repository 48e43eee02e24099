#pragma once
// The driver's --service start: its first line, once the start has ended either way.
#include "core/base/json.hpp"
#include "core/context/app.hpp"

namespace vellomar::driver {
Json start_service_line(App& app);
}
