/*
 * Appends each recorded event as one JSON line to a log file and drops the oldest lines once the
 * file has grown long. record_activity builds the line first, then appends and trims under
 * activity_lock, since trimming swaps in a new file by rename and a line added between its read
 * and its rename would be lost. Each append opens the path anew, so it reaches the file that is
 * there after a swap.
 */
#include "core/activity/activity.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <vector>

#include "core/base/clock.hpp"
#include "core/base/descriptor.hpp"
#include "core/base/log.hpp"
#include "core/base/text.hpp"

namespace vellomar {

Json to_json(const LogEntry& entry) {
  Json out = Json::object();
  out["time"] = entry.time;
  out["kind"] = entry.kind;
  out["project"] = or_null(entry.project);
  out["detail"] = entry.detail;
  return out;
}

std::optional<fs::path> activity_log_path(App& app) {
  auto folder = app.shell.app_data_folder();
  if (!folder) return std::nullopt;
  return *folder / "activity.jsonl";
}

std::mutex& activity_lock() {
  static std::mutex lock;
  return lock;
}

namespace {

// One write of the whole line, so that no other writer's bytes land inside it.
void append_line(const fs::path& path, const std::string& line) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666));
  if (!fd.valid()) return;
  ssize_t written;
  do {
    written = ::write(fd.get(), line.data(), line.size());
  } while (written < 0 && errno == EINTR);
}

void trim_when_too_long(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return;
  if (static_cast<std::uintmax_t>(st.st_size) <= kActivityTrimBytes) return;
  auto text = read_text_file(path);
  if (!text) return;
  std::vector<std::string_view> kept;
  for (std::string_view line : split_lines(*text)) {
    if (!is_blank(line)) kept.push_back(line);
  }
  // Size alone does not cut anything: a file of fewer, longer lines stays whole. This check also
  // keeps the subtraction below from wrapping under zero.
  if (kept.size() <= kActivityKeepLines) return;
  std::string out;
  // With 2003 kept lines the copy starts at index 3, so the three oldest go.
  for (std::size_t i = kept.size() - kActivityKeepLines; i < kept.size(); ++i) {
    out += kept[i];
    out += '\n';
  }
  fs::path temporary = path;
  temporary.replace_extension("jsonl.tmp");
  log_if_failed("trimming the activity log", write_file_atomic({path, temporary, std::nullopt}, out));
}

}  // namespace

void record_activity(App& app, const std::string& kind, const std::optional<std::string>& project,
                     const std::string& detail) {
  try {
    auto path = activity_log_path(app);
    if (!path) return;
    std::string line = dump_compact(to_json(LogEntry{now_unix_secs(), kind, project, detail})) + "\n";
    std::lock_guard lock(activity_lock());
    // A failure here is only logged; append_line then cannot open the path and returns without
    // writing.
    log_if_failed("making the activity log’s folder", create_folders(path->parent_path()));
    append_line(*path, line);
    trim_when_too_long(*path);
  } catch (...) {
    // The log is best effort: nothing reaches the caller.
  }
}

}  // namespace vellomar
