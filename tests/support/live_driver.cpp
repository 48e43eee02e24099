/*
 * Starts other programs with posix_spawnp and collects what they print, in two ways. A one-shot
 * run passes input and output through files in a temporary folder and returns once the child has
 * been waited for. LiveDriver instead holds pipes to a child that keeps running. Its call and
 * finish both read through next_line, so they share one buffer, and lines they do not return go to
 * `seen`. Ending a child has a fixed order: close its input, drain its output, then reap it.
 */
#include "support/live_driver.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <thread>

extern char** environ;

namespace vellomar::test {
namespace {

// The pointers lead into the strings of `items`, so that vector must stay alive and unchanged
// until the spawn has been made. The closing null is how argv and envp mark their end.
std::vector<char*> c_strings(std::vector<std::string>& items) {
  std::vector<char*> out;
  for (auto& s : items) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// Waits for the child until the deadline; kills it (and its group) past it.
int wait_child(pid_t pid, std::chrono::steady_clock::time_point deadline, bool& timed_out) {
  int status = 0;
  for (;;) {
    pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) break;
    // A result of 0 means the child still runs; that and an interrupted call go on to the deadline
    // check. Another error, such as no such child, gives -1 at once.
    if (r < 0 && errno != EINTR) return -1;
    if (std::chrono::steady_clock::now() > deadline) {
      // The kill by negative id reaches the whole group when the child leads one, as in
      // run_with_input; the second reaches a child that shares the test's group. The blocking wait
      // after them reaps the child so that no zombie stays.
      timed_out = true;
      ::kill(-pid, SIGKILL);
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

std::vector<std::string> environment_with(const Env& changes) {
  std::map<std::string, std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string item(*e);
    auto eq = item.find('=');
    // Split at the first '=', so "A=b=c" gives the name A and the value "b=c".
    if (eq != std::string::npos) env[item.substr(0, eq)] = item.substr(eq + 1);
  }
  for (const auto& [name, value] : changes) {
    if (value)
      env[name] = *value;
    else
      env.erase(name);
  }
  std::vector<std::string> out;
  for (const auto& [name, value] : env) out.push_back(name + "=" + value);
  return out;
}

ProgramRun run_with_input(const std::vector<std::string>& argv_in, const std::string& input, const Env& env,
                          const std::optional<fs::path>& cwd, std::chrono::seconds limit) {
  TempDir io;
  write_file(io / "in", input);
  // Copies, because c_strings needs strings it may hand out as writable pointers.
  std::vector<std::string> argv_items = argv_in;
  std::vector<std::string> env_items = environment_with(env);
  auto argv = c_strings(argv_items);
  auto envp = c_strings(env_items);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Files rather than pipes let the child print any amount while the parent just waits. They are
  // opened before the change of folder, so their paths resolve against the test's own working
  // folder.
  posix_spawn_file_actions_addopen(&actions, 0, (io / "in").c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, (io / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, (io / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (cwd) posix_spawn_file_actions_addchdir_np(&actions, cwd->c_str());
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  // Group 0 means a new group whose id is the child's pid, which is what wait_child's group kill
  // counts on.
  posix_spawnattr_setpgroup(&attr, 0);
  pid_t pid = -1;
  auto started = std::chrono::steady_clock::now();
  int spawned = posix_spawnp(&pid, argv[0], &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  ProgramRun run;
  // posix_spawnp returns its error number. After a failed start the caller gets the defaults: exit
  // code -1, not timed out, empty texts.
  if (spawned != 0) {
    ADD_FAILURE() << "cannot start " << argv_in[0] << ": " << spawned;
    return run;
  }
  run.exit_code = wait_child(pid, started + limit, run.timed_out);
  run.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
  // Read after the wait, when the child has written all it will; what it wrote before a timeout is
  // kept too.
  run.stdout_text = read_file(io / "out");
  run.stderr_text = read_file(io / "err");
  return run;
}

namespace {
std::vector<std::string> driver_argv(const fs::path& app_data, const std::vector<std::string>& extra_args) {
  std::vector<std::string> argv = {VELLOMAR_DRIVER_PATH, "--app-data", app_data.string()};
  argv.insert(argv.end(), extra_args.begin(), extra_args.end());
  return argv;
}
}  // namespace

LiveDriver::LiveDriver(const fs::path& app_data, const std::vector<std::string>& extra_args, const Env& env)
    : LiveDriver(driver_argv(app_data, extra_args), env, std::nullopt) {}

LiveDriver::LiveDriver(std::vector<std::string> argv_items, const Env& env,
                       const std::optional<fs::path>& stderr_file) {
  int in_pipe[2];
  int out_pipe[2];
  // Close-on-exec drops the original pipe ends in the child, while the copies made by dup2 stay
  // open. Otherwise the child would hold the write end of its own input and never see it end.
  if (::pipe2(in_pipe, O_CLOEXEC) != 0 || ::pipe2(out_pipe, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "no pipes";
    return;
  }
  std::vector<std::string> env_items = environment_with(env);
  auto argv = c_strings(argv_items);
  auto envp = c_strings(env_items);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, stderr_file ? stderr_file->c_str() : "/dev/null",
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  int spawned = posix_spawnp(&m_pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  // The parent also gives up the child's two ends: while it held the output's write end, next_line
  // could never see the end of the output.
  posix_spawn_file_actions_destroy(&actions);
  ::close(in_pipe[0]);
  ::close(out_pipe[1]);
  m_in = in_pipe[1];
  m_out = out_pipe[0];
  if (spawned != 0) {
    ADD_FAILURE() << "cannot start the driver: " << spawned;
    // The pid is unspecified after a failed spawn, and the destructor and finish take a positive
    // one for a running child.
    m_pid = -1;
  }
}

LiveDriver::~LiveDriver() {
  // Skipped when the test has called finish itself. The output pipe is closed afterwards because
  // finish still reads from it.
  if (m_pid > 0) finish();
  if (m_out >= 0) ::close(m_out);
}

std::optional<Json> LiveDriver::next_line(std::chrono::milliseconds wait) {
  auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    // One read may bring several lines: "a\nb\nc" yields a and b in turn, and c waits for its
    // newline. Buffered lines are given even when the wait is already over.
    auto newline = m_buffer.find('\n');
    if (newline != std::string::npos) {
      std::string line = m_buffer.substr(0, newline);
      m_buffer.erase(0, newline + 1);
      auto parsed = parse_json(line);
      if (!parsed) {
        ADD_FAILURE() << "driver printed a line that is not JSON: " << line;
        continue;
      }
      return *parsed;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || m_out < 0) return std::nullopt;
    pollfd p{m_out, POLLIN, 0};
    // A timeout or an interrupted poll goes round again, where the time left is worked out anew.
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char buf[65536];
    ssize_t n = ::read(m_out, buf, sizeof buf);
    // At the end of the output, a last line without its newline stays in the buffer and is not
    // returned.
    if (n <= 0) return std::nullopt;
    m_buffer.append(buf, static_cast<std::size_t>(n));
  }
}

bool LiveDriver::send(const std::string& line) {
  std::string text = line + "\n";
  // A partial write counts as failure and is not resumed. After finish the descriptor is -1, so
  // the write fails.
  return ::write(m_in, text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

std::optional<Json> LiveDriver::call(int id, const std::string& command, const std::optional<Json>& args) {
  if (!send(call_line(id, command, args))) return std::nullopt;
  while (auto next = next_line()) {
    // A reply needs both the id and an "ok" key. The default wait applies to each line anew, not
    // to the call as a whole.
    if (next->contains("id") && (*next)["id"] == id && next->contains("ok")) return next;
    seen.push_back(*next);
  }
  return std::nullopt;
}

int LiveDriver::finish() {
  if (m_in >= 0) {
    ::close(m_in);
    m_in = -1;
  }
  // A second call, or one after a failed start, ends here. Draining comes before the wait because
  // a child blocked on a full output pipe could not exit.
  if (m_pid <= 0) return -1;
  while (auto next = next_line(std::chrono::seconds(20))) seen.push_back(*next);
  bool timed_out = false;
  int code = wait_child(m_pid, std::chrono::steady_clock::now() + std::chrono::seconds(20), timed_out);
  m_pid = -1;
  return code;
}

void LiveDriver::set_now(std::uint64_t secs) {
  // The call that follows takes its ids from 1,000,000 upwards, apart from the small ids a test
  // would use.
  send(dump_compact(Json{{"now", secs}}));
  // The driver reads its input on its own time: a reply to a later line shows the clock is set
  // before the test goes on to talk to the service.
  (void)call(m_sync_id++, "get_setup");
}

}  // namespace vellomar::test
