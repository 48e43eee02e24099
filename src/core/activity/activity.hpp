#pragma once
// The activity log, activity.jsonl in the app data folder: one compact LogEntry a line, oldest
// first, trimmed to its last 2000 lines once it passes 512 KiB. record_activity is its one
// writer and never fails its caller; the activity feed reads it under the same lock.
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "core/base/files.hpp"
#include "core/base/json.hpp"
#include "core/context/app.hpp"

namespace vellomar {

struct LogEntry {
  std::uint64_t time = 0;
  std::string kind;
  std::optional<std::string> project;
  std::string detail;
};

// The keys time, kind, project, detail in this order.
Json to_json(const LogEntry& entry);

inline constexpr std::uintmax_t kActivityTrimBytes = 524'288;
inline constexpr std::size_t kActivityKeepLines = 2000;

std::optional<fs::path> activity_log_path(App& app);

// The process-wide lock over activity.jsonl, held by the writer across append and trim and by
// the reader while it reads.
std::mutex& activity_lock();

void record_activity(App& app, const std::string& kind, const std::optional<std::string>& project,
                     const std::string& detail);

}  // namespace vellomar
