// The service's start through the command driver, one process per case: the discovery file,
// the fallback port, the start errors and the removal at exit, and the service under the
// descriptor limit of a desktop session. These cases use port 47821 and take turns on it (see
// CMakeLists.txt).
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <regex>
#include <thread>

#include "support/http_client.hpp"
#include "support/live_driver.hpp"
#include "support/support.hpp"

namespace vellomar::test {
namespace {

constexpr std::uint16_t kPort = 47821;
constexpr std::uint64_t kNow = 1'790'000'000;

// The driver, kept running while a case talks to its service: its input stays open until
// finish(), and its output is read line by line.
class LiveDriver {
 public:
  // With `descriptors`, the driver may hold no more open files than that.
  LiveDriver(const fs::path& app_data, const std::map<std::string, std::optional<std::string>>& env,
             std::optional<rlim_t> descriptors = std::nullopt) {
    std::vector<std::string> env_items = environment_with(env);
    std::vector<std::string> args = {VELLOMAR_DRIVER_PATH, "--app-data", app_data.string(),
                                     "--service",          "--now",      std::to_string(kNow)};
    auto c_strings = [](std::vector<std::string>& items) {
      std::vector<char*> out;
      for (auto& s : items) out.push_back(s.data());
      out.push_back(nullptr);
      return out;
    };
    auto argv = c_strings(args);
    auto envp = c_strings(env_items);
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, (m_io / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) m_pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    if (m_pid > 0 && descriptors) {
      rlimit limit{*descriptors, *descriptors};
      if (::prlimit(m_pid, RLIMIT_NOFILE, &limit, nullptr) != 0) m_limit_failed = true;
    }
    ::close(in[0]);
    ::close(out[1]);
    m_in = in[1];
    m_out = out[0];
  }

  ~LiveDriver() {
    finish();
    if (m_out >= 0) ::close(m_out);
  }

  pid_t pid() const { return m_pid; }
  bool limit_failed() const { return m_limit_failed; }

  // The next line of output, parsed; null when none comes in time.
  Json next_line(std::chrono::milliseconds wait = std::chrono::seconds(30)) {
    auto deadline = std::chrono::steady_clock::now() + wait;
    std::size_t end;
    while ((end = m_buffer.find('\n')) == std::string::npos) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd p{m_out, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return nullptr;
      char chunk[4096];
      ssize_t n = ::read(m_out, chunk, sizeof chunk);
      if (n <= 0) return nullptr;
      m_buffer.append(chunk, static_cast<std::size_t>(n));
      m_all.append(chunk, static_cast<std::size_t>(n));
    }
    std::string line = m_buffer.substr(0, end);
    m_buffer.erase(0, end + 1);
    auto parsed = parse_json(line);
    return parsed ? *parsed : Json(line);
  }

  // Ends the input and waits for the driver (and its exit handling) to finish.
  int finish() {
    if (m_in >= 0) {
      ::close(m_in);
      m_in = -1;
    }
    if (m_pid > 0) {
      auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      while (::waitpid(m_pid, &m_status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
          ::kill(m_pid, SIGKILL);
          ::waitpid(m_pid, &m_status, 0);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      m_pid = -m_pid;
      char chunk[4096];
      ssize_t n;
      while ((n = ::read(m_out, chunk, sizeof chunk)) > 0) m_all.append(chunk, static_cast<std::size_t>(n));
    }
    return WIFEXITED(m_status) ? WEXITSTATUS(m_status) : -1;
  }

  // Everything the driver printed, on either stream.
  std::string all_output() const { return m_all + read_file(m_io / "err"); }

 private:
  TempDir m_io;
  pid_t m_pid = -1;
  int m_in = -1;
  int m_out = -1;
  int m_status = 0;
  bool m_limit_failed = false;
  std::string m_buffer;
  std::string m_all;
};

// A listener on 127.0.0.1 that a case holds for the length of its scope.
class HeldPort {
 public:
  explicit HeldPort(std::uint16_t port) {
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(port);
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int on = 1;
    ::setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    m_held = ::bind(m_fd, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0 && ::listen(m_fd, 4) == 0;
  }
  ~HeldPort() { ::close(m_fd); }
  bool held() const { return m_held; }

 private:
  int m_fd = -1;
  bool m_held = false;
};

bool port_is_free(std::uint16_t port) { return HeldPort(port).held(); }

std::string daemon_file(const TempDir& home) { return (home.path() / ".vellomar" / "pro" / "daemon.json").string(); }

mode_t mode_of(const fs::path& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  return st.st_mode & 07777;
}

Json read_json(const fs::path& path) {
  auto parsed = parse_json(read_file(path));
  return parsed ? *parsed : Json(nullptr);
}

std::optional<HttpAnswer> health(std::uint16_t port, const std::string& token) {
  return http_exchange(port, request_bytes("GET", "/v1/health", {{"Authorization", "Bearer " + token}}));
}

class ServiceStart : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!port_is_free(kPort)) GTEST_SKIP() << "port 47821 is held by a program outside these tests";
  }
  TempDir home;
  TempDir app_data;
};

TEST_F(ServiceStart, FirstStartWritesTheDiscoveryFileAndRemovesItAtExit) {
  LiveDriver driver(app_data.path(), {{"HOME", home.path().string()}});
  EXPECT_EQ(driver.next_line(), parse_json(R"({"service":"running","port":47821})").value());
  std::string text = read_file(daemon_file(home));
  Json file = read_json(daemon_file(home));
  ASSERT_TRUE(file.is_object()) << text;
  std::string token = file["token"].get<std::string>();
  EXPECT_EQ(token.size(), 43u);
  EXPECT_TRUE(std::regex_match(token, std::regex("[A-Za-z0-9_-]{43}")));
  EXPECT_EQ(text, "{\"pid\":" + std::to_string(driver.pid()) + ",\"port\":47821,\"startedAt\":" + std::to_string(kNow) +
                      ",\"token\":\"" + token + "\",\"version\":\"0.1.0\"}");
  EXPECT_EQ(mode_of(daemon_file(home)), 0600u);
  EXPECT_FALSE(fs::exists(home.path() / ".vellomar" / "pro" / "daemon.tmp"));

  // A hook call the way the plugin's hook program makes it.
  TempDir project;
  write_file(project / ".vellomar" / "state.json", R"({"artifacts":[{"path":"CLAUDE.md"}]})");
  write_file(app_data / "setup.json", "{\"complete\":true,\"guarded\":[\"" + project.path().string() + "\"]}");
  auto denied = http_exchange(
      kPort,
      request_bytes("POST", "/v1/hook/pre-edit",
                    {{"Content-Type", "application/json"}, {"Authorization", "Bearer " + token}},
                    "{\"cwd\":\"" + project.path().string() + "\",\"filePath\":\"CLAUDE.md\",\"sessionId\":\"s\"}"));
  ASSERT_TRUE(denied);
  EXPECT_EQ(denied->status, 200);
  EXPECT_EQ(parse_json(denied->body).value()["decision"], "deny");

  EXPECT_EQ(driver.finish(), 0);
  EXPECT_FALSE(fs::exists(daemon_file(home)));
  std::string activity = read_file(app_data / "activity.jsonl");
  EXPECT_NE(activity.find("\"edit_held\""), std::string::npos);
  EXPECT_EQ(activity.find(token), std::string::npos);
  EXPECT_EQ(driver.all_output().find(token), std::string::npos);
}

TEST_F(ServiceStart, AStaleTemporaryFileNeverWidensTheFile) {
  struct Row {
    const char* name;
    void (*plant)(const fs::path& tmp, const fs::path& elsewhere);
  };
  const std::vector<Row> rows = {
      {"wide_file",
       [](const fs::path& tmp, const fs::path&) {
         write_file(tmp, "left by a run that was stopped");
         fs::permissions(tmp, fs::perms::all);
       }},
      {"link_to_another_file",
       [](const fs::path& tmp, const fs::path& elsewhere) {
         write_file(elsewhere, "not ours");
         fs::permissions(elsewhere, fs::perms::all);
         fs::create_symlink(elsewhere, tmp);
       }},
  };
  for (const Row& row : rows) {
    TempDir case_home;
    TempDir outside;
    fs::path tmp = case_home.path() / ".vellomar" / "pro" / "daemon.tmp";
    fs::create_directories(tmp.parent_path());
    row.plant(tmp, outside / "target");
    {
      LiveDriver driver(app_data.path(), {{"HOME", case_home.path().string()}});
      EXPECT_EQ(driver.next_line()["service"], "running") << row.name;
      fs::path file = case_home.path() / ".vellomar" / "pro" / "daemon.json";
      EXPECT_EQ(mode_of(file), 0600u) << row.name;
      EXPECT_FALSE(fs::is_symlink(file)) << row.name;
      EXPECT_FALSE(fs::exists(fs::symlink_status(tmp))) << row.name;
      if (fs::exists(outside / "target")) {
        EXPECT_EQ(read_file(outside / "target"), "not ours") << row.name;
      }
      EXPECT_EQ(driver.finish(), 0);
    }
  }
}

TEST_F(ServiceStart, PortTakenGivesAnotherPortInTheFile) {
  HeldPort taken(kPort);
  ASSERT_TRUE(taken.held());
  LiveDriver driver(app_data.path(), {{"HOME", home.path().string()}});
  Json line = driver.next_line();
  ASSERT_EQ(line["service"], "running") << dump_compact(line);
  std::uint16_t port = line["port"].get<std::uint16_t>();
  EXPECT_NE(port, kPort);
  Json file = read_json(daemon_file(home));
  EXPECT_EQ(file["port"], port);
  auto answer = health(port, file["token"].get<std::string>());
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200);
  EXPECT_EQ(driver.finish(), 0);
}

TEST_F(ServiceStart, TheHomeFolderComesFromUserProfileWithoutHome) {
  LiveDriver driver(app_data.path(), {{"HOME", std::nullopt}, {"USERPROFILE", home.path().string()}});
  EXPECT_EQ(driver.next_line()["service"], "running");
  EXPECT_TRUE(fs::exists(daemon_file(home)));
  EXPECT_EQ(driver.finish(), 0);
  EXPECT_FALSE(fs::exists(daemon_file(home)));
}

TEST_F(ServiceStart, StartErrorsEndTheStartAndServeNothing) {
  TempDir plain_home;
  write_file(plain_home / ".vellomar", "a file where a folder should be");
  const std::string path = (plain_home.path() / ".vellomar" / "pro" / "daemon.json").string();
  struct Row {
    const char* name;
    std::map<std::string, std::optional<std::string>> env;
    std::regex error;
  };
  const std::vector<Row> rows = {
      {"no_home_folder", {{"HOME", std::nullopt}, {"USERPROFILE", std::nullopt}}, std::regex("no home folder")},
      {"empty_home", {{"HOME", ""}, {"USERPROFILE", std::nullopt}}, std::regex("no home folder")},
      {"plain_file_named_vellomar",
       {{"HOME", plain_home.path().string()}},
       std::regex("couldn’t write " + path + R"(: [A-Z][a-z ]+ \(os error \d+\))")},
  };
  for (const Row& row : rows) {
    LiveDriver driver(app_data.path(), row.env);
    Json line = driver.next_line();
    EXPECT_EQ(line["service"], "failed") << row.name;
    std::string error = line.value("error", "");
    EXPECT_TRUE(std::regex_match(error, row.error)) << row.name << ": " << error;
    // The listener was closed: nothing answers on the port it had.
    EXPECT_FALSE(HttpConnection(kPort).connected()) << row.name;
    EXPECT_EQ(driver.finish(), 0);
  }
}

TEST_F(ServiceStart, TheDriverWithoutTheOptionStartsNoService) {
  auto run = run_driver({app_data.path(), {}, {{"HOME", home.path().string()}}}, {call_line(1, "get_setup")});
  EXPECT_EQ(run.exit_code, 0);
  ASSERT_FALSE(run.lines.empty());
  EXPECT_FALSE(run.lines.front().contains("service"));
  EXPECT_FALSE(fs::exists(home.path() / ".vellomar"));
  EXPECT_TRUE(port_is_free(kPort));
}

TEST_F(ServiceStart, ExitLeavesAFileThatAnotherRunHasRewritten) {
  LiveDriver driver(app_data.path(), {{"HOME", home.path().string()}});
  EXPECT_EQ(driver.next_line()["service"], "running");
  const std::string other = R"({"pid":1,"port":40000,"startedAt":1,"token":"another-run","version":"0.1.0"})";
  write_file(daemon_file(home), other);
  EXPECT_EQ(driver.finish(), 0);
  EXPECT_EQ(read_file(daemon_file(home)), other);
}

TEST_F(ServiceStart, ExitOfAFailedRunLeavesTheFileOfAnother) {
  // A folder where the temporary file goes makes this run's write fail.
  fs::path pro = home.path() / ".vellomar" / "pro";
  write_file(pro / "daemon.tmp" / "keep", "x");
  LiveDriver first(app_data.path(), {{"HOME", home.path().string()}});
  Json line = first.next_line();
  EXPECT_EQ(line["service"], "failed");
  EXPECT_EQ(line.value("error", ""),
            "couldn’t write " + (pro / "daemon.json").string() + ": Is a directory (os error 21)");
  write_file(pro / "daemon.json", R"({"token":"x"})");
  EXPECT_EQ(first.finish(), 0);
  EXPECT_EQ(read_file(pro / "daemon.json"), R"({"token":"x"})");
}

// A connection that says nothing: the descriptor, or -1.
int connect_idle(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(port);
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) {
    ::close(fd);
    fd = -1;
  }
  return fd;
}

// Whichever port the service gets: it reads the port from the driver.
TEST(ServiceLimits, IdleConnectionsBeyondTheDescriptorLimitNeverShutOutHealth) {
  constexpr int kIdle = 2000;
  TempDir home;
  TempDir app_data;
  // The test holds the client end of every connection itself.
  rlimit own{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &own), 0);
  if (own.rlim_max != RLIM_INFINITY && own.rlim_max < kIdle + 200) GTEST_SKIP() << "too few descriptors here";
  rlimit raised{std::max<rlim_t>(own.rlim_cur, kIdle + 200), own.rlim_max};
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &raised), 0);

  LiveDriver driver(app_data.path(), {{"HOME", home.path().string()}}, rlim_t{1024});
  ASSERT_FALSE(driver.limit_failed());
  Json line = driver.next_line();
  ASSERT_EQ(line["service"], "running") << dump_compact(line);
  const std::uint16_t port = line["port"].get<std::uint16_t>();
  const std::string token = read_json(daemon_file(home))["token"].get<std::string>();

  std::vector<int> idle;
  std::atomic<bool> opened{false};
  std::thread opener([&] {
    for (int i = 0; i < kIdle; ++i) {
      int fd = connect_idle(port);
      if (fd >= 0) idle.push_back(fd);
    }
    opened.store(true);
  });
  // Health on fresh connections, each answered within the wait: one that the service shut out
  // would wait for a slot until the idle deadline (30 s) or be closed unanswered. The time of one
  // in milliseconds; none when it was not answered.
  auto health = [&]() -> std::optional<double> {
    auto start = std::chrono::steady_clock::now();
    HttpConnection connection(port);
    std::optional<HttpAnswer> answer;
    if (connection.send(request_bytes("GET", "/v1/health", {{"Authorization", "Bearer " + token}}))) {
      answer = connection.answer(std::chrono::seconds(10));
    }
    if (!answer || answer->status != 200) return std::nullopt;
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  };
  // While the idle ones are opened. The kernel queues connections for the service in the order
  // they come, so a call made meanwhile waits until the service has taken the idle ones before it:
  // under the sanitizers on a busy machine, over a second for the 2000 of them.
  int calls = 0;
  int unanswered = 0;
  while (!opened.load()) {
    ++calls;
    if (!health()) ++unanswered;
  }
  opener.join();
  EXPECT_EQ(idle.size(), static_cast<std::size_t>(kIdle));
  // The first call after them is answered once the queue is empty.
  ++calls;
  if (!health()) ++unanswered;
  // Then, with every idle one still open, each new connection closes the one that has waited
  // longest, and health answers at once: a service that made a new connection wait for something
  // (an accept's retry, 50 ms; a deadline's check, 125 ms here) would show.
  std::vector<double> took_ms;
  while (took_ms.size() < 300) {
    ++calls;
    if (auto took = health())
      took_ms.push_back(*took);
    else if (++unanswered > 10)
      break;
  }
  EXPECT_EQ(unanswered, 0) << "of " << calls;
  ASSERT_FALSE(took_ms.empty());
  std::sort(took_ms.begin(), took_ms.end());
  const double p99 = took_ms[(took_ms.size() * 99 + 99) / 100 - 1];
  EXPECT_LT(p99, 100.0) << took_ms.size() << " health calls, the slowest " << took_ms.back() << " ms";

  for (int fd : idle) ::close(fd);
  EXPECT_EQ(driver.finish(), 0);
  ::setrlimit(RLIMIT_NOFILE, &own);
}

}  // namespace
}  // namespace vellomar::test
