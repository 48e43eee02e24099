#pragma once
// The in-process service the cases share: started once per test process on a free port, with
// a temporary HOME and app data folder, short connection deadlines and a settable guarded list.
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "core/base/json.hpp"
#include "core/service/service.hpp"
#include "support/http_client.hpp"
#include "support/support.hpp"

namespace vellomar::shell {
class FakeShell;
}

namespace vellomar::test {

struct TestService {
  std::shared_ptr<ServiceState> state;
  shell::FakeShell* shell = nullptr;  // its main thread is whichever thread runs it
  std::uint16_t port = 0;
  fs::path home;
  fs::path app_data;
};

// Starts the service the first time; later calls give the same one.
TestService& test_service();

// The service's deadlines here: short, so that the clients that stall are cut off quickly.
inline constexpr std::chrono::milliseconds kIdleDeadline{1500};
inline constexpr std::chrono::milliseconds kReadDeadline{700};

// While it lives, the service's read deadline is far longer than any request takes: for the
// cases that send megabytes, which under the sanitizers on a busy machine can take longer to
// read than kReadDeadline, and which are not about a client that stalls.
class LongReadDeadline {
 public:
  LongReadDeadline();
  ~LongReadDeadline();
  LongReadDeadline(const LongReadDeadline&) = delete;
  LongReadDeadline& operator=(const LongReadDeadline&) = delete;
};

// Writes setup.json with this guarded list (read afresh by every hook call).
void set_guarded(const std::vector<std::string>& roots);
// The activity log's lines, parsed.
std::vector<Json> activity_lines();

std::string bearer();
// A POST of a JSON text with the right token and content type, on a fresh connection.
std::optional<HttpAnswer> post_json(const std::string& path, const std::string& body,
                                    const std::vector<Header>& more = {});
std::optional<HttpAnswer> get_health(const std::vector<Header>& headers);

}  // namespace vellomar::test
