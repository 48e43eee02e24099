#pragma once
// The program's diagnostics on standard error, one line each, for failures that no reply or page
// shows: the step went on without what failed.
#include <string_view>

#include "core/base/result.hpp"

namespace vellomar {

// Writes "vellomar-pro: {what}: {why}".
void log_failure(std::string_view what, std::string_view why);

// Logs the failure of a step whose caller carries on either way; nothing when it worked.
void log_if_failed(std::string_view what, const Status& status);

}  // namespace vellomar
