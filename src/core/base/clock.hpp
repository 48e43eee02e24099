#pragma once
// The program's one clock for stored and compared times: whole seconds since the Unix epoch.
#include <cstdint>
#include <optional>

namespace vellomar {

// The system (wall) clock, fractions dropped; 0 when the clock is set before the epoch.
std::uint64_t now_unix_secs();

namespace testing_seams {
// Fixes what now_unix_secs returns from now on (none: the system clock again). Tests and the
// command driver only.
void set_fixed_clock(std::optional<std::uint64_t> secs);
}  // namespace testing_seams

}  // namespace vellomar
