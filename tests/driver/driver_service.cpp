#include "driver_service.hpp"

#include <chrono>
#include <thread>

#include "core/service/service.hpp"

namespace vellomar::driver {

namespace {
// The driver runs the program's setup step before it reads its options' wish for the service:
// without --service no service runs, so the setup step's start waits for start_service_line.
const bool g_held = (testing_seams::hold_service_launch(true), true);

constexpr auto kStartWait = std::chrono::seconds(30);
}  // namespace

Json start_service_line(App& app) {
  (void)g_held;
  testing_seams::hold_service_launch(false);
  launch_service(app);
  auto deadline = std::chrono::steady_clock::now() + kStartWait;
  for (;;) {
    if (auto state = running_service()) return Json{{"service", "running"}, {"port", state->port}};
    if (auto error = service_start_error()) return Json{{"service", "failed"}, {"error", *error}};
    if (std::chrono::steady_clock::now() > deadline) {
      return Json{{"service", "failed"}, {"error", "the hook service did not start in time"}};
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

}  // namespace vellomar::driver
