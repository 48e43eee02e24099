#include "core/base/log.hpp"

#include <cstdio>
#include <string>

namespace vellomar {

void log_failure(std::string_view what, std::string_view why) {
  // One write per line, so that lines from several threads do not interleave.
  std::string line = "vellomar-pro: ";
  line += what;
  line += ": ";
  line += why;
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
}

void log_if_failed(std::string_view what, const Status& status) {
  if (!status) log_failure(what, status.error());
}

}  // namespace vellomar
