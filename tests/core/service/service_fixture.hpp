#pragma once
// The in-process service the cases share: started once per test process on a free port, with
// a temporary HOME and app data folder, a short idle deadline and a settable guarded list.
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

// The service's deadlines here. A connection that waits for a request is closed soon. The read
// deadline runs from a request's first byte until its answer is written, the handler's time
// included, so it is far longer than any request takes: megabytes read under the sanitizers on a
// busy machine, a hook held at a file while the case checks the others.
inline constexpr std::chrono::milliseconds kIdleDeadline{1500};
inline constexpr std::chrono::milliseconds kReadDeadline = kPatience;

// While it lives, the service's read deadline is short, so that the clients that stall are cut
// off quickly: for the cases about them, whose own requests need no such time.
inline constexpr std::chrono::milliseconds kShortReadDeadline{700};
class ShortReadDeadline {
 public:
  ShortReadDeadline();
  ~ShortReadDeadline();
  ShortReadDeadline(const ShortReadDeadline&) = delete;
  ShortReadDeadline& operator=(const ShortReadDeadline&) = delete;
};

// Writes setup.json with this guarded list (read afresh by every hook call).
void set_guarded(const std::vector<std::string>& roots);
// The activity log's lines, parsed.
std::vector<Json> activity_lines();

// What this process holds open, and the threads it runs.
std::size_t open_descriptors();
std::size_t threads();

std::string bearer();
// A POST of a JSON text with the right token and content type, on a fresh connection.
std::optional<HttpAnswer> post_json(const std::string& path, const std::string& body,
                                    const std::vector<Header>& more = {});
std::optional<HttpAnswer> get_health(const std::vector<Header>& headers);

}  // namespace vellomar::test
