#pragma once
// Helpers for the Pro plugin's tests: a command driver that keeps running while the test works
// beside it (its hook service stays up until its input is closed), and a runner for other
// programs with a given input, environment and working folder.
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/support.hpp"

namespace vellomar::test {

using Env = std::map<std::string, std::optional<std::string>>;  // none: unset

// This process's environment with the changes.
std::vector<std::string> environment_with(const Env& changes);

struct ProgramRun {
  int exit_code = -1;  // -1: ended by a signal, or killed at the time limit
  bool timed_out = false;
  std::string stdout_text;
  std::string stderr_text;
  std::chrono::milliseconds elapsed{0};
};

ProgramRun run_with_input(const std::vector<std::string>& argv, const std::string& input, const Env& env = {},
                          const std::optional<fs::path>& cwd = std::nullopt,
                          std::chrono::seconds limit = std::chrono::seconds(60));

// A program that runs beside the test, spoken to in lines: the command driver, or a small server
// of the test's own.
class LiveDriver {
 public:
  // Starts vellomar-driver with --app-data and the extra arguments.
  LiveDriver(const fs::path& app_data, const std::vector<std::string>& extra_args, const Env& env);
  // Starts any program; its standard error goes to `stderr_file` when one is given.
  LiveDriver(std::vector<std::string> argv, const Env& env, const std::optional<fs::path>& stderr_file);
  ~LiveDriver();
  LiveDriver(const LiveDriver&) = delete;
  LiveDriver& operator=(const LiveDriver&) = delete;

  // The next output line, none at the end of the output or after the wait.
  std::optional<Json> next_line(std::chrono::milliseconds wait = std::chrono::seconds(30));
  // Writes one input line; false when the driver no longer reads.
  bool send(const std::string& line);
  // Sends a call and gives its reply line; other lines on the way are kept in `seen`.
  std::optional<Json> call(int id, const std::string& command, const std::optional<Json>& args = std::nullopt);
  // Sets the driver's fixed clock and waits until the driver has taken it.
  void set_now(std::uint64_t secs);
  // Closes the input and waits for the driver to end; its exit code.
  int finish();
  // The running program's process id; -1 once it has ended.
  int pid() const { return m_pid; }

  std::vector<Json> seen;

 private:
  int m_pid = -1;
  int m_in = -1;
  int m_out = -1;
  std::string m_buffer;
  int m_sync_id = 1'000'000;
};

}  // namespace vellomar::test
