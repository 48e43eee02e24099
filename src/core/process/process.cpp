#include "core/process/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <thread>

#include "core/base/descriptor.hpp"
#include "core/base/home.hpp"
#include "core/base/result.hpp"
#include "core/base/text.hpp"

extern char** environ;

namespace vellomar {

namespace {

constexpr auto kPollInterval = std::chrono::milliseconds(50);
std::atomic<long> g_output_grace_ms{1000};

// Set once when the program quits: no child starts from then on, and each running one is asked
// to end (its process group gets SIGTERM) and killed after kStopGrace.
std::atomic<bool> g_stopping{false};
constexpr auto kStopGrace = std::chrono::seconds(1);

constexpr const char* kHomeBinFolders[] = {".local/bin", ".claude/local", ".npm-global/bin", ".bun/bin", ".volta/bin"};

bool names_regular_file(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool is_executable_file(const fs::path& path) { return names_regular_file(path) && ::access(path.c_str(), X_OK) == 0; }

// Where the program is started from: a name without a slash is looked up in the child's own
// search list, as the system's exec would do with that PATH.
tl::expected<fs::path, int> resolve_program(const std::string& program, const std::vector<std::string>& search) {
  if (program.find('/') != std::string::npos) return fs::path(program);
  if (program.empty()) return tl::unexpected(ENOENT);
  for (const std::string& folder : search) {
    fs::path candidate = (folder.empty() ? fs::path(".") : fs::path(folder)) / program;
    if (is_executable_file(candidate)) return candidate;
  }
  return tl::unexpected(ENOENT);
}

// Whether the "NAME=value" entry names the same variable as one of `set`.
bool named_in(std::string_view item, const std::vector<std::string>& set) {
  std::string_view name = item.substr(0, item.find('=') + 1);
  for (const std::string& entry : set) {
    if (std::string_view(entry).substr(0, entry.find('=') + 1) == name) return true;
  }
  return false;
}

std::vector<std::string> child_environment(const std::string& path_value, const std::vector<std::string>& extra) {
  std::vector<std::string> env;
  for (char** entry = environ; entry && *entry; ++entry) {
    std::string_view item(*entry);
    if (item.starts_with("PATH=") || item.starts_with("NO_COLOR=") || item.starts_with("FORCE_COLOR=")) continue;
    if (named_in(item, extra)) continue;
    env.emplace_back(item);
  }
  env.push_back("PATH=" + path_value);
  env.push_back("NO_COLOR=1");
  env.push_back("FORCE_COLOR=0");
  env.insert(env.end(), extra.begin(), extra.end());
  return env;
}

std::vector<char*> c_strings(std::vector<std::string>& items) {
  std::vector<char*> out;
  out.reserve(items.size() + 1);
  for (auto& item : items) out.push_back(item.data());
  out.push_back(nullptr);
  return out;
}

struct Pipe {
  UniqueFd read_end;
  UniqueFd write_end;
};

// A stream cut at its limit may end inside a character: that character was not all read.
void drop_partial_character(std::string& bytes) {
  std::size_t lead = bytes.size();
  for (int back = 0; back < 4 && lead > 0; ++back) {
    auto c = static_cast<unsigned char>(bytes[--lead]);
    if (is_utf8_continuation(static_cast<char>(c))) continue;
    std::size_t length = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : 4;
    if (bytes.size() - lead < length) bytes.resize(lead);
    return;
  }
}

// One output stream of the child, read as it comes, up to kMaxStreamBytes.
struct Stream {
  UniqueFd fd;
  std::string bytes;
  bool failed = false;
  bool cut = false;  // bytes past the limit came and were dropped

  bool open() const { return fd.valid(); }
  void close() { fd.reset(); }
  // Reads what is there; closes at the end of the stream or on a read error.
  void drain() {
    char buffer[65536];
    for (;;) {
      ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
      if (n > 0) {
        keep(buffer, static_cast<std::size_t>(n));
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
      if (n < 0) failed = true;
      close();
      return;
    }
  }
  void keep(const char* data, std::size_t n) {
    if (cut) return;
    if (n > kMaxStreamBytes - bytes.size()) {
      bytes.append(data, kMaxStreamBytes - bytes.size());
      drop_partial_character(bytes);
      cut = true;
      return;
    }
    bytes.append(data, n);
  }
  std::string text() const {
    // A stream that failed part-way keeps what was read before, when that is UTF-8.
    return is_valid_utf8(bytes) ? bytes : std::string();
  }
};

// Waits up to `wait` for data on the open streams, or for the child to end when `child` is a
// process descriptor (-1: none), and reads what arrives.
void pump(Stream& out, Stream& err, int child, std::chrono::milliseconds wait) {
  pollfd fds[3];
  Stream* streams[3] = {nullptr, nullptr, nullptr};
  nfds_t count = 0;
  for (Stream* s : {&out, &err}) {
    if (!s->open()) continue;
    fds[count] = pollfd{s->fd.get(), POLLIN, 0};
    streams[count++] = s;
  }
  if (child >= 0) fds[count++] = pollfd{child, POLLIN, 0};
  if (count == 0) {
    std::this_thread::sleep_for(wait);
    return;
  }
  int ready = ::poll(fds, count, static_cast<int>(wait.count()));
  if (ready <= 0) return;
  for (nfds_t i = 0; i < count; ++i) {
    if (fds[i].revents && streams[i]) streams[i]->drain();
  }
}

// After the child has ended, output may still come from what it left behind; keep reading
// until both streams end or the grace runs out, then let go of them.
void finish_reading(Stream& out, Stream& err) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(g_output_grace_ms.load());
  while ((out.open() || err.open()) && std::chrono::steady_clock::now() < until) pump(out, err, -1, kPollInterval);
  out.close();
  err.close();
}

std::string timed_out_text(const std::string& program, const std::vector<std::string>& args,
                           std::chrono::seconds timeout) {
  return "`" + display_path(program) + " " + join(args, " ") + "` timed out after " + std::to_string(timeout.count()) +
         "s and was stopped";
}

std::string stopped_text(const std::string& program, const std::vector<std::string>& args) {
  return "`" + display_path(program) + " " + join(args, " ") + "` was stopped as Vellomar Pro quit";
}

// Whether the child has ended, without reaping it: while it is not reaped its process group
// keeps its number, so a signal to the group cannot reach another.
bool has_ended(pid_t pid) {
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) < 0) {
    if (errno != EINTR) return true;  // nothing left to wait for: the caller's waitpid says why
  }
  return info.si_pid == pid;
}

}  // namespace

void stop_children() { g_stopping.store(true); }

std::vector<std::string> program_search_path() {
  std::vector<std::string> folders;
  if (const char* path = std::getenv("PATH")) {
    std::string_view rest(path);
    for (;;) {
      std::size_t colon = rest.find(':');
      folders.emplace_back(rest.substr(0, colon));
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  if (auto home = home_folder()) {
    fs::path base(*home);
    for (const char* sub : kHomeBinFolders) folders.push_back((base / sub).string());
    std::error_code ec;
    fs::directory_iterator versions(base / ".nvm/versions/node", ec);
    if (!ec) {
      for (auto it = versions; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        folders.push_back((it->path() / "bin").string());
      }
    }
  }
  folders.emplace_back("/opt/homebrew/bin");
  folders.emplace_back("/usr/local/bin");
  return folders;
}

std::optional<fs::path> find_in_dirs(const std::vector<std::string>& folders, const std::vector<std::string>& names) {
  for (const std::string& folder : folders) {
    for (const std::string& name : names) {
      fs::path candidate = fs::path(folder) / name;
      if (names_regular_file(candidate)) return candidate;
    }
  }
  return std::nullopt;
}

std::optional<fs::path> which(const std::string& name) { return find_in_dirs(program_search_path(), {name}); }

Result<ChildRun> run_child(const std::string& program, const std::vector<std::string>& args,
                           const RunOptions& options) {
  std::vector<std::string> search = program_search_path();
  for (const std::string& folder : search) {
    if (folder.find(':') != std::string::npos)
      return tl::unexpected(std::string("path segment contains separator `:`"));
  }
  std::string path_value = join(search, ":");

  auto couldnt_start = [&](int err) {
    return tl::unexpected("couldn’t start " + display_path(program) + ": " + os_error_text(err));
  };
  auto resolved = resolve_program(program, search);
  if (!resolved) return couldnt_start(resolved.error());
  if (g_stopping.load()) return tl::unexpected(stopped_text(program, args));

  Pipe out_pipe, err_pipe;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return couldnt_start(errno);
  out_pipe.read_end.reset(fds[0]);
  out_pipe.write_end.reset(fds[1]);
  if (::pipe2(fds, O_CLOEXEC) != 0) return couldnt_start(errno);
  err_pipe.read_end.reset(fds[0]);
  err_pipe.write_end.reset(fds[1]);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe.write_end.get(), 1);
  posix_spawn_file_actions_adddup2(&actions, err_pipe.write_end.get(), 2);
  if (options.working_folder) posix_spawn_file_actions_addchdir_np(&actions, options.working_folder->c_str());

  // The child leads a process group of its own, so that a time-out stops whatever it started
  // too; it starts with no blocked signals and default dispositions.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<std::string> argv_items;
  argv_items.push_back(program);
  argv_items.insert(argv_items.end(), args.begin(), args.end());
  std::vector<std::string> env_items = child_environment(path_value, options.environment);
  auto argv = c_strings(argv_items);
  auto envp = c_strings(env_items);

  pid_t pid = -1;
  int spawned = ::posix_spawn(&pid, resolved->c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (spawned != 0) return couldnt_start(spawned);

  out_pipe.write_end.reset();
  err_pipe.write_end.reset();

  Stream out, err;
  out.fd = std::move(out_pipe.read_end);
  err.fd = std::move(err_pipe.read_end);
  for (Stream* s : {&out, &err}) ::fcntl(s->fd.get(), F_SETFL, ::fcntl(s->fd.get(), F_GETFL) | O_NONBLOCK);

  // A descriptor that becomes readable when the child ends, so that its end is seen at once
  // rather than at the next 50 ms check; without one the checks alone see it.
  UniqueFd child(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  const auto deadline = std::chrono::steady_clock::now() + options.timeout;
  int status = 0;
  bool timed_out = false;
  std::optional<std::chrono::steady_clock::time_point> kill_at;  // set when a quit stops it
  for (;;) {
    if (kill_at && has_ended(pid)) ::kill(-pid, SIGKILL);  // what it left behind in its group
    pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (done < 0 && errno != EINTR) {
      return tl::unexpected(os_error_text(errno));
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(-pid, SIGKILL);
      ::kill(pid, SIGKILL);
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      timed_out = true;
      break;
    }
    if (!kill_at && g_stopping.load()) {
      ::kill(-pid, SIGTERM);
      kill_at = std::chrono::steady_clock::now() + kStopGrace;
    } else if (kill_at && std::chrono::steady_clock::now() >= *kill_at) {
      ::kill(-pid, SIGKILL);
      ::kill(pid, SIGKILL);
    }
    pump(out, err, child.get(), kPollInterval);
  }
  child.reset();

  finish_reading(out, err);
  if (kill_at) return tl::unexpected(stopped_text(program, args));
  ChildRun result;
  result.stdout_text = out.text();
  result.stderr_text = err.text();
  if (!timed_out && WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  result.timed_out = timed_out;
  result.output_cut = out.cut || err.cut;
  return result;
}

Result<ProgramOutput> run_program(const std::string& program, const std::vector<std::string>& args,
                                  const RunOptions& options) {
  auto run = run_child(program, args, options);
  VELLOMAR_TRY(run);
  if (run->timed_out) return tl::unexpected(timed_out_text(program, args, options.timeout));
  return ProgramOutput{std::move(run->stdout_text), std::move(run->stderr_text), run->exit_code == 0, run->output_cut};
}

std::string error_tail(const ProgramOutput& output) {
  const std::string& chosen = is_blank(output.stderr_text) ? output.stdout_text : output.stderr_text;
  std::vector<std::string> kept;
  for (std::string_view line : split_lines(chosen)) {
    if (!is_blank(line)) kept.emplace_back(line);
  }
  if (kept.size() > 3) kept.erase(kept.begin(), kept.end() - 3);
  return join(kept, "\n");
}

namespace testing_seams {
void set_output_grace(std::chrono::milliseconds grace) { g_output_grace_ms.store(grace.count()); }
void allow_children() { g_stopping.store(false); }
}  // namespace testing_seams

}  // namespace vellomar
