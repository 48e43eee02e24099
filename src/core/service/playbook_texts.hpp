#pragma once
// The playbook texts the build compiles in from playbooks/*.md (see CMakeLists.txt).
#include <cstddef>

namespace vellomar::service_detail {
struct PlaybookText {
  const char* role;
  const char* text;
};
inline constexpr std::size_t kPlaybookCount = 7;
extern const PlaybookText kPlaybookTexts[kPlaybookCount];
}  // namespace vellomar::service_detail
