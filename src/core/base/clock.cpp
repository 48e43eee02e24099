#include "core/base/clock.hpp"

#include <atomic>
#include <chrono>

namespace vellomar {
namespace {
// UINT64_MAX means "not fixed": the fixed clock is read from every thread.
constexpr std::uint64_t kNotFixed = ~std::uint64_t{0};
std::atomic<std::uint64_t> g_fixed{kNotFixed};
}  // namespace

std::uint64_t now_unix_secs() {
  std::uint64_t fixed = g_fixed.load(std::memory_order_relaxed);
  if (fixed != kNotFixed) return fixed;
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  return secs < 0 ? 0 : static_cast<std::uint64_t>(secs);
}

namespace testing_seams {
void set_fixed_clock(std::optional<std::uint64_t> secs) {
  g_fixed.store(secs ? *secs : kNotFixed, std::memory_order_relaxed);
}
}  // namespace testing_seams

}  // namespace vellomar
