/*
 * Builds one fake shell, runtime, app and HTTP service on first use and keeps them in a
 * function-local static. The request helpers reach that service over HTTP through its port and
 * token, while its app data folder carries setup.json in and activity.jsonl out. Settings, log
 * lines and deadlines are shared by the whole process, so what one case changes stays for the
 * next.
 */
#include "service_fixture.hpp"

#include <dirent.h>

#include <chrono>
#include <cstdlib>
#include <sstream>
#include <thread>

#include "core/context/app.hpp"
#include "core/runtime/runtime.hpp"
#include "shell/fake/fake_shell.hpp"

namespace vellomar::test {

namespace {

struct Running {
  // Members are built in this order and destroyed in reverse, so the folders outlast the shell,
  // runtime and app that use them.
  TempDir home;
  TempDir app_data;
  shell::FakeShell shell{{app_data.path(), app_data.path() / "resources", app_data.path() / "downloads"}};
  Runtime runtime;
  App app{shell, runtime};
  TestService service;

  Running() {
    ::setenv("HOME", home.path().c_str(), 1);
    // Port 0 lets the kernel pick a free port, read back below once the service runs.
    testing_seams::set_service_first_port(0);
    testing_seams::set_service_deadlines(kIdleDeadline, kReadDeadline);
    launch_service(app);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!running_service() && !service_start_error() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (auto error = service_start_error()) throw std::runtime_error("the service did not start: " + *error);
    service = TestService{running_service(), &shell, running_service()->port, home.path(), app_data.path()};
  }
};

}  // namespace

TestService& test_service() {
  // If the constructor throws, the static stays unset and the next call tries a new start.
  static Running running;
  return running.service;
}

ShortReadDeadline::ShortReadDeadline() {
  test_service();  // a service started later would set its own deadlines
  testing_seams::set_service_deadlines(kIdleDeadline, kShortReadDeadline);
}

// Restores the fixture's fixed values, not those found earlier, so nested guards would end the
// short deadline with the inner one.
ShortReadDeadline::~ShortReadDeadline() { testing_seams::set_service_deadlines(kIdleDeadline, kReadDeadline); }

void set_guarded(const std::vector<std::string>& roots) {
  Json setup = Json::object();
  setup["complete"] = true;
  setup["method"] = nullptr;
  setup["account"] = nullptr;
  setup["guarded"] = roots;
  setup["openAtLogin"] = false;
  setup["completedAt"] = nullptr;
  write_file(test_service().app_data / "setup.json", dump_pretty(setup));
}

std::vector<Json> activity_lines() {
  std::vector<Json> out;
  std::istringstream in(read_file(test_service().app_data / "activity.jsonl"));
  std::string line;
  while (std::getline(in, line)) {
    // Lines that don't parse are skipped.
    if (auto parsed = parse_json(line)) out.push_back(*parsed);
  }
  return out;
}

namespace {
// Counts "." and ".." too, and for the descriptor folder the one opendir holds: 3 open files give
// 6. Compare counts only with each other; a folder that can't be opened gives 0.
std::size_t entries_in(const char* folder) {
  std::size_t n = 0;
  if (DIR* dir = ::opendir(folder)) {
    while (::readdir(dir)) ++n;
    ::closedir(dir);
  }
  return n;
}
}  // namespace

std::size_t open_descriptors() { return entries_in("/proc/self/fd"); }
std::size_t threads() { return entries_in("/proc/self/task"); }

std::string bearer() { return "Bearer " + test_service().state->token; }

std::optional<HttpAnswer> post_json(const std::string& path, const std::string& body, const std::vector<Header>& more) {
  std::vector<Header> headers = {{"Content-Type", "application/json"}, {"Authorization", bearer()}};
  // Extra headers are appended, so a second Authorization joins the right one instead of replacing
  // it.
  headers.insert(headers.end(), more.begin(), more.end());
  return http_exchange(test_service().port, request_bytes("POST", path, headers, body));
}

// Adds no token: callers pass bearer() themselves.
std::optional<HttpAnswer> get_health(const std::vector<Header>& headers) {
  return http_exchange(test_service().port, request_bytes("GET", "/v1/health", headers));
}

}  // namespace vellomar::test
