// Speed and memory of the transcript readers over a generated home: 40 guarded projects of 150
// transcripts each, 2 KiB to 20 MiB (the large ones sparse in the middle, so the set stays small
// on disk). sessions_list's scan is set against a baseline measured in the same run that opens
// the same kept files and reads the same head and tail bytes without parsing; warm cache and
// cold (every transcript dropped from the cache first). The baseline reads on one thread and does
// not list the folders, which the list must do (one stat per entry). The list is timed on one
// thread and with a blocking pool, as the command runs it. Then the dashboard and the activity
// feed on the same home. Prints figures; passes or fails nothing. --no-titles writes transcripts
// without title or prompt lines, so that every tail is walked to its start.
//
//   bench_sessions [--keep] [--warm-only] [--no-titles] [folder]
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "core/base/clock.hpp"
#include "core/dashboard/dashboard.hpp"
#include "core/feed/feed.hpp"
#include "core/sessions/sessions.hpp"

namespace {

using namespace vellomar;
using Clock = std::chrono::steady_clock;

constexpr int kProjects = 40;
constexpr int kPerProject = 150;
constexpr std::uint64_t kMinBytes = 2 * 1024;
constexpr std::uint64_t kMaxBytes = 20 * 1024 * 1024;
constexpr std::uint64_t kRegion = 64 * 1024;  // written at each end of a large file; the middle is a hole
constexpr std::uint64_t kNow = 1'800'000'000;
constexpr int kRuns = 7;

std::mt19937_64 g_random(20261215);

std::string iso_time(std::uint64_t secs) {
  time_t t = static_cast<time_t>(secs);
  tm parts{};
  gmtime_r(&t, &parts);
  char text[96];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", parts.tm_year + 1900, parts.tm_mon + 1,
                parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec, static_cast<int>(secs % 1000));
  return text;
}

std::string words(std::size_t bytes) {
  static const char* const kWords[] = {"the", "parser", "returns", "a",      "value",  "when", "tests", "run",
                                       "fix", "module", "login",   "helper", "branch", "file", "read",  "check"};
  std::string out;
  while (out.size() < bytes) {
    out += kWords[g_random() % 16];
    out += ' ';
  }
  return out;
}

// One transcript line as Claude Code writes them, 300 bytes to a few KiB.
std::string transcript_line(const std::string& project, const std::string& id, std::uint64_t time) {
  const std::string head =
      R"({"parentUuid":"5d1c7a52-1b7e-4a8e-9a55-2c3c8f1d9e01","isSidechain":false,"userType":"external","cwd":")" +
      project + R"(","sessionId":")" + id + R"(","version":"2.0.14","gitBranch":"feature/bench",)";
  const std::string tail = R"(,"uuid":"0f6e2b1c-8d3a-4f5e-b7c9-1a2b3c4d5e6f","timestamp":")" + iso_time(time) + "\"}\n";
  switch (g_random() % 10) {
    case 0:
    case 1:
      return head + R"("type":"user","message":{"role":"user","content":")" + words(80 + g_random() % 400) + "\"}" +
             tail;
    case 2:  // a tool result with terminal colours, escaped
      return head + R"("type":"user","message":{"role":"user","content":[{"type":"tool_result","content":"\u001b[32m)" +
             words(200 + g_random() % 2000) + R"(\u001b[0m"}]})" + tail;
    case 3:
    case 4:
      return head +
             R"("type":"assistant","message":{"role":"assistant","content":[{"type":"tool_use","name":"Read","input":{"file_path":"/src/)" +
             words(20) + R"("}}]})" + tail;
    default:
      return head + R"("type":"assistant","message":{"role":"assistant","content":[{"type":"text","text":")" +
             words(200 + g_random() % 3000) + "\"}]}" + tail;
  }
}

// Sessions without a title or prompt line at all: every tail is walked to its start.
bool g_no_titles = false;

// Lines until `bytes` are filled exactly: whole transcript lines, then (unless there is no room)
// the title and last-prompt lines, the last one padded with blanks; a region too small for those
// ends in a cut line.
std::string fill(std::uint64_t bytes, const std::string& project, const std::string& id, std::uint64_t time,
                 bool titled) {
  std::string out;
  std::string ending;
  if (!g_no_titles) {
    if (titled) ending = R"({"type":"ai-title","aiTitle":"Benchmark session )" + id + "\"}\n";
    ending += R"({"type":"last-prompt","lastPrompt":")" + words(60) + "\"}\n";
  }
  for (;;) {
    std::string line = transcript_line(project, id, time++);
    if (out.size() + line.size() + ending.size() > bytes) {
      if (out.size() + ending.size() > bytes || ending.empty()) out += line;  // cut below
      break;
    }
    out += line;
  }
  if (!ending.empty() && out.size() + ending.size() <= bytes) {
    out += ending;
    out.insert(out.size() - 1, bytes - out.size(), ' ');
  }
  out.resize(bytes);
  return out;
}

struct Generated {
  std::vector<std::string> guarded;
  std::vector<fs::path> files;
  std::uint64_t apparent = 0;
};

void write_transcript(const fs::path& path, std::uint64_t size, const std::string& project, const std::string& id,
                      std::uint64_t mtime) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) std::exit(1);
  const bool titled = g_random() % 10 < 7;
  if (size <= 2 * kRegion) {
    std::string all = fill(size, project, id, mtime - 3600, titled);
    if (::write(fd, all.data(), all.size()) != static_cast<ssize_t>(all.size())) std::exit(1);
  } else {
    std::string head = fill(kRegion, project, id, mtime - 3600, false);
    std::string tail = "\n" + fill(kRegion - 1, project, id, mtime - 60, titled);
    if (::pwrite(fd, head.data(), head.size(), 0) != static_cast<ssize_t>(head.size())) std::exit(1);
    if (::ftruncate(fd, static_cast<off_t>(size)) != 0) std::exit(1);
    if (::pwrite(fd, tail.data(), tail.size(), static_cast<off_t>(size - kRegion)) != static_cast<ssize_t>(tail.size()))
      std::exit(1);
  }
  ::close(fd);
  timespec times[2] = {{static_cast<time_t>(mtime), 0}, {static_cast<time_t>(mtime), 0}};
  ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

Generated generate(const fs::path& home) {
  Generated out;
  std::uniform_real_distribution<double> log_size(std::log(double(kMinBytes)), std::log(double(kMaxBytes)));
  for (int p = 0; p < kProjects; ++p) {
    std::string project = "/bench/work/project-" + std::to_string(p);
    out.guarded.push_back(project);
    fs::path folder = home / ".claude/projects" / transcript_folder_name(project);
    fs::create_directories(folder);
    for (int t = 0; t < kPerProject; ++t) {
      std::string id = "session-" + std::to_string(p) + "-" + std::to_string(t);
      auto size = static_cast<std::uint64_t>(std::exp(log_size(g_random)));
      std::uint64_t age = t < 2 ? g_random() % 100 : g_random() % (28 * 86400);  // two live sessions a project
      fs::path path = folder / (id + ".jsonl");
      write_transcript(path, size, project, id, kNow - age);
      out.files.push_back(path);
      out.apparent += size;
    }
  }
  return out;
}

std::uint64_t disk_bytes(const std::vector<fs::path>& files) {
  std::uint64_t total = 0;
  for (const auto& f : files) {
    struct stat st {};
    if (::stat(f.c_str(), &st) == 0) total += static_cast<std::uint64_t>(st.st_blocks) * 512;
  }
  return total;
}

void drop_from_cache(const std::vector<fs::path>& files) {
  for (const auto& f : files) {
    int fd = ::open(f.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    ::fdatasync(fd);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
  }
}

// The baseline: the same kept files, opened and read at the same head and tail, not parsed.
std::size_t read_like_the_list(const std::vector<fs::path>& kept) {
  static std::string buffer(kTranscriptHeadBytes, '\0');
  std::size_t total = 0;
  for (const auto& f : kept) {
    int fd = ::open(f.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st {};
    ::fstat(fd, &st);
    ssize_t n = ::pread(fd, buffer.data(), kTranscriptHeadBytes, 0);
    if (n > 0) total += static_cast<std::size_t>(n);
    if (static_cast<std::uint64_t>(st.st_size) > kSessionListTailBytes) {
      n = ::pread(fd, buffer.data(), kSessionListTailBytes, st.st_size - static_cast<off_t>(kSessionListTailBytes));
      if (n > 0) total += static_cast<std::size_t>(n);
    }
    ::close(fd);
  }
  return total;
}

double median_ms(const std::function<void()>& work, const std::function<void()>& before) {
  std::vector<double> times;
  for (int i = 0; i < kRuns; ++i) {
    before();
    auto start = Clock::now();
    work();
    times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

// The median times of works measured in turn, one run of each per round, so that a change in the
// machine's load falls on all of them alike.
std::vector<double> medians_in_turn(const std::vector<std::function<void()>>& works,
                                    const std::function<void()>& before) {
  std::vector<std::vector<double>> times(works.size());
  for (int i = 0; i < kRuns; ++i) {
    for (std::size_t w = 0; w < works.size(); ++w) {
      before();
      auto start = Clock::now();
      works[w]();
      times[w].push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
  }
  std::vector<double> out;
  for (auto& t : times) {
    std::sort(t.begin(), t.end());
    out.push_back(t[t.size() / 2]);
  }
  return out;
}

long max_rss_kib() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

std::vector<fs::path> kept_files(const std::vector<std::string>& guarded, std::uint32_t days) {
  const std::uint64_t cutoff = kNow - std::uint64_t{days} * 86400;
  std::vector<fs::path> kept;
  for (const auto& project : guarded) {
    for (const auto& t : list_transcripts(*transcript_folder(project))) {
      if (t.modified >= cutoff) kept.push_back(t.path);
    }
  }
  return kept;
}

// sessions_list's scan on one thread, and as the command runs it: with the run time's blocking
// pool (8 threads) lending it a few more. The baseline reads on one thread.
void compare(const char* label, const Generated& set, std::uint32_t days, bool cold, asio::thread_pool& pool) {
  auto kept = kept_files(set.guarded, days);
  auto before = [&] {
    if (cold) drop_from_cache(set.files);
  };
  std::size_t sessions = 0;
  auto times =
      medians_in_turn({[&] { read_like_the_list(kept); }, [&] { sessions = list_sessions(set.guarded, days).size(); },
                       [&] { sessions = list_sessions(set.guarded, days, &pool).size(); }},
                      before);
  const double base = times[0], alone = times[1], pooled = times[2];
  std::printf(
      "%-26s days %2u: %5zu kept  baseline %7.1f ms  sessions_list one thread %7.1f ms (ratio %.2f), with the "
      "pool %7.1f ms (ratio %.2f)  (%zu replied)\n",
      label, days, kept.size(), base, alone, alone / base, pooled, pooled / base, sessions);
}

}  // namespace

int main(int argc, char** argv) {
  bool keep = false, warm_only = false;
  fs::path root;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--keep")
      keep = true;
    else if (arg == "--warm-only")
      warm_only = true;
    else if (arg == "--no-titles")
      g_no_titles = true;
    else
      root = arg;
  }
  if (root.empty()) {
    char name[] = "/tmp/vellomar-bench-sessions-XXXXXX";
    if (!::mkdtemp(name)) return 1;
    root = name;
  }
  fs::path home = root / "home";
  ::setenv("HOME", home.c_str(), 1);
  ::setenv("PATH", (root / "bin").c_str(), 1);
  testing_seams::set_fixed_clock(kNow);

  auto started = Clock::now();
  Generated set = generate(home);
  std::printf("generated %zu transcripts in %.1f s: %.1f GiB apparent, %.1f MiB on disk\n", set.files.size(),
              std::chrono::duration<double>(Clock::now() - started).count(), set.apparent / 1073741824.0,
              disk_bytes(set.files) / 1048576.0);

  double listing = median_ms(
      [&] {
        for (const auto& project : set.guarded) list_transcripts(*transcript_folder(project));
      },
      [] {});
  std::printf("listing alone (every folder read, every entry's time): %.1f ms\n", listing);

  const long rss_start = max_rss_kib();
  asio::thread_pool pool(Runtime::kDefaultBlockingThreads);
  for (std::uint32_t days : {30u, 7u}) compare("warm", set, days, false, pool);
  const long rss_after_list = max_rss_kib();
  if (!warm_only) {
    for (std::uint32_t days : {30u, 7u}) compare("cold (POSIX_FADV_DONTNEED)", set, days, true, pool);
  }

  auto kept = kept_files(set.guarded, 7);
  auto none = [] {};
  auto times =
      medians_in_turn({[&] { read_like_the_list(kept); }, [&] { build_dashboard(set.guarded, false, ""); },
                       [&] { list_activity({}, set.guarded, 7); }, [&] { list_activity({}, set.guarded, 90); }},
                      none);
  const double base = times[0], dashboard = times[1], feed7 = times[2], feed90 = times[3];
  std::printf(
      "warm  dashboard %8.1f ms (ratio %.2f)  activity_list 7 days %8.1f ms (ratio %.2f)  90 days %8.1f ms "
      "(ratio %.2f), against the 7-day baseline %.1f ms\n",
      dashboard, dashboard / base, feed7, feed7 / base, feed90, feed90 / base, base);

  // Memory against transcript size: 150 transcripts of 2 KiB, then 150 of 20 MiB.
  std::vector<std::string> small = {"/bench/memory/small"}, large = {"/bench/memory/large"};
  for (int t = 0; t < kPerProject; ++t) {
    auto at = [&](const std::string& p) { return home / ".claude/projects" / transcript_folder_name(p); };
    fs::create_directories(at(small[0]));
    fs::create_directories(at(large[0]));
    write_transcript(at(small[0]) / ("s" + std::to_string(t) + ".jsonl"), kMinBytes, small[0], "s", kNow - 1000);
    write_transcript(at(large[0]) / ("l" + std::to_string(t) + ".jsonl"), kMaxBytes, large[0], "l", kNow - 1000);
  }
  list_sessions(small, 30);
  const long rss_small = max_rss_kib();
  list_sessions(large, 30);
  const long rss_large = max_rss_kib();
  std::printf(
      "peak RSS: %ld KiB at start, %ld KiB after the lists, %ld KiB after 150 x 2 KiB, %ld KiB after 150 x "
      "20 MiB\n",
      rss_start, rss_after_list, rss_small, rss_large);

  if (!keep)
    fs::remove_all(root);
  else
    std::printf("kept %s\n", root.c_str());
  return 0;
}
