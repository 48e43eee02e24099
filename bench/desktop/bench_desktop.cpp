// Memory at rest and idle CPU of the desktop program beside the floor of its stack (a bare
// GTK/WebKitGTK program with two empty web views), measured one after the other in the same run
// under Xvfb. Memory: the proportional set size (PSS, /proc/<pid>/smaps_rollup) summed over the
// program and every process it started (its web and network processes); summed RSS would count
// the shared libraries once per process. CPU: user + system time of the same processes over the
// idle window. Prints the figures and the ratio to the shared-process floor.
//
//   bench-desktop [--settle SECS] [--idle SECS]
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct ProcInfo {
  int ppid = 0;
  unsigned long long ticks = 0;  // utime + stime
};

std::map<int, ProcInfo> all_processes() {
  std::map<int, ProcInfo> out;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::string name = entry.path().filename();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto close = text.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(text.substr(close + 2));
    std::string field;
    std::vector<std::string> fields;
    while (rest >> field) fields.push_back(field);
    if (fields.size() < 13) continue;
    ProcInfo info;
    info.ppid = std::stoi(fields[1]);
    info.ticks = std::stoull(fields[11]) + std::stoull(fields[12]);
    out[std::stoi(name)] = info;
  }
  return out;
}

std::set<int> tree_of(int root) {
  auto procs = all_processes();
  std::set<int> tree{root};
  bool grew = true;
  while (grew) {
    grew = false;
    for (const auto& [pid, info] : procs) {
      if (!tree.count(pid) && tree.count(info.ppid)) grew = tree.insert(pid).second || grew;
    }
  }
  return tree;
}

unsigned long long pss_kib(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
  std::string key;
  unsigned long long value = 0;
  while (in >> key) {
    if (key == "Pss:") {
      in >> value;
      return value;
    }
    std::string skip;
    std::getline(in, skip);
  }
  return 0;
}

struct Figures {
  double pss_mib = 0;
  std::size_t processes = 0;
  double cpu_percent = 0;
};

Figures measure(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env, int settle, int idle) {
  std::fflush(stdout);
  pid_t pid = ::fork();
  if (pid == 0) {
    for (const auto& e : extra_env) ::putenv(const_cast<char*>(e.c_str()));
    std::freopen("/dev/null", "w", stdout);
    std::freopen("/dev/null", "w", stderr);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  std::this_thread::sleep_for(std::chrono::seconds(settle));
  Figures f;
  auto tree = tree_of(pid);
  f.processes = tree.size();
  unsigned long long kib = 0;
  for (int p : tree) kib += pss_kib(p);
  f.pss_mib = kib / 1024.0;

  auto ticks = [&] {
    auto procs = all_processes();
    unsigned long long sum = 0;
    for (int p : tree_of(pid)) sum += procs.count(p) ? procs[p].ticks : 0;
    return sum;
  };
  unsigned long long before = ticks();
  auto start = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(idle));
  unsigned long long after = ticks();
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  f.cpu_percent = 100.0 * (after - before) / static_cast<double>(::sysconf(_SC_CLK_TCK)) / seconds;

  ::kill(pid, SIGTERM);
  int status = 0;
  for (int i = 0; i < 100 && ::waitpid(pid, &status, WNOHANG) == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, &status, 0);
  std::this_thread::sleep_for(std::chrono::seconds(2));  // the web processes go too
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  int settle = 15, idle = 60;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--settle") == 0)
      settle = std::atoi(argv[i + 1]);
    else if (std::strcmp(argv[i], "--idle") == 0)
      idle = std::atoi(argv[i + 1]);
  }
  if (!std::getenv("DISPLAY")) {
    // Runs itself under a virtual display.
    std::string self = fs::read_symlink("/proc/self/exe");
    std::vector<std::string> args = {"xvfb-run", "-a", "-s", "-screen 0 1920x1080x24", self};
    for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
    std::vector<char*> raw;
    for (auto& a : args) raw.push_back(a.data());
    raw.push_back(nullptr);
    ::execvp("xvfb-run", raw.data());
    std::perror("xvfb-run");
    return 1;
  }

  fs::path home = fs::temp_directory_path() / ("vellomar-bench-" + std::to_string(::getpid()));
  fs::create_directories(home / "run");
  fs::permissions(home / "run", fs::perms::owner_all, fs::perm_options::replace);
  std::vector<std::string> program_env = {"HOME=" + home.string(), "XDG_RUNTIME_DIR=" + (home / "run").string(),
                                          "NO_AT_BRIDGE=1"};
  std::vector<std::string> floor_env = {"NO_AT_BRIDGE=1"};

  std::printf("settle %d s, idle window %d s, under Xvfb; one subject at a time\n", settle, idle);
  struct Row {
    const char* name;
    Figures f;
  };
  std::vector<Row> rows;
  rows.push_back({"floor, a web process per view", measure({BENCH_FLOOR, "--separate"}, floor_env, settle, idle)});
  rows.push_back({"floor, views share one web process", measure({BENCH_FLOOR, "--related"}, floor_env, settle, idle)});
  rows.push_back({"vellomar-pro at rest", measure({BENCH_PROGRAM}, program_env, settle, idle)});
  for (const Row& r : rows) {
    std::printf("%-38s PSS %7.1f MiB over %zu processes, idle CPU %5.2f %%\n", r.name, r.f.pss_mib, r.f.processes,
                r.f.cpu_percent);
  }
  std::printf("vellomar-pro / shared-process floor: %.2fx memory\n", rows[2].f.pss_mib / rows[1].f.pss_mib);
  fs::remove_all(home);
  return 0;
}
