/*
 * Gives tests scratch folders, temporary environment changes, file helpers, a view of running
 * processes and one-shot driver runs. A driver run joins its input lines, passes them to
 * run_with_input and parses the output line by line into a DriverRun, which the lookup functions
 * then filter. The process checks share one parser of /proc entries. Folder and environment
 * changes are undone by destructors, so they last as long as the object that made them.
 */
#include "support/support.hpp"

#include "support/live_driver.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>
#include <unistd.h>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

namespace vellomar::test {

TempDir::TempDir() {
  std::random_device rd;
  for (;;) {
    m_path = fs::temp_directory_path() / ("vellomar-test-" + std::to_string(::getpid()) + "-" + std::to_string(rd()));
    std::error_code ec;
    // True only if this call made the folder, so an existing one is never taken over and later
    // deleted; any other outcome tries a new random name.
    if (fs::create_directory(m_path, ec)) break;
  }
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code form keeps a failed removal from throwing out of the destructor.
  fs::remove_all(m_path, ec);
}

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : m_name(std::move(name)) {
  // Copied before the change, since setenv may invalidate the pointer getenv gave. If the variable
  // was not set, m_old stays empty and the destructor unsets it. Nested scopes on one name restore
  // correctly because they end in reverse order.
  if (const char* old = std::getenv(m_name.c_str())) m_old = old;
  if (value)
    ::setenv(m_name.c_str(), value->c_str(), 1);
  else
    ::unsetenv(m_name.c_str());
}

ScopedEnv::~ScopedEnv() {
  if (m_old)
    ::setenv(m_name.c_str(), m_old->c_str(), 1);
  else
    ::unsetenv(m_name.c_str());
}

void write_file(const fs::path& path, const std::string& bytes) {
  // A bare file name has no parent folder to create.
  if (path.has_parent_path()) fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

// A file that is missing or cannot be opened gives an empty text, just as an empty file does;
// process_entry relies on this for processes that have gone.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_script(const fs::path& path, const std::string& body) {
  write_file(path, "#!/bin/sh\n" + body);
  // Replaces the mode with 0755, since write_file does not make the file executable.
  fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                            fs::perms::others_exec);
}

namespace {
// The process of this /proc entry; none when it has gone or is not a process.
std::optional<ProcessEntry> process_entry(const fs::path& entry) {
  const std::string pid = entry.filename();
  // Keeps the numbered folders and passes over entries such as "self" or "meminfo".
  if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  const std::string text = read_file(entry / "stat");  // empty when it has gone
  // A command name may itself hold spaces and parentheses, so it ends at the last ')'. "42 (a) b)
  // S 1 42" gives the name "a) b", and the fields after it start with state S, parent 1 and group
  // 42.
  auto open = text.find('('), close = text.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close + 2 >= text.size()) return std::nullopt;
  ProcessEntry out;
  out.pid = std::atoi(pid.c_str());
  out.name = text.substr(open + 1, close - open - 1);
  std::istringstream rest(text.substr(close + 2));
  rest >> out.state >> out.ppid >> out.pgrp;
  std::string skipped;  // session, tty, tpgid, flags and the four fault counts
  for (int i = 0; i < 7; ++i) rest >> skipped;
  unsigned long long user = 0, system = 0;
  rest >> user >> system;
  out.cpu_ticks = user + system;
  return out;
}
}  // namespace

std::vector<ProcessEntry> process_table() {
  std::vector<ProcessEntry> out;
  std::error_code ec;
  // If /proc cannot be opened, the table is empty instead of an exception. A process that ends
  // between the listing and the reading is left out.
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    if (auto process = process_entry(entry.path())) out.push_back(std::move(*process));
  }
  return out;
}

bool process_alive(int pid) {
  auto process = process_entry(fs::path("/proc") / std::to_string(pid));
  return process && process->alive();
}

bool group_alive(int pgid) {
  for (const ProcessEntry& process : process_table()) {
    // Zombies keep their group id until they are reaped, so a group with nothing else left counts
    // as ended.
    if (process.pgrp == pgid && process.alive()) return true;
  }
  return false;
}

bool eventually(const std::function<bool()>& check, std::chrono::milliseconds limit, std::chrono::milliseconds pause) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (check()) return true;
    std::this_thread::sleep_for(pause);
  }
  // One last check after the deadline, so a limit of zero still asks once and a change during the
  // last pause counts. With a limit of 25 ms and a pause of 10 ms, a quick check runs at about 0,
  // 10, 20 and 30 ms.
  return check();
}

void set_mtime(const fs::path& path, std::int64_t secs) {
  const timespec times[2] = {{static_cast<time_t>(secs), 0}, {static_cast<time_t>(secs), 0}};
  // A failed assertion leaves this function but not its caller, so the test goes on with the
  // failure recorded.
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  // The search resumes behind the inserted text, so replacing "a" with "aa" in "aba" gives "aabaa"
  // and ends. `from` must not be empty: it would match at every position and the loop would not
  // stop.
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

fs::path fixture(const std::string& name) { return fs::path(VELLOMAR_FIXTURES) / name; }

fs::path copy_fixture(const std::string& name, const fs::path& to) {
  // Just the parent is made here; the recursive copy creates `to` itself.
  fs::create_directories(to.parent_path());
  fs::copy(fixture(name), to, fs::copy_options::recursive);
  return to;
}

void write_guarded(const fs::path& app_data, const std::vector<std::string>& guarded) {
  Json setup = Json::object();
  setup["complete"] = true;
  setup["guarded"] = guarded;
  // Overwrites a setup.json already there, and creates the app data folder if needed.
  write_file(app_data / "setup.json", setup.dump(2));
}

const Json* DriverRun::reply(int id) const {
  for (const Json& line : lines) {
    // Asking for "ok" as well keeps another line with the same id from passing as the reply. The
    // pointer leads into `lines`, so it holds as long as the run lives and its lines are not
    // changed.
    if (line.is_object() && line.contains("id") && line["id"] == id && line.contains("ok")) return &line;
  }
  return nullptr;
}

std::vector<Json> DriverRun::shell_calls() const {
  std::vector<Json> out;
  for (const Json& line : lines) {
    if (line.is_object() && line.contains("shell")) out.push_back(line);
  }
  return out;
}

std::vector<Json> DriverRun::events() const {
  std::vector<Json> out;
  for (const Json& line : lines) {
    if (line.is_object() && line.contains("event")) out.push_back(line);
  }
  return out;
}

std::string call_line(int id, const std::string& command, const std::optional<Json>& args) {
  Json line{{"id", id}, {"command", command}};
  // Without args the key is left out altogether. The text has no newline; run_driver and
  // LiveDriver::send add it.
  if (args) line["args"] = *args;
  return dump_compact(line);
}

DriverRun run_driver(const DriverOptions& options, const std::vector<std::string>& input) {
  std::string in_text;
  for (const auto& line : input) in_text += line + "\n";
  std::vector<std::string> argv = {VELLOMAR_DRIVER_PATH, "--app-data", options.app_data.string()};
  argv.insert(argv.end(), options.extra_args.begin(), options.extra_args.end());
  ProgramRun ran = run_with_input(argv, in_text, options.env, std::nullopt, std::chrono::seconds(90));
  // A timeout is recorded as a failure, but the output gathered so far is still parsed and
  // returned.
  if (ran.timed_out) ADD_FAILURE() << "the driver did not finish";

  DriverRun run;
  run.exit_code = ran.exit_code;
  run.stderr_text = std::move(ran.stderr_text);
  std::istringstream out(ran.stdout_text);
  std::string line;
  // Unlike LiveDriver::next_line, this also takes a last line that has no newline. A line that
  // does not parse fails the test and is left out of `lines`.
  while (std::getline(out, line)) {
    auto parsed = parse_json(line);
    if (parsed)
      run.lines.push_back(*parsed);
    else
      ADD_FAILURE() << "driver printed a line that is not JSON: " << line;
  }
  return run;
}

DriverRun run_with_home(const fs::path& app_data, const fs::path& home, const std::vector<std::string>& input,
                        std::vector<std::string> extra_args, std::map<std::string, std::optional<std::string>> env) {
  DriverOptions options;
  options.app_data = app_data;
  options.extra_args = std::move(extra_args);
  options.env = std::move(env);
  // Set after the caller's changes are moved in, so these two win over the same names in `env`.
  options.env["HOME"] = home.string();
  options.env["USERPROFILE"] = std::nullopt;
  return run_driver(options, input);
}

std::vector<Json> calls_of(const DriverRun& run, const std::string& operation) {
  std::vector<Json> out;
  for (const Json& call : run.shell_calls()) {
    if (call.value("shell", "") == operation) out.push_back(call);
  }
  return out;
}

std::string reply_text(const DriverRun& run, int id) {
  const Json* r = run.reply(id);
  if (!r) return "<no reply>";
  // "ok" picks the key: a reply with ok true and value [2] gives "[2]", one with ok false gives
  // its error.
  return dump_compact((*r)[(*r)["ok"].get<bool>() ? "value" : "error"]);
}

}  // namespace vellomar::test
