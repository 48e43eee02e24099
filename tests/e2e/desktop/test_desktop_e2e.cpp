// The desktop program under Xvfb with a temporary HOME: its windows, the page bridge, a second
// launch and the end by SIGTERM. Run without a display, the program re-runs itself under
// `xvfb-run`; without xvfb-run it is skipped with a message (exit code 77).
#include <fcntl.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/base/json.hpp"
#include "e2e/desktop/child.hpp"
#include "support/support.hpp"

namespace vellomar {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int kSkipped = 77;

struct Geometry {
  int x = 0, y = 0, width = 0, height = 0;
};

std::optional<Geometry> geometry_of(const std::string& id) {
  std::string info = run_text("xdotool getwindowgeometry --shell " + id + " 2>/dev/null");
  auto number = [&](const std::string& key) -> std::optional<int> {
    auto at = info.find(key + "=");
    if (at == std::string::npos) return std::nullopt;
    return std::atoi(info.c_str() + at + key.size() + 1);
  };
  auto x = number("X"), y = number("Y"), w = number("WIDTH"), h = number("HEIGHT");
  if (!x || !y || !w || !h) return std::nullopt;
  return Geometry{*x, *y, *w, *h};
}

// What a window of the program is, told by its size: "main" (1440 x 900), "menubar" (420 x 640)
// or "item" (the status-bar item's small icon window). Both page windows carry the same title.
std::string kind_of(const Geometry& g) {
  if (g.width == 1440 && g.height == 900) return "main";
  if (g.width == 420 && g.height == 640) return "menubar";
  if (g.width < 100 && g.height < 100) return "item";
  return "other";
}

std::vector<std::pair<std::string, std::string>> windows_of(pid_t pid, bool mapped_only) {
  std::vector<std::pair<std::string, std::string>> out;
  std::stringstream ids(run_text(std::string("xdotool search ") + (mapped_only ? "--onlyvisible " : "") + "--pid " +
                                 std::to_string(pid) + " --name 'Vellomar Pro' 2>/dev/null"));
  std::string id;
  while (ids >> id) {
    if (auto g = geometry_of(id)) out.emplace_back(kind_of(*g), id);
  }
  return out;
}

// The kinds of the process's windows that are mapped.
std::vector<std::string> mapped_roles(pid_t pid) {
  std::vector<std::string> kinds;
  for (const auto& [kind, id] : windows_of(pid, true)) kinds.push_back(kind);
  return kinds;
}

std::string window_id(pid_t pid, const std::string& kind) {
  for (const auto& [k, id] : windows_of(pid, false)) {
    if (k == kind) return id;
  }
  return {};
}

// The child processes of `parent` whose command name starts with `name`, zombies included.
std::vector<int> children_of(pid_t parent, const std::string& name) {
  std::vector<int> out;
  for (const auto& process : test::process_table()) {
    if (process.ppid == parent && process.name.starts_with(name)) out.push_back(process.pid);
  }
  return out;
}

// The processes under `root`, at any depth, whose command name starts with `name`, zombies left out.
std::vector<int> descendants_of(pid_t root, const std::string& name) {
  std::map<int, std::vector<const test::ProcessEntry*>> children;
  const auto table = test::process_table();
  for (const auto& process : table) {
    if (process.alive()) children[process.ppid].push_back(&process);
  }
  std::vector<int> out, todo{root};
  while (!todo.empty()) {
    int at = todo.back();
    todo.pop_back();
    for (const auto* process : children[at]) {
      if (process->name.starts_with(name)) out.push_back(process->pid);
      todo.push_back(process->pid);
    }
  }
  return out;
}

// SIGTERM ends the program like Quit: it exits by itself with 0.
void expect_ends_on_sigterm(Child& program, const fs::path& log) {
  ASSERT_EQ(::kill(program.pid(), SIGTERM), 0);
  auto status = program.wait_exit(20s);
  ASSERT_TRUE(status) << "still running 20 s after SIGTERM\n" << test::read_file(log);
  EXPECT_TRUE(WIFEXITED(*status));
  EXPECT_EQ(WEXITSTATUS(*status), 0) << test::read_file(log);
}

bool has_role(const std::vector<std::string>& roles, const std::string& role) {
  return std::find(roles.begin(), roles.end(), role) != roles.end();
}

// Whether the status-bar item's menu is up: while it is, it is the one mapped window of the
// program that is neither a page window nor the item.
bool menu_is_open(pid_t pid) { return has_role(mapped_roles(pid), "other"); }

// The checks here ask xdotool or read the process table, so they are asked at a gentler pace.
bool eventually(const std::function<bool()>& check, std::chrono::milliseconds wait) {
  return test::eventually(check, wait, 200ms);
}

// Chooses the last entry of the status-bar item's open menu with the keyboard, and gives whether
// the menu closed within `wait`. The menu takes the keyboard a moment after it is mapped and a key
// sent before then is lost, so the keys come again while it stays open: End selects the last entry
// however often it comes, and Return with nothing selected does nothing.
bool choose_last_menu_entry(pid_t pid, std::chrono::milliseconds wait) {
  return eventually(
      [&] {
        if (!menu_is_open(pid)) return true;
        run_text("xdotool key End Return");
        return false;
      },
      wait);
}

// The e-mail field of "/welcome" in the main window, as drawn: how its pictures change while its
// caret blinks or rests, and whether the caret is shown.
class WelcomeField {
 public:
  WelcomeField(std::string window_id, const Json& box) : m_window(std::move(window_id)) {
    m_crop = std::to_string(box["w"].get<int>()) + "x" + std::to_string(box["h"].get<int>()) + "+" +
             std::to_string(box["x"].get<int>()) + "+" + std::to_string(box["y"].get<int>());
  }

  std::string picture() const {
    return run_text("import -window " + m_window + " -crop " + m_crop + " +repage rgb:- | md5sum");
  }

  // How often the field as drawn changes over pictures taken a little apart for longer than a
  // whole blink (1200 ms by default), however quickly a picture is taken: none while the caret
  // holds still, two or more while it blinks (a letter typed just before shows as one change).
  int changes() const {
    const auto end = std::chrono::steady_clock::now() + 1600ms;
    std::string last = picture();
    int changed = 0;
    while (changed < 2 && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(120ms);
      std::string now = picture();
      if (now != last) ++changed;
      last = now;
    }
    return changed;
  }

 private:
  std::string m_window;
  std::string m_crop;
};

// The box of the e-mail field of "/welcome" (none until the page shows it), and whether it has the
// page's focus.
constexpr const char* kWelcomeFieldBox =
    "const f = document.querySelector('input[type=email]'); if (location.hash !== '#/welcome' || !f) return; "
    "const b = f.getBoundingClientRect(); r.x = Math.round(b.x); r.y = Math.round(b.y); r.w = Math.round(b.width); "
    "r.h = Math.round(b.height); r.focused = document.activeElement === f";

// The CPU time the program and every process it started (its web and network processes) used
// over `span`, as a share of one core.
double cpu_share_over(pid_t program, std::chrono::seconds span) {
  auto ticks = [&] {
    std::vector<int> pids = descendants_of(program, "");
    pids.push_back(program);
    unsigned long long sum = 0;
    for (const auto& process : test::process_table()) {
      if (std::find(pids.begin(), pids.end(), process.pid) != pids.end()) sum += process.cpu_ticks;
    }
    return sum;
  };
  auto before = ticks();
  auto start = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(span);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return static_cast<double>(ticks() - before) / static_cast<double>(::sysconf(_SC_CLK_TCK)) / seconds;
}

// Typing wakes the caret. WebKit may take a key before the desktop's setting reaches the page,
// and a caret that has not moved since then does not start blinking; the next key moves it again
// (a user typing is never held up by this: the caret shows throughout). So keys come until one
// does.
bool keys_wake(const std::string& window_id, const WelcomeField& field) {
  run_text("xdotool windowfocus --sync " + window_id + " type a");
  return eventually(
      [&] {
        run_text("xdotool type b");
        return field.changes() >= 2;
      },
      30s);
}

class Desktop : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(m_dir / "home");
    fs::create_directories(m_dir / "run");
    // The desktop's terminal: a script that notes the folder it was started in, then stays open
    // until the test lets it end (or a minute has passed).
    fs::create_directories(m_dir / "bin");
    const std::string folder = (m_dir / "terminal-folder").string();
    const std::string noted = "pwd > '" + folder + ".tmp'\nmv '" + folder + ".tmp' '" + folder + "'\n";
    const std::string may_end = (m_dir / "terminal-may-end").string();
    test::write_script(m_dir / "bin" / "x-terminal-emulator",
                       noted + "for i in $(seq 600); do [ -e '" + may_end + "' ] && exit 0; sleep 0.1; done\n");
    ::chmod((m_dir / "run").c_str(), 0700);
    const char* display = std::getenv("DISPLAY");
    const char* xauth = std::getenv("XAUTHORITY");
    const char* path = std::getenv("PATH");
    // G_DEBUG: any GTK or GLib critical ends the program, so that none goes unseen.
    m_env = {"HOME=" + (m_dir / "home").string(),
             "XDG_RUNTIME_DIR=" + (m_dir / "run").string(),
             std::string("DISPLAY=") + (display ? display : ""),
             "PATH=" + (m_dir / "bin").string() + ":" + (path ? path : "/usr/bin:/bin"),
             "NO_AT_BRIDGE=1",
             "GDK_BACKEND=x11",
             "LANG=C.UTF-8",
             "G_DEBUG=fatal-criticals"};
    if (xauth) m_env.push_back(std::string("XAUTHORITY=") + xauth);
  }

  // Whether the empty field's resting caret is drawn: with its text colour made transparent, which
  // the caret takes and the placeholder does not, the field comes to look otherwise. (A change of
  // caret-color alone does not draw a caret that holds still again.)
  bool caret_shown(Child& probe, const WelcomeField& field) {
    const std::string with = field.picture();
    if (!ask(probe, "main", "caret-hidden", "document.activeElement.style.color = 'transparent'")) return false;
    bool differs = eventually([&] { return field.picture() != with; }, 20s);
    bool back = ask(probe, "main", "caret-back", "document.activeElement.style.color = ''").has_value();
    return differs && back;
  }

  test::TempDir m_tmp;
  fs::path m_dir = m_tmp.path();
  std::vector<std::string> m_env;
};

TEST_F(Desktop, StartsServesItsPagesThroughTheBridgeHandsASecondLaunchOverAndEndsOnSigterm) {
  Child probe({VELLOMAR_PROBE_PATH}, m_env, m_dir / "probe.log");
  ASSERT_TRUE(probe.wait_for([](const Json& l) { return l.contains("probe"); }, 30s))
      << test::read_file(m_dir / "probe.log");

  // The start route, the platform and the marker word, in both windows.
  auto start = ask(probe, "main", "start",
                   "r.hash = location.hash; r.platform = document.documentElement.dataset.platform; "
                   "r.runtime = document.documentElement.dataset.runtime; r.origin = location.origin");
  ASSERT_TRUE(start) << test::read_file(m_dir / "probe.log");
  EXPECT_EQ((*start)["hash"], "#/launch");
  EXPECT_EQ((*start)["platform"], "linux");
  EXPECT_EQ((*start)["runtime"], VELLOMAR_RUNTIME_MARKER);
  auto panel = ask(probe, "menubar", "panel", "r.hash = location.hash");
  ASSERT_TRUE(panel);
  EXPECT_EQ((*panel)["hash"], "#/menubar");

  // main is mapped, menubar is not.
  EXPECT_TRUE(eventually([&] { return has_role(mapped_roles(probe.pid()), "main"); }, 20s));
  EXPECT_FALSE(has_role(mapped_roles(probe.pid()), "menubar"));

  // Commands through invoke: a reply, the not-found text, an argument error, and nothing of the
  // dialogs or the opener.
  auto bridge = ask(probe, "main", "bridge",
                    "r.setup = await vellomarShell.invoke('get_setup');"
                    "r.unknown = await vellomarShell.invoke('no_such_command', {}).then(() => 'resolved', (e) => e);"
                    "r.dialog = await vellomarShell.invoke('plugin:dialog|open', {}).then(() => 'resolved', (e) => e);"
                    "r.argError = await vellomarShell.invoke('open_in_main', {}).then(() => 'resolved', (e) => e);"
                    "r.shape = Object.keys(vellomarShell).sort().join(',');");
  ASSERT_TRUE(bridge);
  EXPECT_EQ((*bridge)["setup"]["complete"], false);
  EXPECT_EQ((*bridge)["setup"]["guarded"], Json::array());
  EXPECT_EQ((*bridge)["unknown"], "command no_such_command not found");
  EXPECT_EQ((*bridge)["dialog"], "command plugin:dialog|open not found");
  EXPECT_TRUE((*bridge)["argError"].is_string());
  EXPECT_NE((*bridge)["argError"].get<std::string>().find("route"), std::string::npos);
  EXPECT_EQ((*bridge)["shape"], "invoke,listen,startDragging,toggleMaximize");

  // The pages: a path outside the table gets no file, the page carries the policy, and the
  // policy holds (an image from elsewhere is refused).
  auto pages =
      ask(probe, "main", "pages",
          "r.missing = await fetch('/no-such-file.js').then((x) => 'served ' + x.status, () => 'no file');"
          "r.csp = await fetch('/index.html').then((x) => x.headers.get('content-security-policy'), (e) => String(e));"
          "r.violation = await new Promise((done) => {"
          "  document.addEventListener('securitypolicyviolation', (e) => done(e.effectiveDirective), {once: true});"
          "  const img = new Image(); img.src = 'http://127.0.0.1:9/x.png'; setTimeout(() => done(null), 5000); })");
  ASSERT_TRUE(pages);
  EXPECT_EQ((*pages)["missing"], "no file");
  EXPECT_EQ((*pages)["csp"],
            "default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'; font-src 'self' data:; "
            "connect-src 'self' ipc: http://ipc.localhost");
  EXPECT_EQ((*pages)["violation"], "img-src");

  // An event whose payload looks like script arrives as data and runs nothing.
  ASSERT_TRUE(ask(probe, "main", "listening",
                  "if (!window.__got) { window.__got = []; window.__ran = false;"
                  "vellomarShell.listen('e2e-event', (e) => window.__got.push(e.payload)); }"));
  const std::string sly = "\"');window.__ran=true;('\\u2028</script><script>window.__ran=true</script>";
  probe.send(Json{{"emit", "e2e-event"}, {"payload", quoted_literal(sly)}});
  probe.send(Json{{"emit", "e2e-event"}, {"payload", "{\"a\":\"`${window.__ran=true}`\"}"}});
  std::optional<Json> got;
  ASSERT_TRUE(eventually(
      [&] {
        got = ask(probe, "main", "events", "r.got = window.__got; r.ran = window.__ran", 5s);
        return got && (*got)["got"].size() == 2;
      },
      30s));
  EXPECT_EQ((*got)["got"][0], sly);
  EXPECT_EQ((*got)["got"][1]["a"], "`${window.__ran=true}`");
  EXPECT_EQ((*got)["ran"], false);

  // Navigation to another origin is refused; the page stays ours.
  ASSERT_TRUE(ask(probe, "main", "leave", "location.href = 'http://127.0.0.1:9/elsewhere'"));
  std::this_thread::sleep_for(1s);
  auto stayed = ask(probe, "main", "stayed",
                    "r.origin = location.origin; r.opened = window.open('http://127.0.0.1:9/') === null");
  ASSERT_TRUE(stayed);
  EXPECT_EQ((*stayed)["origin"], "vellomar://localhost");
  EXPECT_EQ((*stayed)["opened"], true);

  // A page loaded with a fragment of its own keeps it. A call still owed when the page goes
  // away is failed then; the program's late reply finds nothing to answer and harms nothing.
  ASSERT_TRUE(
      ask(probe, "main", "reload",
          "if (!window.__reloading) { window.__reloading = true; vellomarShell.invoke('e2e_hold').catch(() => {});"
          "location.hash = '#/projects'; setTimeout(() => location.reload(), 300); }"));
  auto reloaded = ask(probe, "main", "reloaded", "r.hash = location.hash");
  ASSERT_TRUE(reloaded);
  EXPECT_TRUE(probe.seen([](const Json& l) { return l.value("probe", "") == "holding"; }));
  EXPECT_EQ((*reloaded)["hash"], "#/projects");
  probe.send(Json{{"release", true}});
  ASSERT_TRUE(probe.wait_for([](const Json& l) { return l.value("probe", "") == "released"; }, 20s));
  auto after = ask(probe, "main", "after-release", "r.setup = await vellomarShell.invoke('get_setup')");
  ASSERT_TRUE(after);
  EXPECT_TRUE((*after)["setup"].is_object());

  // A screenshot of the main window.
  std::string main_id = window_id(probe.pid(), "main");
  ASSERT_FALSE(main_id.empty());
  run_text("import -window " + main_id + " '" VELLOMAR_SCREENSHOT "' 2>&1");
  EXPECT_TRUE(fs::exists(VELLOMAR_SCREENSHOT));

  // Hidden, then a second launch: it exits 0, one process stays, and main is mapped again.
  probe.send(Json{{"hide", "main"}});
  ASSERT_TRUE(eventually([&] { return !has_role(mapped_roles(probe.pid()), "main"); }, 20s));
  {
    Child second({VELLOMAR_PROGRAM_PATH}, m_env, m_dir / "second.log");
    auto status = second.wait_exit(20s);
    ASSERT_TRUE(status) << test::read_file(m_dir / "second.log");
    EXPECT_TRUE(WIFEXITED(*status));
    EXPECT_EQ(WEXITSTATUS(*status), 0) << test::read_file(m_dir / "second.log");
  }
  EXPECT_EQ(::kill(probe.pid(), 0), 0);
  EXPECT_TRUE(eventually([&] { return has_role(mapped_roles(probe.pid()), "main"); }, 20s));

  // The terminal starts in the folder without the program waiting for it, and is reaped. It stays
  // open until it is let end, so a reply before then is one that did not wait for it.
  fs::create_directories(m_dir / "project");
  probe.send(Json{{"terminal", (m_dir / "project").string()}});
  auto opened = probe.wait_for([](const Json& l) { return l.value("probe", "") == "terminal"; }, 30s);
  ASSERT_TRUE(opened) << "no reply while the terminal is open";
  EXPECT_EQ((*opened)["ok"], true);
  ASSERT_TRUE(eventually([&] { return fs::exists(m_dir / "terminal-folder"); }, 20s));
  EXPECT_EQ(test::read_file(m_dir / "terminal-folder"), (m_dir / "project").string() + "\n");
  test::write_file(m_dir / "terminal-may-end", "");
  EXPECT_TRUE(eventually([&] { return children_of(probe.pid(), "x-terminal-emu").empty(); }, 20s))
      << "the terminal was not reaped";

  // SIGTERM ends it like Quit: exit code 0.
  expect_ends_on_sigterm(probe, m_dir / "probe.log");
}

// The web engine's process for the pages ends as the system's memory guard or a crash would end
// it: both pages come back at their routes, and after a third end within a minute the windows
// show a message instead of loading again.
TEST_F(Desktop, PagesComeBackAfterTheirWebProcessEndsAndAThirdEndWithinAMinuteGivesUp) {
  Child probe({VELLOMAR_PROBE_PATH}, m_env, m_dir / "probe.log");
  ASSERT_TRUE(ask(probe, "main", "loaded", "")) << test::read_file(m_dir / "probe.log");
  ASSERT_TRUE(ask(probe, "menubar", "loaded", ""));
  ASSERT_TRUE(ask(probe, "main", "route", "location.hash = '#/projects'"));
  const std::string kWebProcess = "WebKitWebProces";  // the kernel keeps 15 characters of a name
  auto kill_web_processes = [&] {
    std::vector<int> before = descendants_of(probe.pid(), kWebProcess);
    for (int pid : before) ::kill(pid, SIGKILL);
    return before;
  };
  // A new web process, none of those killed.
  auto a_new_one_runs = [&](const std::vector<int>& killed) {
    return eventually(
        [&] {
          for (int pid : descendants_of(probe.pid(), kWebProcess)) {
            if (std::find(killed.begin(), killed.end(), pid) == killed.end()) return true;
          }
          return false;
        },
        10s);
  };

  std::vector<int> killed = kill_web_processes();
  ASSERT_FALSE(killed.empty()) << "no web process found under the program";
  ASSERT_TRUE(a_new_one_runs(killed)) << test::read_file(m_dir / "probe.log");
  // The main window is back at its route and answers a menu entry; the panel answers too.
  auto back = ask(probe, "main", "back", "r.hash = location.hash", 30s);
  ASSERT_TRUE(back) << test::read_file(m_dir / "probe.log");
  EXPECT_EQ((*back)["hash"], "#/projects");
  probe.send(Json{{"menu", "search"}});
  auto palette = ask(probe, "main", "palette",
                     "if (!document.querySelector('[role=dialog][aria-label=\"Command palette\"]')) return;"
                     "r.hash = location.hash",
                     15s);
  ASSERT_TRUE(palette) << "\"Search or run…\" did not open the palette";
  EXPECT_EQ((*palette)["hash"], "#/search");
  auto panel = ask(probe, "menubar", "panel-back",
                   "r.hash = location.hash; r.setup = await vellomarShell.invoke('get_setup')", 30s);
  ASSERT_TRUE(panel);
  EXPECT_EQ((*panel)["hash"], "#/menubar");
  EXPECT_TRUE((*panel)["setup"].is_object());

  // A second end, then a third within the minute: no web process is started again.
  killed = kill_web_processes();
  ASSERT_TRUE(a_new_one_runs(killed));
  ASSERT_TRUE(ask(probe, "main", "loaded-again", "", 30s));
  killed = kill_web_processes();
  ASSERT_FALSE(killed.empty());
  // The program tells when it gives up; a page loaded again would have a web process soon after.
  const std::string gave_up = "the main window’s page: its web process ended (it crashed) a third time within a minute";
  EXPECT_TRUE(eventually([&] { return test::read_file(m_dir / "probe.log").find(gave_up) != std::string::npos; }, 20s))
      << test::read_file(m_dir / "probe.log");
  std::this_thread::sleep_for(3s);
  EXPECT_TRUE(descendants_of(probe.pid(), kWebProcess).empty()) << "the pages were loaded a fourth time";

  // The program still runs and ends as before.
  expect_ends_on_sigterm(probe, m_dir / "probe.log");
}

// A quit while a command's child runs (here a plugin step that would take a minute) ends the
// program at once, the child's whole process group with it.
TEST_F(Desktop, AQuitDoesNotWaitForARunningChild) {
  const fs::path pid_file = m_dir / "step-pid";
  test::write_script(m_dir / "bin" / "claude",
                     "case \"$*\" in\n"
                     "  'plugin list --json'|'plugin marketplace list --json') echo '[]' ;;\n"
                     "  'plugin install '*) echo $$ > '" +
                         pid_file.string() + ".tmp'; mv '" + pid_file.string() + ".tmp' '" + pid_file.string() +
                         "'; sleep 60 ;;\n"
                         "esac\n");
  Child probe({VELLOMAR_PROBE_PATH}, m_env, m_dir / "probe.log");
  ASSERT_TRUE(ask(probe, "main", "install", "vellomarShell.invoke('install_plugin').catch(() => {})"))
      << test::read_file(m_dir / "probe.log");
  ASSERT_TRUE(eventually([&] { return fs::exists(pid_file); }, 20s)) << test::read_file(m_dir / "probe.log");
  const int step = std::stoi(test::read_file(pid_file));
  ASSERT_TRUE(test::group_alive(step));

  // The time counts from the moment the program has the quit; the probe tells every command as it
  // comes, before the program acts on it.
  probe.send(Json{{"eval", "main"}, {"script", "vellomarShell.invoke('quit_app')"}});
  ASSERT_TRUE(probe.wait_for([](const Json& l) { return l.value("command", "") == "quit_app"; }, 30s))
      << "the page's quit did not reach the program\n"
      << test::read_file(m_dir / "probe.log");
  // A quit that waited for the step would take its minute; the program's own end takes a second
  // or two on a busy machine.
  auto status = probe.wait_exit(20s);
  ASSERT_TRUE(status) << "still running 20 s after the quit\n" << test::read_file(m_dir / "probe.log");
  EXPECT_TRUE(WIFEXITED(*status));
  EXPECT_EQ(WEXITSTATUS(*status), 0) << test::read_file(m_dir / "probe.log");
  // The group is killed, not waited for: its processes may take a moment to go.
  EXPECT_TRUE(eventually([&] { return !test::group_alive(step); }, 20s))
      << "the step's process group outlived the program";
}

// The narrowest main window has no room for a side panel beside the list. In the real web view a
// picked note opens over the list, lies whole in it (WebKit counts overflow its own way, so what
// stays inside in Chromium may still scroll sideways here) and closes on Escape with the focus back
// on its row.
TEST_F(Desktop, InTheNarrowestWindowAPickedNoteOpensOverTheListReadsWholeAndClosesOnEscape) {
  const fs::path project = m_dir / "home" / "code" / "harbor";
  const fs::path memory = project / ".claude" / "agent-memory" / "builder";
  fs::create_directories(project / ".git");
  const std::string note = "upload-client-retries-with-exponential-backoff-and-jitter-for-every-endpoint.md";
  test::write_file(memory / "MEMORY.md", "# Builder memory\n- [Upload retries](" + note + ") — the backoff\n");
  test::write_file(memory / note, "# Upload retries\n\nKeep the backoff under a minute.\n");
  test::write_file(m_dir / "home" / ".local" / "share" / "dev.vellomar.pro" / "setup.json",
                   R"({"complete":true,"method":"email","account":"kim@example.com","guarded":[")" + project.string() +
                       R"("],"openAtLogin":false,"completedAt":"2026-12-01T09:00:00.000Z"})");
  Child probe({VELLOMAR_PROBE_PATH}, m_env, m_dir / "probe.log");
  // Once the launch has gone on, a route set here is the last word.
  ASSERT_TRUE(ask(probe, "main", "launched", "if (location.hash === '#/launch') return"))
      << test::read_file(m_dir / "probe.log");
  const std::string main_id = window_id(probe.pid(), "main");
  ASSERT_FALSE(main_id.empty());
  run_text("xdotool windowsize " + main_id + " 1100 720");
  ASSERT_TRUE(ask(probe, "main", "narrow", "if (innerWidth !== 1100) return; location.hash = '#/memory'"))
      << "the page never saw the window at 1100 px";

  const std::string row =
      "[...document.querySelectorAll('.screen button')].find((b) => "
      "b.textContent.startsWith('Upload retries'))";
  auto picked = ask(probe, "main", "pick",
                    "const row = " + row +
                        "; if (!row) return; r.shownBefore = [...document.querySelectorAll('.side-panel')]"
                        ".some((p) => p.getClientRects().length > 0); row.click()");
  ASSERT_TRUE(picked) << "no row for the note on the memory screen\n" << test::read_file(m_dir / "probe.log");
  EXPECT_FALSE((*picked)["shownBefore"].get<bool>()) << "a side panel showed before anything was picked";

  auto open = ask(probe, "main", "open",
                  "const p = document.querySelector('.side-panel-over'); const edit = p && "
                  "[...p.querySelectorAll('button')].find((b) => b.textContent === 'Edit'); if (!edit || "
                  "edit.disabled) return; const box = p.getBoundingClientRect(); r.sideways = p.scrollWidth - "
                  "p.clientWidth; r.inWindow = box.left >= 0 && box.right <= innerWidth; r.cut = "
                  "[...p.querySelectorAll('*')].filter((e) => { const b = e.getBoundingClientRect(); return "
                  "b.width > 0 && (b.left < box.left - 0.5 || b.right > box.right + 0.5); }).map((e) => "
                  "e.tagName + '.' + e.getAttribute('class'))");
  ASSERT_TRUE(open) << "the note did not open over the list with its Edit button";
  EXPECT_EQ((*open)["sideways"].get<int>(), 0) << "the panel scrolls sideways";
  EXPECT_TRUE((*open)["inWindow"].get<bool>());
  EXPECT_EQ((*open)["cut"], Json::array()) << "parts of the panel reach past it";

  probe.send(Json{{"eval", "main"},
                  {"script",
                   "document.activeElement.dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape', "
                   "bubbles: true}))"}});
  auto closed = ask(probe, "main", "closed",
                    "if (document.querySelector('.side-panel-over')) return; r.focusOnRow = document.activeElement "
                    "=== " +
                        row);
  ASSERT_TRUE(closed) << "Escape did not close the panel";
  EXPECT_TRUE((*closed)["focusOnRow"].get<bool>()) << "the focus is not back on the note's row";
  expect_ends_on_sigterm(probe, m_dir / "probe.log");
}

std::string tray_icon_id(pid_t pid) {
  for (const auto& [kind, id] : windows_of(pid, true)) {
    if (kind == "item") return id;
  }
  return {};
}

// A caret nobody types into rests as in the desktop's own fields: it stops blinking after the
// desktop's blink time-out (here 6 s), shown, and blinks again when the user types.
TEST_F(Desktop, TheCaretRestsAfterTheBlinkTimeOutAndWakesAtAKey) {
  fs::create_directories(m_dir / "home" / ".config" / "gtk-3.0");
  std::ofstream(m_dir / "home" / ".config" / "gtk-3.0" / "settings.ini")
      << "[Settings]\ngtk-cursor-blink-time=600\ngtk-cursor-blink-timeout=6\n";
  Child probe({VELLOMAR_PROBE_PATH}, m_env, m_dir / "probe.log");
  auto box = ask(probe, "main", "field", std::string(kWelcomeFieldBox) + "; if (!r.focused) return");
  ASSERT_TRUE(box) << test::read_file(m_dir / "probe.log");
  const std::string main_id = window_id(probe.pid(), "main");
  auto main = geometry_of(main_id);
  ASSERT_TRUE(main);
  WelcomeField field(main_id, *box);
  const int x = (*box)["x"].get<int>(), y = (*box)["y"].get<int>();
  const int w = (*box)["w"].get<int>(), h = (*box)["h"].get<int>();
  run_text("xdotool mousemove " + std::to_string(main->x + x + w / 2) + " " + std::to_string(main->y + y + h / 2) +
           " click 1");
  EXPECT_GE(field.changes(), 2) << "the caret does not blink in a field just clicked";
  EXPECT_TRUE(eventually([&] { return field.changes() == 0; }, 30s)) << "the caret still blinks after the time-out";
  EXPECT_TRUE(caret_shown(probe, field)) << "the resting caret is hidden";
  EXPECT_TRUE(keys_wake(main_id, field)) << "typing did not start the blinking again";
  EXPECT_TRUE(eventually([&] { return field.changes() == 0; }, 30s)) << "the caret did not rest again";
  EXPECT_TRUE(caret_shown(probe, field)) << "the caret rested hidden after typing";
}

// A field that the page focuses long after the window came to the front (after a slow start, a
// sign-out, or a focus the page moves itself) rests as well: with the desktop's own settings its
// caret holds still and shown, the program costs what it costs at rest, and the next key starts
// the blinking again.
TEST_F(Desktop, AFieldFocusedLongAfterTheWindowCameToTheFrontRestsShownAndStill) {
  Child probe({VELLOMAR_PROBE_PATH}, m_env, m_dir / "probe.log");
  auto box = ask(probe, "main", "field", std::string(kWelcomeFieldBox) + "; if (!r.focused) return; f.blur()");
  ASSERT_TRUE(box) << test::read_file(m_dir / "probe.log");
  const std::string main_id = window_id(probe.pid(), "main");
  ASSERT_FALSE(main_id.empty());
  WelcomeField field(main_id, *box);
  run_text("xdotool windowfocus --sync " + main_id);
  // Longer than the desktop's blink time-out (10 s) after the window took the focus, the page
  // focuses the field.
  std::this_thread::sleep_for(12s);
  auto focused = ask(probe, "main", "focus",
                     "const f = document.querySelector('input[type=email]'); f.focus(); r.focused = "
                     "document.activeElement === f && document.hasFocus()");
  ASSERT_TRUE(focused);
  ASSERT_TRUE((*focused)["focused"].get<bool>()) << "the field did not take the focus";
  // Left alone for 25 s: what the program's processes use in the last 20 of them, a caret drawn on
  // every frame being about a tenth of a core and one at rest a few thousandths.
  std::this_thread::sleep_for(5s);
  const double share = cpu_share_over(probe.pid(), 20s);
  EXPECT_LT(share, 0.02) << "the program keeps working while the field is left alone";
  EXPECT_EQ(field.changes(), 0) << "the caret blinks 25 s after the field took the focus";
  EXPECT_TRUE(caret_shown(probe, field)) << "the resting caret is hidden";
  EXPECT_TRUE(keys_wake(main_id, field)) << "typing did not start the blinking again";
}

// A system tray to hold the status-bar item, for the tests that click it.
class WithTray : public Desktop {
 protected:
  void SetUp() override {
    Desktop::SetUp();
    if (!on_path("trayer")) GTEST_SKIP() << "trayer not found: no system tray to hold the status-bar item";
    m_tray.emplace(std::vector<std::string>{which("trayer"), "--edge", "top", "--align", "right", "--widthtype",
                                            "pixel", "--width", "120", "--height", "28"},
                   m_env, m_dir / "trayer.log");
    const std::string shown = "xdotool search --onlyvisible --pid " + std::to_string(m_tray->pid()) + " 2>/dev/null";
    ASSERT_TRUE(eventually([&] { return !run_text(shown).empty(); }, 20s)) << "the system tray did not come up\n"
                                                                           << test::read_file(m_dir / "trayer.log");
  }

  std::optional<Child> m_tray;
};

std::string centre_of(const Geometry& g) {
  return std::to_string(g.x + g.width / 2) + " " + std::to_string(g.y + g.height / 2);
}

TEST_F(WithTray, TheStatusBarItemTogglesThePanelUnderItAndItsMenuQuits) {
  Child program({VELLOMAR_PROGRAM_PATH}, m_env, m_dir / "program.log");
  std::string icon;
  ASSERT_TRUE(eventually([&] { return !(icon = tray_icon_id(program.pid())).empty(); }, 20s))
      << test::read_file(m_dir / "program.log");
  auto item = geometry_of(icon);
  ASSERT_TRUE(item);
  EXPECT_TRUE(eventually([&] { return has_role(mapped_roles(program.pid()), "main"); }, 20s));
  EXPECT_FALSE(has_role(mapped_roles(program.pid()), "menubar"));

  // A left click shows the panel centred just below the item (the item is at the top of the
  // screen), kept inside the screen; a second one hides it.
  std::string centre = centre_of(*item);
  run_text("xdotool mousemove " + centre + " click 1");
  ASSERT_TRUE(eventually([&] { return has_role(mapped_roles(program.pid()), "menubar"); }, 20s));
  auto panel = geometry_of(window_id(program.pid(), "menubar"));
  ASSERT_TRUE(panel);
  EXPECT_EQ(panel->y, item->y + item->height);
  EXPECT_EQ(panel->x, std::min(item->x + item->width / 2 - 210, 1920 - 420));
  run_text("xdotool mousemove " + centre + " click 1");
  EXPECT_TRUE(eventually([&] { return !has_role(mapped_roles(program.pid()), "menubar"); }, 20s));

  // A right click opens the menu; its last entry, "Quit Vellomar Pro", ends the program with 0.
  run_text("xdotool mousemove " + centre + " click 3");
  ASSERT_TRUE(eventually([&] { return menu_is_open(program.pid()); }, 20s)) << "the right click opened no menu";
  ASSERT_TRUE(choose_last_menu_entry(program.pid(), 20s)) << "the menu did not take the keys";
  auto status = program.wait_exit(20s);
  ASSERT_TRUE(status) << test::read_file(m_dir / "program.log");
  EXPECT_TRUE(WIFEXITED(*status));
  EXPECT_EQ(WEXITSTATUS(*status), 0);
}

// Quitting right after start, while the pages may still be loading and their first commands
// are owed, from the panel's "Quit Vellomar Pro" and from the status-bar menu, several times:
// each quit ends the program with 0 and removes its discovery file.
TEST_F(WithTray, AQuitRightAfterStartFromThePanelOrTheMenuAlwaysEndsTheProgram) {
  constexpr int kRounds = 3;
  const fs::path discovery = m_dir / "home" / ".vellomar" / "pro" / "daemon.json";
  for (int round = 0; round < kRounds; ++round) {
    for (const std::string way : {"panel", "menu"}) {
      SCOPED_TRACE(way + " quit, round " + std::to_string(round + 1));
      const fs::path log = m_dir / ("quit-" + way + "-" + std::to_string(round) + ".log");
      Child probe({VELLOMAR_PROBE_PATH}, m_env, log);
      std::string icon;
      ASSERT_TRUE(eventually([&] { return !(icon = tray_icon_id(probe.pid())).empty(); }, 20s)) << test::read_file(log);
      auto item = geometry_of(icon);
      ASSERT_TRUE(item);
      ASSERT_TRUE(eventually([&] { return fs::exists(discovery); }, 20s)) << "the service wrote no discovery file";
      if (way == "panel") {
        run_text("xdotool mousemove " + centre_of(*item) + " click 1");
        ASSERT_TRUE(eventually([&] { return has_role(mapped_roles(probe.pid()), "menubar"); }, 20s));
        // Where the entry is once the panel's page has drawn it; clicked at once.
        auto entry = ask(probe, "menubar", "quit-entry",
                         "const a = document.querySelector('a[data-quit]'); if (!a) return;"
                         "const b = a.getBoundingClientRect(); r.x = b.x + b.width / 2; r.y = b.y + b.height / 2");
        ASSERT_TRUE(entry);
        auto panel = geometry_of(window_id(probe.pid(), "menubar"));
        ASSERT_TRUE(panel);
        run_text("xdotool mousemove " + std::to_string(panel->x + (*entry)["x"].get<int>()) + " " +
                 std::to_string(panel->y + (*entry)["y"].get<int>()) + " click 1");
      } else {
        run_text("xdotool mousemove " + centre_of(*item) + " click 3");
        ASSERT_TRUE(eventually([&] { return menu_is_open(probe.pid()); }, 20s)) << "the right click opened no menu";
        ASSERT_TRUE(choose_last_menu_entry(probe.pid(), 20s)) << "the menu did not take the keys";
      }
      auto status = probe.wait_exit(20s);
      ASSERT_TRUE(status) << "still running 20 s after the quit\n" << test::read_file(log);
      EXPECT_TRUE(WIFEXITED(*status)) << test::read_file(log);
      EXPECT_EQ(WEXITSTATUS(*status), 0) << test::read_file(log);
      EXPECT_FALSE(fs::exists(discovery));
    }
  }
}

// A StatusNotifierWatcher of the test's own on a bus of the test's own, as a panel runs one: it
// notes the items that register with it and tells whether a host (the panel drawing them) is there.
class FakeWatcher {
 public:
  FakeWatcher(const std::string& address, bool host) : m_host(host) {
    m_context = g_main_context_new();
    m_loop = g_main_loop_new(m_context, FALSE);
    m_thread = std::thread([this, address] { serve(address); });
  }
  ~FakeWatcher() {
    g_main_loop_quit(m_loop);
    m_thread.join();
    g_main_loop_unref(m_loop);
    g_main_context_unref(m_context);
  }

  std::vector<std::string> items() {
    std::lock_guard lock(m_lock);
    return m_items;
  }

  // A host registers with the watcher, which says so.
  void add_host() {
    {
      std::lock_guard lock(m_lock);
      m_host = true;
    }
    g_dbus_connection_emit_signal(m_bus, nullptr, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                                  "StatusNotifierHostRegistered", nullptr, nullptr);
  }

  bool has_name() {
    std::lock_guard lock(m_lock);
    return m_owned;
  }

 private:
  static constexpr const char* kXml = R"xml(<node>
    <interface name="org.kde.StatusNotifierWatcher">
      <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
      <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
      <signal name="StatusNotifierHostRegistered"/>
    </interface></node>)xml";

  void serve(const std::string& address) {
    g_main_context_push_thread_default(m_context);
    m_bus = g_dbus_connection_new_for_address_sync(address.c_str(),
                                                   GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                                   nullptr, nullptr, nullptr);
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kXml, nullptr);
    static const GDBusInterfaceVTable vtable = {
        [](GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* parameters,
           GDBusMethodInvocation* invocation, gpointer data) {
          auto* self = static_cast<FakeWatcher*>(data);
          const char* service = nullptr;
          g_variant_get(parameters, "(&s)", &service);
          {
            std::lock_guard lock(self->m_lock);
            self->m_items.push_back(service);
          }
          g_dbus_method_invocation_return_value(invocation, nullptr);
        },
        [](GDBusConnection*, const char*, const char*, const char*, const char*, GError**, gpointer data) -> GVariant* {
          auto* self = static_cast<FakeWatcher*>(data);
          std::lock_guard lock(self->m_lock);
          return g_variant_new_boolean(self->m_host);
        },
        nullptr,
        {}};
    guint object = 0, name = 0;
    if (m_bus) {
      object = g_dbus_connection_register_object(m_bus, "/StatusNotifierWatcher", node->interfaces[0], &vtable, this,
                                                 nullptr, nullptr);
      name = g_bus_own_name_on_connection(
          m_bus, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
          [](GDBusConnection*, const char*, gpointer data) {
            auto* self = static_cast<FakeWatcher*>(data);
            std::lock_guard lock(self->m_lock);
            self->m_owned = true;
          },
          nullptr, this, nullptr);
    }
    g_main_loop_run(m_loop);
    if (m_bus) {
      g_bus_unown_name(name);
      g_dbus_connection_unregister_object(m_bus, object);
      g_dbus_connection_close_sync(m_bus, nullptr, nullptr);
      g_object_unref(m_bus);
    }
    g_dbus_node_info_unref(node);
    g_main_context_pop_thread_default(m_context);
  }

  GMainContext* m_context = nullptr;
  GMainLoop* m_loop = nullptr;
  GDBusConnection* m_bus = nullptr;
  std::thread m_thread;
  std::mutex m_lock;
  bool m_host = false;
  bool m_owned = false;
  std::vector<std::string> m_items;
};

// A session bus of the test's own beside the system tray, so that watchers can come and go.
class WithBus : public WithTray {
 protected:
  void SetUp() override {
    WithTray::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    if (!on_path("dbus-daemon")) GTEST_SKIP() << "dbus-daemon not found: no session bus for the status-bar item";
    const fs::path socket = m_dir / "bus";
    m_address = "unix:path=" + socket.string();
    m_daemon.emplace(std::vector<std::string>{which("dbus-daemon"), "--session", "--nofork", "--address=" + m_address},
                     m_env, m_dir / "bus.log");
    ASSERT_TRUE(eventually([&] { return fs::exists(socket); }, 20s)) << test::read_file(m_dir / "bus.log");
    m_env.push_back("DBUS_SESSION_BUS_ADDRESS=" + m_address);
    m_client =
        g_dbus_connection_new_for_address_sync(m_address.c_str(),
                                               GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                    G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                               nullptr, nullptr, nullptr);
    ASSERT_TRUE(m_client);
  }
  void TearDown() override {
    if (m_client) g_object_unref(m_client);
    WithTray::TearDown();
  }

  static std::string item_of(pid_t pid) { return "org.kde.StatusNotifierItem-" + std::to_string(pid) + "-1"; }

  // A call to the program's item as a host makes it; the reply, or none.
  GVariant* call_item(pid_t pid, const char* interface, const char* method, GVariant* parameters) {
    return g_dbus_connection_call_sync(m_client, item_of(pid).c_str(), "/StatusNotifierItem", interface, method,
                                       parameters, nullptr, G_DBUS_CALL_FLAGS_NONE, 20000, nullptr, nullptr);
  }

  std::string m_address;
  std::optional<Child> m_daemon;
  GDBusConnection* m_client = nullptr;
};

// The item registers with each watcher that comes, a panel restarted included, and the X11 tray
// icon stands in for it whenever no watcher with a host is there.
TEST_F(WithBus, TheItemRegistersWithEachWatcherThatComesAndTheTrayIconStandsInWhileNoHostShowsIt) {
  Child program({VELLOMAR_PROGRAM_PATH}, m_env, m_dir / "program.log");
  const std::vector<std::string> item = {item_of(program.pid())};
  auto icon_shown = [&] { return !tray_icon_id(program.pid()).empty(); };
  ASSERT_TRUE(eventually(icon_shown, 20s)) << "no tray icon without a watcher\n"
                                           << test::read_file(m_dir / "program.log");
  {
    FakeWatcher panel(m_address, false);
    ASSERT_TRUE(eventually([&] { return panel.items() == item; }, 20s)) << "the item did not register";
    EXPECT_TRUE(icon_shown()) << "the tray icon went while no host shows the item";
    panel.add_host();
    EXPECT_TRUE(eventually([&] { return !icon_shown(); }, 20s)) << "the tray icon stayed beside a host";
  }
  EXPECT_TRUE(eventually(icon_shown, 20s)) << "no tray icon once the watcher went";
  FakeWatcher restarted(m_address, true);
  EXPECT_TRUE(eventually([&] { return restarted.items() == item; }, 20s)) << "the item did not register again";
  EXPECT_TRUE(eventually([&] { return !icon_shown(); }, 20s));
  expect_ends_on_sigterm(program, m_dir / "program.log");
}

// A host's Activate at a point toggles the panel there: below the point in the upper half of the
// screen, above it in the lower half, kept inside the screen (1920 x 1080, no panels here).
TEST_F(WithBus, ActivateAtAPointTogglesThePanelBelowOrAboveIt) {
  FakeWatcher panel(m_address, true);
  Child program({VELLOMAR_PROGRAM_PATH}, m_env, m_dir / "program.log");
  ASSERT_TRUE(eventually([&] { return panel.items().size() == 1; }, 20s)) << test::read_file(m_dir / "program.log");
  // Once the main window is up, with the pointer off the places where the panel drops: without a
  // window manager the keyboard focus goes with the pointer here, and a panel mapped under the
  // pointer hides at once, as if it had lost the focus (the pointer is on a desktop's bar, which
  // the panel keeps clear of).
  ASSERT_TRUE(eventually([&] { return has_role(mapped_roles(program.pid()), "main"); }, 20s));
  run_text("xdotool mousemove 960 540");
  struct Case {
    int x, y;
    Geometry expected;
  };
  for (const Case& c :
       {Case{1900, 12, {1920 - 420, 12, 420, 640}}, Case{300, 1070, {300 - 210, 1070 - 640, 420, 640}}}) {
    SCOPED_TRACE("Activate at " + std::to_string(c.x) + ", " + std::to_string(c.y));
    GVariant* reply =
        call_item(program.pid(), "org.kde.StatusNotifierItem", "Activate", g_variant_new("(ii)", c.x, c.y));
    ASSERT_TRUE(reply);
    g_variant_unref(reply);
    ASSERT_TRUE(eventually([&] { return has_role(mapped_roles(program.pid()), "menubar"); }, 20s));
    // Mapped first where it was last, then moved on a loaded machine: the place it comes to.
    std::optional<Geometry> shown;
    eventually(
        [&] {
          shown = geometry_of(window_id(program.pid(), "menubar"));
          return shown && shown->x == c.expected.x && shown->y == c.expected.y;
        },
        20s);
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->x, c.expected.x);
    EXPECT_EQ(shown->y, c.expected.y);
    reply = call_item(program.pid(), "org.kde.StatusNotifierItem", "Activate", g_variant_new("(ii)", c.x, c.y));
    ASSERT_TRUE(reply);
    g_variant_unref(reply);
    EXPECT_TRUE(eventually([&] { return !has_role(mapped_roles(program.pid()), "menubar"); }, 20s));
  }
  expect_ends_on_sigterm(program, m_dir / "program.log");
}

// The item's pixels are the icon's, each pixel's bytes alpha, red, green, blue, as hosts read them,
// with the icon's transparent corners at every size.
TEST_F(WithBus, TheItemsPixelsAreTheIconsInAlphaRedGreenBlueOrder) {
  FakeWatcher panel(m_address, true);
  Child program({VELLOMAR_PROGRAM_PATH}, m_env, m_dir / "program.log");
  ASSERT_TRUE(eventually([&] { return panel.items().size() == 1; }, 20s)) << test::read_file(m_dir / "program.log");
  GVariant* reply = call_item(program.pid(), "org.freedesktop.DBus.Properties", "Get",
                              g_variant_new("(ss)", "org.kde.StatusNotifierItem", "IconPixmap"));
  ASSERT_TRUE(reply);
  GVariant* pixmaps = nullptr;
  g_variant_get(reply, "(v)", &pixmaps);
  GdkPixbuf* icon = gdk_pixbuf_new_from_file(VELLOMAR_ICON_PATH, nullptr);
  ASSERT_TRUE(icon);
  const int size = gdk_pixbuf_get_width(icon);
  std::string expected;
  const guchar* pixels = gdk_pixbuf_read_pixels(icon);
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      const guchar* p = pixels + y * gdk_pixbuf_get_rowstride(icon) + x * 4;
      expected += {char(p[3]), char(p[0]), char(p[1]), char(p[2])};
    }
  }
  std::vector<int> sizes;
  bool own_size_matches = false;
  GVariantIter iter;
  g_variant_iter_init(&iter, pixmaps);
  gint32 width = 0, height = 0;
  GVariant* bytes = nullptr;
  while (g_variant_iter_next(&iter, "(ii@ay)", &width, &height, &bytes)) {
    sizes.push_back(width);
    gsize length = 0;
    const void* data = g_variant_get_fixed_array(bytes, &length, 1);
    EXPECT_EQ(length, static_cast<gsize>(width) * height * 4) << width << " x " << height;
    if (width == size && height == size)
      own_size_matches = std::string(static_cast<const char*>(data), length) == expected;
    // At every size the corners stay clear and the middle opaque; a scaled size's corner may take
    // a trace of the edge next to it from the scaling filter, but no more.
    if (length == static_cast<gsize>(width) * height * 4 && width > 0 && height > 0) {
      constexpr int kTrace = 16;
      auto alpha = [&](int x, int y) { return int(static_cast<const guchar*>(data)[(y * width + x) * 4]); };
      for (auto [x, y] : {std::pair{0, 0}, {width - 1, 0}, {0, height - 1}, {width - 1, height - 1}})
        EXPECT_LE(alpha(x, y), kTrace) << width << " x " << height << ": corner " << x << ", " << y;
      EXPECT_EQ(alpha(width / 2, height / 2), 255) << width << " x " << height << ": middle";
    }
    g_variant_unref(bytes);
  }
  EXPECT_EQ(sizes, (std::vector<int>{16, 22, 24, 32}));
  EXPECT_TRUE(own_size_matches) << "the icon's own size is not its pixels in ARGB order";
  g_object_unref(icon);
  g_variant_unref(pixmaps);
  g_variant_unref(reply);
  expect_ends_on_sigterm(program, m_dir / "program.log");
}

}  // namespace
}  // namespace vellomar

int main(int argc, char** argv) {
  if (!std::getenv("VELLOMAR_E2E_UNDER_XVFB")) {
    if (!vellomar::on_path("xvfb-run")) {
      std::printf("xvfb-run not found: the desktop end-to-end test is skipped\n");
      return vellomar::kSkipped;
    }
    for (const char* tool : {"xdotool", "import"}) {
      if (!vellomar::on_path(tool)) {
        std::printf("%s not found: the desktop end-to-end test is skipped\n", tool);
        return vellomar::kSkipped;
      }
    }
    ::setenv("VELLOMAR_E2E_UNDER_XVFB", "1", 1);
    std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    std::vector<std::string> args = {"xvfb-run", "-a", "-s", "-screen 0 1920x1080x24", self};
    for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
    std::vector<char*> raw;
    for (auto& a : args) raw.push_back(a.data());
    raw.push_back(nullptr);
    ::execvp("xvfb-run", raw.data());
    std::perror("xvfb-run");
    return 1;
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
