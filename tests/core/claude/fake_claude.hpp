#pragma once
// A test bed for the Claude Code integration: the machine with the fake `claude`, set up with
// known plugin versions, the test marketplace source and a resource folder holding a Pro
// marketplace.
#include <string>
#include <vector>

#include "core/claude/claude.hpp"
#include "support/claude_machine.hpp"

namespace vellomar::test {

inline constexpr const char* kTestMarketplaceSource = "vellomar-test/claude-plugins";
inline constexpr const char* kFreeVersion = "1.4.0";
inline constexpr const char* kProVersion = "0.1.0";

class FakeClaude : public ClaudeMachine {
 public:
  explicit FakeClaude(bool install = true);

  fs::path pro_folder() const { return resources() / "pro-marketplace"; }
  // Every call's arguments, in order.
  std::vector<std::string> calls() const;
  // The "plugin-install" payloads emitted so far.
  std::vector<Json> events() { return events_named("plugin-install"); }
  std::vector<Json> activity() const;
  // Puts a shell snippet in front of the fake `claude`: it runs first, with the call's arguments
  // in "$*" and a folder of its own in $W (wrapped()), and the fake answers whatever it lets pass.
  void wrap(const std::string& snippet);
  fs::path wrapped() const { return root() / "wrap"; }
};

}  // namespace vellomar::test
