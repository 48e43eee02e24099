// Memory at rest and idle CPU of the desktop program beside the floor of its stack (a bare
// GTK/WebKitGTK program with two empty web views), measured one subject after the other in the
// same run under Xvfb, in the states where users leave the program:
//
//   welcome-field-first   a first start: "/welcome", where the page focuses the e-mail field,
//                         then the main window takes the keyboard focus (the user comes to it)
//   welcome-window-first  the main window holds the keyboard focus, and 12 s later, past the
//                         desktop's blink time-out, the page focuses the e-mail field (a slow
//                         start, a sign-out, a focus the page moves itself)
//   signed-in  a stored session and a complete setup guarding one project with a live Claude
//              Code session: the overview "/" in the main window
//   hidden     the same home with both windows hidden: the panel opened once and closed again
//              from the status-bar item (when `trayer` can hold the item), the main window closed
//              to the status bar (a close request, as its close button sends)
//
// Memory: the proportional set size (PSS, /proc/<pid>/smaps_rollup) summed over the subject and
// every process it started (its web and network processes); summed RSS would count the shared
// libraries once per process. Per process it is split into anonymous, file-backed and shared
// memory. CPU: the processes' own user + system time over the idle window (children that ended
// in it included), so that other work on the machine matters little; the load average is printed
// beside it.
//
// The welcome states set the two focuses through the program's test build (vellomar-pro-probe, the
// same program with a line reader on standard input that runs a script in a page and prints what
// the page reports), check that both took, and say so beside the figures. The floor shows a
// focused field in a window of the main window's size, the keyboard focus on it.
//
//   bench-desktop [--settle SECS] [--idle SECS] [--state STATE]... [--program PATH]...
//
// `--program` measures another build of the program (a build of an older version, say) with the
// same fixtures; given more than once, each build in turn, beside the one floor of the run. The
// welcome states take the test build of the same build tree (tests/e2e/desktop/vellomar-pro-probe).
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// ---- processes ----

struct ProcInfo {
  int ppid = 0;
  unsigned long long own_ticks = 0;       // utime + stime
  unsigned long long children_ticks = 0;  // cutime + cstime: children that ended and were reaped
};

std::optional<ProcInfo> proc_info(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto close = text.rfind(')');
  if (close == std::string::npos || close + 2 > text.size()) return std::nullopt;
  std::istringstream rest(text.substr(close + 2));
  std::string field;
  std::vector<std::string> fields;
  while (rest >> field) fields.push_back(field);
  if (fields.size() < 15) return std::nullopt;
  ProcInfo info;
  info.ppid = std::stoi(fields[1]);
  info.own_ticks = std::stoull(fields[11]) + std::stoull(fields[12]);
  info.children_ticks = std::stoull(fields[13]) + std::stoull(fields[14]);
  return info;
}

std::map<int, ProcInfo> all_processes() {
  std::map<int, ProcInfo> out;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::string name = entry.path().filename();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    if (auto info = proc_info(std::stoi(name))) out[std::stoi(name)] = *info;
  }
  return out;
}

std::set<int> tree_of(int root, const std::map<int, ProcInfo>& procs) {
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

std::string comm_of(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(in, name);
  return name;
}

struct Memory {
  double pss = 0, anon = 0, file = 0, shmem = 0;  // MiB
};

Memory memory_of(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
  Memory m;
  std::string line;
  while (std::getline(in, line)) {  // "Pss:   1234 kB"; the first line names the mapping
    std::istringstream fields(line);
    std::string key;
    unsigned long long kib = 0;
    if (!(fields >> key >> kib)) continue;
    double mib = kib / 1024.0;
    if (key == "Pss:") m.pss = mib;
    if (key == "Pss_Anon:") m.anon = mib;
    if (key == "Pss_File:") m.file = mib;
    if (key == "Pss_Shmem:") m.shmem = mib;
  }
  return m;
}

std::string load_average() {
  std::ifstream in("/proc/loadavg");
  std::string a, b, c;
  in >> a >> b >> c;
  return a + " " + b + " " + c;
}

// ---- children ----

struct Spawned {
  pid_t pid = -1;
  int in = -1, out = -1;  // the test build's lines, when asked for
  std::string read;       // what came from `out` and is not a whole line yet
};

Spawned spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env, bool lines = false) {
  std::fflush(stdout);
  int in[2] = {-1, -1}, out[2] = {-1, -1};
  if (lines && (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0)) return {};
  pid_t pid = ::fork();
  if (pid == 0) {
    ::unsetenv("WAYLAND_DISPLAY");  // the subjects draw on the virtual X display
    for (const auto& e : env) {
      auto eq = e.find('=');
      ::setenv(e.substr(0, eq).c_str(), e.substr(eq + 1).c_str(), 1);
    }
    std::freopen("/dev/null", "r", stdin);
    std::freopen("/dev/null", "w", stdout);
    std::freopen("/dev/null", "w", stderr);
    if (lines) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
    }
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  if (!lines) return {pid, -1, -1, {}};
  ::close(in[0]);
  ::close(out[1]);
  return {pid, in[1], out[0], {}};
}

// Runs `body` in the main window's page until it reports (the page may still be loading, or not
// yet show what `body` waits for: it returns early then), and gives the report.
std::optional<nlohmann::json> ask_page(Spawned& child, const std::string& step, const std::string& body,
                                       std::chrono::seconds wait) {
  std::string& buffer = child.read;
  const std::string script =
      "(async () => { if (!window.vellomarShell || document.readyState !== 'complete') "
      "return; const r = {step: '" +
      step + "'}; " + body + "; await vellomarShell.invoke('e2e_report', r); })();";
  const std::string line = nlohmann::json{{"eval", "main"}, {"script", script}}.dump() + "\n";
  auto deadline = std::chrono::steady_clock::now() + wait;
  while (std::chrono::steady_clock::now() < deadline) {
    if (::write(child.in, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return std::nullopt;
    auto until = std::chrono::steady_clock::now() + 1s;
    while (std::chrono::steady_clock::now() < until) {
      for (auto end = buffer.find('\n'); end != std::string::npos; end = buffer.find('\n')) {
        auto parsed = nlohmann::json::parse(buffer.substr(0, end), nullptr, false);
        buffer.erase(0, end + 1);
        if (parsed.is_object() && parsed.contains("report") && parsed["report"].is_object() &&
            parsed["report"].value("step", "") == step) {
          return parsed["report"];
        }
      }
      pollfd p{child.out, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      char chunk[4096];
      ssize_t n = ::read(child.out, chunk, sizeof chunk);
      if (n <= 0) return std::nullopt;
      buffer.append(chunk, static_cast<std::size_t>(n));
    }
  }
  return std::nullopt;
}

void stop(Spawned& child) {
  if (child.in >= 0) ::close(child.in);
  if (child.out >= 0) ::close(child.out);
  child.in = child.out = -1;
  if (child.pid <= 0) return;
  ::kill(child.pid, SIGTERM);
  int status = 0;
  for (int i = 0; i < 100 && ::waitpid(child.pid, &status, WNOHANG) == 0; ++i) std::this_thread::sleep_for(100ms);
  ::kill(child.pid, SIGKILL);
  ::waitpid(child.pid, &status, 0);
  child.pid = -1;
}

std::optional<std::string> on_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    fs::path candidate = fs::path(dir) / name;
    if (!dir.empty() && ::access(candidate.c_str(), X_OK) == 0) return candidate.string();
  }
  return std::nullopt;
}

// ---- the program's windows, as the desktop would act on them ----

class Desktop {
 public:
  // Windows come and go while they are walked (the program's own, its tooltips, the tray's), so a
  // request about one that is gone fails; Xlib's default handler would end the bench for it.
  Desktop() : m_display(XOpenDisplay(nullptr)) {
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  }
  ~Desktop() {
    if (m_display) XCloseDisplay(m_display);
  }
  Desktop(const Desktop&) = delete;
  Desktop& operator=(const Desktop&) = delete;
  explicit operator bool() const { return m_display != nullptr; }

  // The windows of `pid` (by _NET_WM_PID) whose WM_WINDOW_ROLE is `role`; "" for none.
  std::vector<Window> windows(pid_t pid, const std::string& role) {
    std::vector<Window> found;
    walk(DefaultRootWindow(m_display), [&](Window w) {
      if (pid_of(w) == pid && text_property(w, "WM_WINDOW_ROLE") == role) found.push_back(w);
    });
    return found;
  }

  // The status-bar item: the program's small window embedded in the tray.
  std::optional<Window> tray_item(pid_t pid) {
    std::optional<Window> item;
    walk(DefaultRootWindow(m_display), [&](Window w) {
      XWindowAttributes a{};
      if (pid_of(w) == pid && XGetWindowAttributes(m_display, w, &a) && a.map_state == IsViewable && a.width < 100 &&
          a.height < 100) {
        item = w;
      }
    });
    return item;
  }

  bool mapped(Window w) {
    XWindowAttributes a{};
    return XGetWindowAttributes(m_display, w, &a) && a.map_state == IsViewable;
  }

  // What the window's close button sends: a WM_DELETE_WINDOW request.
  void request_close(Window w) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = w;
    event.xclient.message_type = XInternAtom(m_display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(m_display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(m_display, w, False, NoEventMask, &event);
    XFlush(m_display);
  }

  // The keyboard focus, as a window manager gives it to the window clicked last; without one the
  // virtual display gives it to whatever lies under the pointer, so the pointer goes there too.
  void focus(Window w) {
    point_at(w);
    XSetInputFocus(m_display, w, RevertToPointerRoot, CurrentTime);
    XFlush(m_display);
  }

  // Nothing of the program's holds the keyboard focus: the pointer goes to the screen's far corner,
  // where no window of the program lies, and the focus to whatever is under it.
  void unfocus() {
    Screen* screen = DefaultScreenOfDisplay(m_display);
    XTestFakeMotionEvent(m_display, -1, WidthOfScreen(screen) - 1, HeightOfScreen(screen) - 1, CurrentTime);
    XSetInputFocus(m_display, PointerRoot, RevertToPointerRoot, CurrentTime);
    XFlush(m_display);
  }

  // Whether the keyboard focus is on the window (or a window inside it).
  bool has_focus(Window w) {
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(m_display, &focus, &revert);
    while (focus && focus != PointerRoot && focus != DefaultRootWindow(m_display)) {
      if (focus == w) return true;
      Window root = 0, parent = 0, *children = nullptr;
      unsigned int count = 0;
      if (!XQueryTree(m_display, focus, &root, &parent, &children, &count)) return false;
      if (children) XFree(children);
      focus = parent;
    }
    return false;
  }

  // A left click in the middle of the window.
  void click(Window w) {
    point_at(w);
    XTestFakeButtonEvent(m_display, 1, True, CurrentTime);
    XTestFakeButtonEvent(m_display, 1, False, 50);
    XFlush(m_display);
  }

 private:
  void point_at(Window w) {
    XWindowAttributes a{};
    if (!XGetWindowAttributes(m_display, w, &a)) return;
    int x = 0, y = 0;
    Window child = 0;
    XTranslateCoordinates(m_display, w, DefaultRootWindow(m_display), a.width / 2, a.height / 2, &x, &y, &child);
    XTestFakeMotionEvent(m_display, -1, x, y, CurrentTime);
  }

  void walk(Window w, const std::function<void(Window)>& visit) {
    visit(w);
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(m_display, w, &root, &parent, &children, &count)) return;
    std::vector<Window> list(children, children + count);
    if (children) XFree(children);
    for (Window c : list) walk(c, visit);
  }

  long pid_of(Window w) {
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    long pid = -1;
    if (XGetWindowProperty(m_display, w, XInternAtom(m_display, "_NET_WM_PID", False), 0, 1, False, XA_CARDINAL, &type,
                           &format, &items, &after, &data) == Success &&
        data && items == 1 && format == 32) {
      pid = *reinterpret_cast<long*>(data);
    }
    if (data) XFree(data);
    return pid;
  }

  std::string text_property(Window w, const char* name) {
    XTextProperty prop{};
    std::string out;
    if (XGetTextProperty(m_display, w, &prop, XInternAtom(m_display, name, False)) && prop.value) {
      out.assign(reinterpret_cast<char*>(prop.value), prop.nitems);
      XFree(prop.value);
    }
    return out;
  }

  Display* m_display;
};

bool eventually(const std::function<bool()>& check, std::chrono::milliseconds wait) {
  auto deadline = std::chrono::steady_clock::now() + wait;
  while (std::chrono::steady_clock::now() < deadline) {
    if (check()) return true;
    std::this_thread::sleep_for(200ms);
  }
  return check();
}

// ---- homes ----

void write_text(const fs::path& path, const std::string& text, fs::perms mode = fs::perms(0644)) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << text;
  fs::permissions(path, mode, fs::perm_options::replace);
}

std::string iso_utc(std::time_t t) {
  char text[32];
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S.000Z", &tm);
  return text;
}

// What Claude Code names a project's transcript folder: every character but [0-9A-Za-z] made "-".
std::string transcript_folder_name(const std::string& path) {
  std::string name = path;
  for (char& c : name) {
    bool keep = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    if (!keep) c = '-';
  }
  return name;
}

// A signed-in user's home: the session file, a complete setup guarding one Git project with a
// .vellomar folder, and a Claude Code transcript of that project written just now, so that its
// session counts as live for the next two minutes.
void make_signed_in_home(const fs::path& home) {
  fs::path data = home / ".local" / "share" / "dev.vellomar.pro";
  fs::path project = home / "code" / "harbor";
  fs::create_directories(project / ".git");
  fs::create_directories(project / ".vellomar");
  std::time_t now = std::time(nullptr);
  write_text(data / "session", "bench-session-token\n", fs::perms(0600));
  write_text(data / "setup.json",
             "{\"complete\":true,\"method\":\"email\",\"account\":\"bench@example.com\",\"guarded\":[\"" +
                 project.string() + "\"],\"openAtLogin\":false,\"completedAt\":\"" + iso_utc(now - 86400) + "\"}\n");
  std::string started = iso_utc(now - 600), replied = iso_utc(now - 540), asked = iso_utc(now - 60);
  write_text(home / ".claude" / "projects" / transcript_folder_name(project.string()) /
                 "0b6f7a52-1c9e-4d3a-9f41-6d2a8e5b7c10.jsonl",
             "{\"type\":\"user\",\"message\":{\"role\":\"user\",\"content\":\"Add a retry to the upload client\"},"
             "\"timestamp\":\"" +
                 started +
                 "\",\"gitBranch\":\"main\"}\n"
                 "{\"type\":\"assistant\",\"message\":{\"role\":\"assistant\",\"content\":[{\"type\":\"text\","
                 "\"text\":\"I'll read the client first.\"},{\"type\":\"tool_use\",\"name\":\"Read\",\"input\":{}}]},"
                 "\"timestamp\":\"" +
                 replied +
                 "\",\"gitBranch\":\"main\"}\n"
                 "{\"type\":\"ai-title\",\"aiTitle\":\"Retry for the upload client\"}\n"
                 "{\"type\":\"user\",\"message\":{\"role\":\"user\",\"content\":\"Keep the backoff under a "
                 "minute\"},\"timestamp\":\"" +
                 asked + "\",\"gitBranch\":\"main\"}\n");
}

// ---- one subject ----

struct ProcFigures {
  std::string name;
  Memory memory;
  double cpu_percent = 0;
};

struct Figures {
  std::vector<ProcFigures> processes;
  double pss_mib = 0;
  double cpu_percent = 0;
  std::string note;
};

struct Subject {
  std::string name;
  std::vector<std::string> argv;
  std::string state;  // "" for the floor
};

constexpr const char* kStates[] = {"welcome-field-first", "welcome-window-first", "signed-in", "hidden"};

bool is_welcome(const std::string& state) { return state.starts_with("welcome"); }

std::string describe(const std::string& state) {
  if (state == "welcome-field-first") return "vellomar-pro, \"/welcome\", the field focused, then the window";
  if (state == "welcome-window-first") return "vellomar-pro, \"/welcome\", the window focused, 12 s later the field";
  if (state == "signed-in") return "vellomar-pro, \"/\" signed in, a guarded project, a live session";
  return "vellomar-pro, both windows hidden";
}

// Whether the page shows "/welcome" with its e-mail field focused.
constexpr const char* kFocusedField =
    "const f = document.querySelector('input[type=email]'); r.field = location.hash === '#/welcome' && !!f && "
    "document.activeElement === f";

class Bench {
 public:
  Bench(int settle, int idle) : m_settle(settle), m_idle(idle) {
    m_root = fs::temp_directory_path() / ("vellomar-bench-" + std::to_string(::getpid()));
    // A bound port that never listens: the program's web requests (the account service at
    // launch) go to it as their proxy and are refused at once, so nothing leaves the machine and
    // the launch takes its "account service unreachable" way.
    m_closed = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ::bind(m_closed, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::getsockname(m_closed, reinterpret_cast<sockaddr*>(&addr), &len);
    m_proxy = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
    m_tray = on_path("trayer");
  }
  ~Bench() {
    ::close(m_closed);
    fs::remove_all(m_root);
  }
  Bench(const Bench&) = delete;
  Bench& operator=(const Bench&) = delete;

  bool has_tray() const { return m_tray.has_value(); }

  Figures measure(const Subject& subject) {
    fs::path home = m_root / ("home-" + std::to_string(++m_runs));
    fs::create_directories(home / "run");
    fs::permissions(home / "run", fs::perms::owner_all, fs::perm_options::replace);
    if (subject.state == "signed-in" || subject.state == "hidden") make_signed_in_home(home);
    std::vector<std::string> env = {"HOME=" + home.string(),
                                    "XDG_RUNTIME_DIR=" + (home / "run").string(),
                                    "XDG_DATA_HOME=" + (home / ".local" / "share").string(),
                                    "XDG_CONFIG_HOME=" + (home / ".config").string(),
                                    "XDG_CACHE_HOME=" + (home / ".cache").string(),
                                    "GDK_BACKEND=x11",
                                    "NO_AT_BRIDGE=1",
                                    "all_proxy=" + m_proxy,
                                    "https_proxy=" + m_proxy,
                                    "http_proxy=" + m_proxy,
                                    "no_proxy="};
    Figures f;
    Spawned tray;
    if (!subject.state.empty() && m_tray) {
      tray = spawn(
          {*m_tray, "--edge", "top", "--align", "right", "--widthtype", "pixel", "--width", "120", "--height", "28"},
          env);
      std::this_thread::sleep_for(1s);
    }
    Spawned child = spawn(subject.argv, env, is_welcome(subject.state));
    auto started = std::chrono::steady_clock::now();
    if (subject.state == "welcome-field-first") {
      f.note = field_then_window(child);
    } else if (subject.state == "welcome-window-first") {
      f.note = window_then_field(child);
    } else {
      f.note = focus_main(child.pid);
    }
    if (subject.state == "hidden") {
      // The launch goes on to the overview within a few seconds; the windows are closed then.
      std::this_thread::sleep_until(started + std::chrono::seconds(m_settle * 2 / 3));
      f.note += hide_windows(child.pid);
    }
    std::this_thread::sleep_until(started + std::chrono::seconds(m_settle));

    auto procs = all_processes();
    std::set<int> tree = tree_of(child.pid, procs);
    std::map<int, unsigned long long> before;
    for (int p : tree) before[p] = procs[p].own_ticks + procs[p].children_ticks;
    auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(m_idle));
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    double hz = static_cast<double>(::sysconf(_SC_CLK_TCK));
    for (int p : tree) {
      auto now = proc_info(p);
      if (!now) continue;
      ProcFigures pf;
      pf.name = comm_of(p);
      pf.memory = memory_of(p);
      pf.cpu_percent = 100.0 * static_cast<double>(now->own_ticks + now->children_ticks - before[p]) / hz / seconds;
      f.pss_mib += pf.memory.pss;
      f.cpu_percent += pf.cpu_percent;
      f.processes.push_back(pf);
    }
    stop(child);
    stop(tray);
    std::this_thread::sleep_for(2s);  // the web processes go too
    return f;
  }

 private:
  // The main window has the keyboard focus, as it has for a user who has just used it: so the
  // page's focused field shows its caret.
  std::string focus_main(pid_t pid) {
    Desktop desktop;
    if (!desktop) return "no X display to act on; ";
    std::vector<Window> main;
    eventually([&] { return !(main = desktop.windows(pid, "main")).empty() && desktop.mapped(main.front()); }, 10s);
    if (main.empty()) return "the main window did not show; ";
    desktop.focus(main.front());
    return "";
  }

  // "/welcome" with the e-mail field focused by the page while no window of the program has the
  // keyboard focus; then the main window takes it.
  std::string field_then_window(Spawned& child) {
    Desktop desktop;
    if (!desktop) return "no X display to act on; ";
    desktop.unfocus();
    if (!ask_page(child, "field", kFocusedField + std::string("; if (!r.field) return"), 60s)) {
      return "the page did not focus the e-mail field; ";
    }
    std::vector<Window> main = desktop.windows(child.pid, "main");
    if (main.empty()) return "the main window did not show; ";
    desktop.focus(main.front());
    return focuses_took(child, desktop, main.front());
  }

  // The main window takes the keyboard focus as soon as it shows; the page's own focus of the
  // e-mail field is taken away, and 12 s after the window's the page focuses the field.
  std::string window_then_field(Spawned& child) {
    Desktop desktop;
    if (!desktop) return "no X display to act on; ";
    desktop.unfocus();
    std::vector<Window> main;
    eventually([&] { return !(main = desktop.windows(child.pid, "main")).empty() && desktop.mapped(main.front()); },
               30s);
    if (main.empty()) return "the main window did not show; ";
    desktop.focus(main.front());
    auto focused = std::chrono::steady_clock::now();
    if (!ask_page(child, "field", kFocusedField + std::string("; if (!r.field) return; document.activeElement.blur()"),
                  60s)) {
      return "the page did not focus the e-mail field; ";
    }
    std::this_thread::sleep_until(focused + 12s);
    ask_page(child, "refocus", "document.querySelector('input[type=email]').focus()", 20s);
    return focuses_took(child, desktop, main.front());
  }

  // Whether the main window holds the keyboard focus and its page's e-mail field the page's.
  std::string focuses_took(Spawned& child, Desktop& desktop, Window main) {
    std::string note;
    if (!eventually([&] { return desktop.has_focus(main); }, 10s)) note += "the main window has no keyboard focus; ";
    auto field = ask_page(child, "took", std::string(kFocusedField) + "; r.page = document.hasFocus()", 20s);
    if (!field || !(*field)["field"].get<bool>() || !(*field)["page"].get<bool>()) {
      note += "the e-mail field has no focus in a focused page; ";
    } else {
      note += "both focuses took; ";
    }
    return note;
  }

  // The panel opened and closed again from the status-bar item, then the main window closed.
  std::string hide_windows(pid_t pid) {
    Desktop desktop;
    if (!desktop) return "no X display to act on; ";
    std::string note;
    if (auto item = m_tray ? desktop.tray_item(pid) : std::nullopt) {
      desktop.click(*item);
      bool shown = eventually(
          [&] {
            for (Window w : desktop.windows(pid, "menubar"))
              if (desktop.mapped(w)) return true;
            return false;
          },
          5s);
      std::this_thread::sleep_for(1s);
      desktop.click(*item);
      if (!shown) note = "the panel did not open from the status-bar item; ";
    } else {
      note = "no status-bar item to click (trayer not found): the panel was never opened; ";
    }
    auto main = desktop.windows(pid, "main");
    for (Window w : main) desktop.request_close(w);
    bool hidden = eventually(
        [&] {
          for (const char* role : {"main", "menubar"})
            for (Window w : desktop.windows(pid, role))
              if (desktop.mapped(w)) return false;
          return true;
        },
        5s);
    if (main.empty() || !hidden) note += "a window of the program is still shown; ";
    return note;
  }

  int m_settle, m_idle;
  fs::path m_root;
  int m_closed = -1;
  std::string m_proxy;
  std::optional<std::string> m_tray;
  int m_runs = 0;
};

}  // namespace

int main(int argc, char** argv) {
  int settle = 30, idle = 60;
  std::vector<std::string> programs;
  std::vector<std::string> states;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string option = argv[i], value = argv[i + 1];
    if (option == "--settle") {
      settle = std::atoi(value.c_str());
    } else if (option == "--idle") {
      idle = std::atoi(value.c_str());
    } else if (option == "--program") {
      programs.push_back(fs::absolute(value).string());
    } else if (option == "--state") {
      bool known = false;
      for (const char* s : kStates) known = known || value == s;
      if (value == "welcome") {  // both orders of its focuses
        states.insert(states.end(), {"welcome-field-first", "welcome-window-first"});
      } else if (known) {
        states.push_back(value);
      } else {
        std::fprintf(stderr,
                     "unknown state %s (welcome, welcome-field-first, welcome-window-first, signed-in or "
                     "hidden)\n",
                     value.c_str());
        return 2;
      }
    } else {
      std::fprintf(stderr, "unknown option %s\n", option.c_str());
      return 2;
    }
  }
  if (states.empty()) states.assign(std::begin(kStates), std::end(kStates));
  if (programs.empty()) programs.push_back(BENCH_PROGRAM);
  if (settle < 12) settle = 12;  // the launch reaches its screen within about ten seconds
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

  Bench bench(settle, idle);
  std::printf("settle %d s, idle window %d s, under Xvfb; one subject at a time; load average %s\n", settle, idle,
              load_average().c_str());
  for (std::size_t i = 0; i < programs.size(); ++i) std::printf("program %zu: %s\n", i + 1, programs[i].c_str());
  if (!bench.has_tray()) std::printf("trayer not found: the status-bar item has no tray to sit in\n");
  if (settle + idle > 110) {
    std::printf("note: the bench's Claude Code session counts as live for 120 s after the start only\n");
  }

  std::vector<Subject> subjects = {{"floor, a web process per view", {BENCH_FLOOR, "--separate"}, ""},
                                   {"floor, views share one web process", {BENCH_FLOOR, "--related"}, ""}};
  for (std::size_t i = 0; i < programs.size(); ++i) {
    std::string which = programs.size() > 1 ? " (program " + std::to_string(i + 1) + ")" : "";
    // The program's test build, from the same build tree: bin ../../tests/e2e/desktop/.
    const fs::path probe =
        fs::path(programs[i]).parent_path() / ".." / ".." / "tests" / "e2e" / "desktop" / "vellomar-pro-probe";
    for (const std::string& s : states) {
      if (!is_welcome(s)) {
        subjects.push_back({describe(s) + which, {programs[i]}, s});
      } else if (::access(probe.c_str(), X_OK) == 0) {
        subjects.push_back({describe(s) + which, {fs::weakly_canonical(probe).string()}, s});
      } else {
        std::printf("no test build at %s: the %s state is left out%s\n", probe.c_str(), s.c_str(), which.c_str());
      }
    }
  }
  std::vector<Figures> figures;
  for (const Subject& s : subjects) figures.push_back(bench.measure(s));
  const double floor_pss = figures[1].pss_mib;

  std::printf("\n| subject | summed PSS | × floor | idle CPU |\n|---|---|---|---|\n");
  for (std::size_t i = 0; i < subjects.size(); ++i) {
    std::printf("| %s | %.0f MiB | %.2f× | %.2f %% |\n", subjects[i].name.c_str(), figures[i].pss_mib,
                figures[i].pss_mib / floor_pss, figures[i].cpu_percent);
  }
  std::printf("\nper process: PSS (anonymous / file / shared memory) in MiB, idle CPU\n");
  for (std::size_t i = 0; i < subjects.size(); ++i) {
    std::printf("%s\n", subjects[i].name.c_str());
    if (!figures[i].note.empty()) std::printf("  note: %s\n", figures[i].note.c_str());
    for (const ProcFigures& p : figures[i].processes) {
      std::printf("  %-16s %6.1f (%6.1f / %5.1f / %4.1f)  %5.2f %%\n", p.name.c_str(), p.memory.pss, p.memory.anon,
                  p.memory.file, p.memory.shmem, p.cpu_percent);
    }
  }
  std::printf("\nload average at the end %s\n", load_average().c_str());
  return 0;
}
