#pragma once
// A plain-socket HTTP client for the tests that talk to the driver's hook service.
#include <sys/types.h>
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/base/json.hpp"
#include "support/support.hpp"

namespace vellomar::test {

struct HttpReply {
  int status = 0;
  std::string body;
};

// One request on a fresh connection (Connection: close); none when the service cannot be reached.
std::optional<HttpReply> http_request(std::uint16_t port, const std::string& method, const std::string& path,
                                      const std::vector<std::pair<std::string, std::string>>& headers,
                                      const std::string& body = "");

}  // namespace vellomar::test
