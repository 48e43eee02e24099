/*
 * Prepares the test machine with fixed plugin versions and reads back what a run left behind, as
 * recorded calls and activity entries. A test can also put a shell snippet in front of the fake
 * program.
 */
#include "fake_claude.hpp"

#include <sstream>

namespace vellomar::test {

FakeClaude::FakeClaude(bool install) : ClaudeMachine(install, "app-data", "downloads") {
  app().settings.marketplace_source = kTestMarketplaceSource;
  set_version("vellomar@vellomar", kFreeVersion);
  set_version("vellomar-pro@vellomar-pro", kProVersion);
  write_file(pro_folder() / ".claude-plugin/marketplace.json", R"({"name":"vellomar-pro"})");
}

std::vector<std::string> FakeClaude::calls() const {
  std::vector<std::string> out;
  // Drops everything up to the first '|'; without one, npos + 1 wraps to 0 and the entry stays
  // whole.
  for (const std::string& call : calls_in_folders()) out.push_back(call.substr(call.find('|') + 1));
  return out;
}

std::vector<Json> FakeClaude::activity() const {
  std::vector<Json> out;
  std::istringstream in(read_file(app_data() / "activity.jsonl"));
  for (std::string line; std::getline(in, line);) {
    if (auto parsed = parse_json(line)) out.push_back(*parsed);
  }
  return out;
}

// Call it once per bed: a second call would save the wrapper as claude-real, which would then exec
// itself. The exec keeps the process id, so a snippet's `$$` is also the fake's.
void FakeClaude::wrap(const std::string& snippet) {
  const fs::path real = root() / "bin/claude-real";
  fs::create_directories(wrapped());
  // The generated script without its "#!/bin/sh" line, as a program of its own.
  test::write_script(real, read_file(claude_path()).substr(10));
  test::write_script(claude_path(),
                     "W='" + wrapped().string() + "'\n" + snippet + "\nexec '" + real.string() + "' \"$@\"\n");
}

}  // namespace vellomar::test
