#include "support/support.hpp"

#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <random>
#include <signal.h>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace vellomar::test {

TempDir::TempDir() {
  std::random_device rd;
  for (;;) {
    m_path = fs::temp_directory_path() / ("vellomar-test-" + std::to_string(::getpid()) + "-" + std::to_string(rd()));
    std::error_code ec;
    if (fs::create_directory(m_path, ec)) break;
  }
}

TempDir::~TempDir() {
  std::error_code ec;
  fs::remove_all(m_path, ec);
}

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : m_name(std::move(name)) {
  if (const char* old = std::getenv(m_name.c_str())) m_old = old;
  if (value) ::setenv(m_name.c_str(), value->c_str(), 1);
  else ::unsetenv(m_name.c_str());
}

ScopedEnv::~ScopedEnv() {
  if (m_old) ::setenv(m_name.c_str(), m_old->c_str(), 1);
  else ::unsetenv(m_name.c_str());
}

void write_file(const fs::path& path, const std::string& bytes) {
  if (path.has_parent_path()) fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_script(const fs::path& path, const std::string& body) {
  write_file(path, "#!/bin/sh\n" + body);
  fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec);
}

fs::path fixture(const std::string& name) { return fs::path(VELLOMAR_FIXTURES) / name; }

const Json* DriverRun::reply(int id) const {
  for (const Json& line : lines) {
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
  if (args) line["args"] = *args;
  return dump_compact(line);
}

DriverRun run_driver(const DriverOptions& options, const std::vector<std::string>& input) {
  TempDir io;
  std::string in_text;
  for (const auto& line : input) in_text += line + "\n";
  write_file(io / "in", in_text);

  std::vector<std::string> argv_items = {VELLOMAR_DRIVER_PATH, "--app-data", options.app_data.string()};
  argv_items.insert(argv_items.end(), options.extra_args.begin(), options.extra_args.end());

  std::map<std::string, std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string item(*e);
    auto eq = item.find('=');
    if (eq != std::string::npos) env[item.substr(0, eq)] = item.substr(eq + 1);
  }
  for (const auto& [name, value] : options.env) {
    if (value) env[name] = *value;
    else env.erase(name);
  }
  std::vector<std::string> env_items;
  for (const auto& [name, value] : env) env_items.push_back(name + "=" + value);

  auto c_strings = [](std::vector<std::string>& items) {
    std::vector<char*> out;
    for (auto& s : items) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
  };
  auto argv = c_strings(argv_items);
  auto envp = c_strings(env_items);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, (io / "in").c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, (io / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, (io / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = -1;
  int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  DriverRun run;
  if (spawned != 0) {
    ADD_FAILURE() << "cannot start the driver: " << spawned;
    return run;
  }
  int status = 0;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      ADD_FAILURE() << "the driver did not finish";
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.stderr_text = read_file(io / "err");
  std::istringstream out(read_file(io / "out"));
  std::string line;
  while (std::getline(out, line)) {
    auto parsed = parse_json(line);
    if (parsed) run.lines.push_back(*parsed);
    else ADD_FAILURE() << "driver printed a line that is not JSON: " << line;
  }
  return run;
}

}  // namespace vellomar::test
