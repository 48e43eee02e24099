// bench_service: wrk on loopback against the hook service's /v1/health and /v1/hook/pre-edit (a
// guarded project with a 200-artifact state file), and against a minimal Beast responder that
// returns the same health bytes on as many threads, as the baseline of the same run. Prints
// requests per second, p99 latency, the servers' own CPU time per request (this process's time;
// wrk is a child and not counted), which holds up better than the rates on a busy machine, and
// the ratios. Not part of the tests.
//
//   bench_service [seconds=5] [connections=64]
#include <sched.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <regex>
#include <sstream>
#include <thread>

#include "core/base/json.hpp"
#include "core/service/service.hpp"
#include "shell/fake/fake_shell.hpp"

// Hosts the measured service and the baseline responder in one process and loads them one at a
// time with wrk as a child process. main pins the CPUs, writes the project's state, starts both
// servers, then calls run_wrk three times and compares the Figures it parses from wrk's text. CPU
// cost is the growth of this process's own usage during a run, so the runs must not overlap. The
// pinning has to come before the server threads exist, and the servers stop before their folders
// are removed.
extern char** environ;

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::ip::tcp;
namespace fs = std::filesystem;

const std::string kHealthBytes = R"({"ok":true,"paused":false,"version":"0.1.0"})";

// The baseline: keep-alive, a fresh parser per request, one fixed reply; no routing, no checks.
asio::awaitable<void> baseline_connection(tcp::socket socket) {
  beast::tcp_stream stream(std::move(socket));
  // Outlives the single request because a read may take in bytes of the next one, which the
  // following pass must still find.
  beast::flat_buffer buffer;
  boost::system::error_code ec;
  for (;;) {
    http::request<http::string_body> req;
    co_await http::async_read(stream, buffer, req, asio::redirect_error(asio::use_awaitable, ec));
    // A client that closes the connection also ends up here, as an error code instead of an
    // exception.
    if (ec) break;
    http::response<http::string_body> res(http::status::ok, req.version());
    res.set(http::field::content_type, "application/json");
    res.body() = kHealthBytes;
    res.keep_alive(req.keep_alive());
    // Sets Content-Length from the body, so it must follow the body assignment. Without it the
    // client could not tell where a reply ends on a connection that stays open.
    res.prepare_payload();
    co_await http::async_write(stream, res, asio::redirect_error(asio::use_awaitable, ec));
    if (ec || !req.keep_alive()) break;
  }
}

// Two threads run the io_context, so each socket is created on a strand of its own and its
// connection's steps never run at the same time. The listener and the context are held by
// reference and must outlive this coroutine.
asio::awaitable<void> baseline_accept(tcp::acceptor& listener, asio::io_context& io) {
  for (;;) {
    auto strand = asio::make_strand(io);
    tcp::socket socket(strand);
    boost::system::error_code ec;
    co_await listener.async_accept(socket, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return;
    // Taken before the call because the order in which arguments are evaluated is not fixed, and
    // another argument moves the socket.
    auto executor = socket.get_executor();
    asio::co_spawn(executor, baseline_connection(std::move(socket)), asio::detached);
  }
}

// A figure stays 0 when its line is not found in wrk's output.
struct Figures {
  double rps = 0;
  double p99_ms = 0;
  double cpu_us_per_request = 0;
};

// User plus system time in microseconds, summed over the threads of this process: 2 s and 500000
// us give 2500000.
double own_cpu_us() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  auto us = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_usec); };
  return us(usage.ru_utime) + us(usage.ru_stime);
}

// Brings wrk's changing units to milliseconds: 850us becomes 0.85, 1.2s becomes 1200, and ms
// passes through.
double to_ms(const std::string& number, const std::string& unit) {
  double v = std::stod(number);
  if (unit == "us") return v / 1000;
  if (unit == "s") return v * 1000;
  return v;
}

// Runs wrk (pinned away from the service's cores when there are enough) and reads its figures.
Figures run_wrk(const std::vector<std::string>& wrk_args, const std::vector<int>& cpus) {
  std::vector<std::string> args;
  // A child inherits the CPU mask that main narrowed to the servers' cores, so taskset has to move
  // wrk off them. Cores 2 and 3 give the list "2,3".
  if (!cpus.empty()) {
    std::string list;
    for (int c : cpus) list += (list.empty() ? "" : ",") + std::to_string(c);
    args = {"/usr/bin/taskset", "-c", list};
  }
  args.push_back("wrk");
  args.insert(args.end(), wrk_args.begin(), wrk_args.end());
  // Points into the strings of args, which must not grow or change from here until the spawn.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  char out_name[] = "/tmp/bench-service-XXXXXX";
  int out = ::mkstemp(out_name);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Output goes to a file, so nothing has to drain a pipe while waitpid blocks.
  posix_spawn_file_actions_adddup2(&actions, out, 1);
  pid_t pid = -1;
  const double cpu_before = own_cpu_us();
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
    std::fprintf(stderr, "bench_service: cannot start wrk (install the wrk package)\n");
    std::exit(1);
  }
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // Taken before the parsing below, so that the regex work is not charged to the servers.
  const double cpu_spent = own_cpu_us() - cpu_before;
  ::close(out);
  // Opened anew by name to read from the start, since the descriptor shares its offset with the
  // child that wrote through it.
  std::ifstream in(out_name);
  std::stringstream text;
  text << in.rdbuf();
  ::unlink(out_name);
  Figures f;
  std::smatch m;
  std::string s = text.str();
  if (std::regex_search(s, m, std::regex(R"(Requests/sec:\s+([0-9.]+))"))) f.rps = std::stod(m[1]);
  // This line appears in wrk's output because of --latency; "99%  2.35ms" gives 2.35.
  if (std::regex_search(s, m, std::regex(R"(99%\s+([0-9.]+)(us|ms|s))"))) f.p99_ms = to_ms(m[1], m[2]);
  // With 4000000 us spent over 200000 requests the cost is 20 us each; the check avoids dividing
  // by zero.
  if (std::regex_search(s, m, std::regex(R"(([0-9]+) requests in)")) && std::stod(m[1]) > 0) {
    f.cpu_us_per_request = cpu_spent / std::stod(m[1]);
  }
  if (f.rps == 0) std::fprintf(stderr, "bench_service: wrk said:\n%s\n", s.c_str());
  return f;
}

fs::path temp_folder(const char* name) {
  std::random_device rd;
  fs::path p = fs::temp_directory_path() / (std::string("vellomar-bench-") + name + "-" + std::to_string(rd()));
  fs::create_directories(p);
  return p;
}

void write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

}  // namespace

int main(int argc, char** argv) {
  int seconds = argc > 1 ? std::atoi(argv[1]) : 5;
  int connections = argc > 2 ? std::atoi(argv[2]) : 64;

  // The servers get two cores, wrk two others, when the machine has them.
  std::vector<int> server_cpus, wrk_cpus;
  // hardware_concurrency may return 0 when the count is unknown. Both lists then stay empty, wrk
  // runs without taskset and the table says "all cores".
  if (std::thread::hardware_concurrency() >= 4) {
    server_cpus = {0, 1};
    wrk_cpus = {2, 3};
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int c : server_cpus) CPU_SET(c, &set);
    // Applies to the calling thread, and threads started later inherit it, so this must precede
    // the Runtime and the baseline threads.
    sched_setaffinity(0, sizeof set, &set);
  }

  fs::path home = temp_folder("home"), app_data = temp_folder("data"), project = temp_folder("project");
  ::setenv("HOME", home.c_str(), 1);
  vellomar::Json artifacts = vellomar::Json::array();
  for (int i = 0; i < 200; ++i) {
    vellomar::Json a = vellomar::Json::object();
    a["path"] = ".cursor/rules/rule-" + std::to_string(i) + ".mdc";
    a["rule"] = "rule-" + std::to_string(i);
    // A made-up hash of one repeated letter: i = 27 gives 64 times 'b'.
    a["hash"] = std::string(64, 'a' + i % 26);
    artifacts.push_back(a);
  }
  vellomar::Json state = vellomar::Json::object();
  state["version"] = 1;
  state["artifacts"] = artifacts;
  write(project / ".vellomar" / "state.json", vellomar::dump_pretty(state));
  write(app_data / "setup.json", "{\"complete\":true,\"guarded\":[\"" + project.string() + "\"]}");

  vellomar::shell::FakeShell shell({app_data, app_data, app_data});
  vellomar::Runtime runtime;  // two workers, as in the program
  vellomar::App app{shell, runtime};
  vellomar::testing_seams::set_service_first_port(0);
  vellomar::launch_service(app);
  // The start is polled for: the loop ends with a running service, or leaves main when a start
  // error is reported.
  while (!vellomar::running_service()) {
    if (auto error = vellomar::service_start_error()) {
      std::fprintf(stderr, "bench_service: the service did not start: %s\n", error->c_str());
      return 1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  auto service = vellomar::running_service();
  std::string port = std::to_string(service->port);
  std::string auth = "Authorization: Bearer " + service->token;

  asio::io_context baseline_io;
  // Port 0 lets the system pick a free port, read back on the next line. The acceptor already
  // listens here, so early connections wait in its queue.
  tcp::acceptor listener(baseline_io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  std::string baseline_port = std::to_string(listener.local_endpoint().port());
  // Queued before the threads start, because run returns at once when the context has no work.
  asio::co_spawn(baseline_io, baseline_accept(listener, baseline_io), asio::detached);
  std::vector<std::thread> baseline_threads;
  for (int i = 0; i < 2; ++i) baseline_threads.emplace_back([&] { baseline_io.run(); });

  fs::path script = home / "pre-edit.lua";
  vellomar::Json body = vellomar::Json::object();
  body["cwd"] = project.string();
  body["sessionId"] = "bench";
  body["filePath"] = "src/not-generated.ts";  // not listed: every artifact is compared
  // The body is wrapped twice: JSON text first, then a quoted literal inside the Lua script.
  write(script, "wrk.method = \"POST\"\nwrk.headers[\"Content-Type\"] = \"application/json\"\nwrk.body = " +
                    vellomar::quoted_literal(vellomar::dump_compact(body)) + "\n");

  std::vector<std::string> common = {"-t2", "-c" + std::to_string(connections), "-d" + std::to_string(seconds) + "s",
                                     "--latency"};
  // Copies the shared options and appends the run's own, so the URL comes last.
  auto with = [&](std::vector<std::string> more) {
    std::vector<std::string> out = common;
    out.insert(out.end(), more.begin(), more.end());
    return out;
  };
  Figures base = run_wrk(with({"http://127.0.0.1:" + baseline_port + "/v1/health"}), wrk_cpus);
  Figures health = run_wrk(with({"-H", auth, "http://127.0.0.1:" + port + "/v1/health"}), wrk_cpus);
  Figures pre_edit =
      run_wrk(with({"-H", auth, "-s", script.string(), "http://127.0.0.1:" + port + "/v1/hook/pre-edit"}), wrk_cpus);

  std::printf("wrk -t2 -c%d -d%ds, servers on %s\n", connections, seconds,
              server_cpus.empty() ? "all cores" : "2 cores");
  std::printf("%-28s %12s %10s %8s %12s\n", "", "requests/s", "p99 ms", "ratio", "CPU us/req");
  std::printf("%-28s %12.0f %10.2f %8s %12.1f\n", "baseline responder (health)", base.rps, base.p99_ms, "1.00",
              base.cpu_us_per_request);
  // The ratio is service rate over baseline rate: 80000 against 100000 prints 0.80, which just
  // meets the goal. A baseline of 0 prints 0.00 instead of dividing.
  std::printf("%-28s %12.0f %10.2f %8.2f %12.1f\n", "service /v1/health", health.rps, health.p99_ms,
              base.rps > 0 ? health.rps / base.rps : 0.0, health.cpu_us_per_request);
  std::printf("%-28s %12.0f %10.2f %8.2f %12.1f\n", "service /v1/hook/pre-edit", pre_edit.rps, pre_edit.p99_ms,
              base.rps > 0 ? pre_edit.rps / base.rps : 0.0, pre_edit.cpu_us_per_request);
  std::printf("goals: health ratio >= 0.80 (%s), pre-edit p99 < 5 ms (%s)\n",
              base.rps > 0 && health.rps / base.rps >= 0.8 ? "met" : "not met",
              pre_edit.p99_ms < 5 ? "met" : "not met");

  // Stopping makes run return in both threads, which must be joined before the context and the
  // listener go out of scope.
  baseline_io.stop();
  for (auto& t : baseline_threads) t.join();
  runtime.shutdown();
  std::error_code ec;
  // The error code form does not throw, so a folder that cannot be removed does not change the
  // exit status.
  for (const auto& p : {home, app_data, project}) fs::remove_all(p, ec);
  return 0;
}
