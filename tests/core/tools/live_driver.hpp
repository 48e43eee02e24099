#pragma once
// The command driver kept running while a test talks to its hook service over HTTP: lines are
// written and read one at a time, and a plain-socket client posts to the service.
#include <sys/types.h>
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/base/json.hpp"
#include "support/support.hpp"

namespace vellomar::test {

class LiveDriver {
 public:
  LiveDriver(const fs::path& app_data, std::vector<std::string> extra_args,
             const std::map<std::string, std::optional<std::string>>& env);
  ~LiveDriver();
  LiveDriver(const LiveDriver&) = delete;
  LiveDriver& operator=(const LiveDriver&) = delete;

  // The next output line, parsed; none when the wait runs out or the driver ends.
  std::optional<Json> next_line(std::chrono::milliseconds wait = std::chrono::seconds(15));
  void send(const std::string& line);
  // Sends a call and gives its reply line (other lines read meanwhile are kept in `seen`).
  Json call(int id, const std::string& command, const std::optional<Json>& args = std::nullopt);
  // Sets the fixed clock and waits until the driver has taken it.
  void set_now(std::uint64_t secs);
  // Ends the input and waits for the driver to exit; gives its exit code.
  int finish();

  std::vector<Json> seen;

 private:
  pid_t m_pid = -1;
  int m_in = -1;
  int m_out = -1;
  std::string m_buffer;
  int m_sync_id = 1'000'000;
};

struct HttpReply {
  int status = 0;
  std::string body;
};

// One request on a fresh connection (Connection: close); none when the service cannot be reached.
std::optional<HttpReply> http_request(std::uint16_t port, const std::string& method, const std::string& path,
                                      const std::vector<std::pair<std::string, std::string>>& headers,
                                      const std::string& body = "");

}  // namespace vellomar::test
