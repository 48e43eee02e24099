#pragma once
// Shared by the project tests: an app data folder holding a setup with guarded projects, and a
// driver run with HOME set.
#include <string>
#include <vector>

#include "core/base/json.hpp"
#include "support/support.hpp"

namespace vellomar::test {

inline void write_guarded(const fs::path& app_data, const std::vector<std::string>& guarded) {
  Json setup = Json::object();
  setup["complete"] = true;
  setup["guarded"] = guarded;
  write_file(app_data / "setup.json", setup.dump(2));
}

inline DriverRun run_with_home(const fs::path& app_data, const fs::path& home, const std::vector<std::string>& input) {
  DriverOptions options;
  options.app_data = app_data;
  options.env["HOME"] = home.string();
  options.env["USERPROFILE"] = std::nullopt;
  return run_driver(options, input);
}

// The fake shell's calls of one operation, in order.
inline std::vector<Json> calls_of(const DriverRun& run, const std::string& operation) {
  std::vector<Json> out;
  for (const Json& call : run.shell_calls()) {
    if (call.value("shell", "") == operation) out.push_back(call);
  }
  return out;
}

}  // namespace vellomar::test
