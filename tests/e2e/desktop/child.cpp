/*
 * Finds programs on the PATH, captures what a shell command prints and questions a page of the
 * running probe. ask() sends its script again and again until a report with the wanted step comes
 * back through the probe's output, or the time is up.
 */
#include "e2e/desktop/child.hpp"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace vellomar {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string which(const std::string& program) {
  const char* path = std::getenv("PATH");
  if (!path) return {};
  std::stringstream dirs(path);
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    fs::path candidate = fs::path(dir) / program;
    // An empty PATH entry is passed over, not read as the current folder.
    if (!dir.empty() && ::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return {};
}

bool on_path(const std::string& program) { return !which(program).empty(); }

std::string run_text(const std::string& command) {
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) return out;
  char buf[512];
  while (std::fgets(buf, sizeof buf, p)) out += buf;
  ::pclose(p);
  return out;
}

std::optional<Json> ask(Child& probe, const std::string& window, const std::string& step, const std::string& body,
                        std::chrono::milliseconds wait) {
  std::string script =
      "(async () => { if (!window.vellomarShell || document.readyState !== 'complete') return; "
      "const r = {step: '" +
      step + "'}; " + body +
      "; await vellomarShell.invoke('e2e_report', r); })().catch((e) => "
      "vellomarShell.invoke('e2e_report', {step: '" +
      step + "', failure: String(e)}));";
  auto deadline = std::chrono::steady_clock::now() + wait;
  while (std::chrono::steady_clock::now() < deadline) {
    // Sent afresh on each round, since a page that is still loading returns without a report; each
    // try gets 1.5 s.
    probe.send(Json{{"eval", window}, {"script", script}});
    auto line = probe.wait_for(
        [&](const Json& l) {
          return l.contains("report") && l["report"].is_object() && l["report"].value("step", "") == step;
        },
        1500ms);
    // A script that threw also reports its step, with `failure` set, so callers must look for that
    // key.
    if (line) return (*line)["report"];
  }
  return std::nullopt;
}

}  // namespace vellomar
