#include "driver_service.hpp"

namespace vellomar::driver {

Json start_service_line(App&) {
  return Json{{"service", "failed"}, {"error", "the hook service is not part of this build yet"}};
}

}  // namespace vellomar::driver
