// The status-bar item in real desktop status areas, each started headless by tools/desktop-session:
// Xfce's panel on X11 (xfce), swaybar on Wayland (sway), GNOME Shell with its AppIndicator
// extension on nested Wayland (gnome) and KDE Plasma on Wayland (plasma). The program runs inside
// the session as the session gives it; the test talks to its item over the session bus as the host
// does (vellomar-status-client), and sees the panel through the host where the host tells (X11's
// windows; the screen's pixels on sway and Plasma, where it is a layer surface) and through the
// program where it does not (GNOME on Wayland); the program's windows through the host's lists
// (X11, sway's tree, KWin's window list).
//
// A host whose programs are not installed, or that does not come up, is skipped with a message;
// under CI (CI=true) xfce and sway, whose programs tools/deps.sh installs, are never skipped. Sessions need root
// (namespaces).
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "core/base/json.hpp"
#include "e2e/desktop/child.hpp"
#include "support/support.hpp"

namespace vellomar {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const fs::path kSessionTool = fs::path(VELLOMAR_SOURCE_DIR) / "tools" / "desktop-session";
constexpr std::chrono::seconds kPatience = 60s;

// What each host needs on the PATH (and GNOME its extension).
const std::map<std::string, std::vector<std::string>> kHostPrograms = {
    {"xfce", {"Xvfb", "xdpyinfo", "xfce4-panel", "xfwm4", "dbus-run-session", "xdotool", "xprop", "import"}},
    {"sway", {"sway", "swaybar", "swaymsg", "dbus-run-session", "grim", "wtype"}},
    {"gnome", {"Xvfb", "xdpyinfo", "gnome-shell", "dbus-run-session", "xdotool", "import"}},
    {"plasma", {"kwin_wayland", "kded5", "plasmashell", "dbus-run-session"}},
};
const fs::path kAppIndicatorExtension = "/usr/share/gnome-shell/extensions/ubuntu-appindicators@ubuntu.com";

// The status-bar menu as a host reads it: its labels in order ("-" a separator), each with the
// key of its accelerator (Control and that key).
struct MenuEntry {
  std::string label;
  std::string key;
};
const std::vector<MenuEntry> kMenu = {
    {"Open Vellomar Pro", "o"}, {"-", ""}, {"Add Project…", "n"},      {"Search or run…", "k"},
    {"Settings…", "comma"},     {"-", ""}, {"Quit Vellomar Pro", "q"},
};

// The program's click point: where a host's pointer is on an item at the right end of a top bar.
constexpr int kClickX = 1500, kClickY = 12;

std::string shell_word(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// The program the tests start: the probe of this build, or the one VELLOMAR_PROBE names.
std::string program_path() {
  const char* chosen = std::getenv("VELLOMAR_PROBE");
  return chosen ? chosen : VELLOMAR_PROBE_PATH;
}

// The desktop entry and the icons where an install for the user puts them, there before the
// desktop starts: how the desktop knows the program by name and the item names its icon. The entry
// starts the program under test (GLib passes over an entry whose program is not there).
void install_for_user(const fs::path& home) {
  const fs::path resources = fs::path(VELLOMAR_SOURCE_DIR) / "resources";
  const fs::path share = home / ".local" / "share";
  fs::create_directories(share / "applications");
  test::write_file(share / "applications" / "dev.vellomar.pro.desktop",
                   std::regex_replace(test::read_file(resources / "linux" / "dev.vellomar.pro.desktop"),
                                      std::regex("\nExec=[^\n]*"), "\nExec=" + program_path()));
  for (const auto& [file, size] : std::vector<std::pair<std::string, std::string>>{
           {"32x32.png", "32x32"}, {"128x128.png", "128x128"}, {"128x128@2x.png", "256x256"}}) {
    const fs::path folder = share / "icons" / "hicolor" / size / "apps";
    fs::create_directories(folder);
    fs::copy_file(resources / "icons" / file, folder / "dev.vellomar.pro.png");
  }
}

// An X display number that no X server holds here (the xfce session shares the host's /tmp).
int free_display(int from) {
  for (int n = from;; ++n) {
    if (!fs::exists("/tmp/.X" + std::to_string(n) + "-lock") && !fs::exists("/tmp/.X11-unix/X" + std::to_string(n)))
      return n;
  }
}

// One desktop session, started on first use and ended when the tests end.
class Session {
 public:
  explicit Session(std::string kind) : m_kind(std::move(kind)) {}
  ~Session() {
    if (m_started) run_text(shell_word(kSessionTool) + " stop " + shell_word(m_dir) + " >/dev/null 2>&1");
  }

  // Empty when the session runs, else why it does not.
  std::string start() {
    if (::geteuid() != 0) return "desktop sessions need root (namespaces)";
    for (const auto& program : kHostPrograms.at(m_kind)) {
      if (!on_path(program)) return program + " not found";
    }
    if (m_kind == "gnome" && !fs::exists(kAppIndicatorExtension)) return "GNOME's AppIndicator extension not found";
    m_dir = (m_tmp.path() / "session").string();
    install_for_user(fs::path(m_dir) / "home");
    // The build and the program may live under /tmp, which the Wayland sessions replace with their own.
    std::string keep = std::string(VELLOMAR_BINARY_DIR) + ":" + VELLOMAR_SOURCE_DIR;
    keep += ":" + fs::path(program_path()).parent_path().string();
    std::string command = "KEEP=" + shell_word(keep) + " XFCE_DISPLAY=:" + std::to_string(free_display(171)) +
                          " GNOME_HOST_DISPLAY=:" + std::to_string(free_display(181)) + " " + shell_word(kSessionTool) +
                          " start " + m_kind + " " + shell_word(m_dir) + " 2>&1";
    std::string said = run_text(command);
    m_started = true;
    if (said.find("ready") == std::string::npos) return m_kind + " did not come up: " + said;
    return {};
  }

  const std::string& kind() const { return m_kind; }
  const std::string& dir() const { return m_dir; }

  // The command line that runs `command` inside the session.
  std::string inside(const std::string& command) const {
    return shell_word(kSessionTool) + " run " + shell_word(m_dir) + " " + command;
  }
  std::string run(const std::string& command) const { return run_text(inside(command) + " 2>/dev/null"); }

  // The bus's answer to a request of vellomar-status-client, or none when it failed.
  std::optional<Json> ask_bus(const std::string& request) const {
    auto answer = parse_json(run(shell_word(VELLOMAR_STATUS_CLIENT) + " " + request));
    if (!answer || !answer->is_object()) return std::nullopt;
    return *answer;
  }

  // The program's environment on top of the session's: a program on GNOME's session finds its
  // Xwayland as it would there; one in Plasma's is told the desktop, as Plasma tells every program.
  std::vector<std::string> program_env() const {
    std::vector<std::string> env = {"NO_AT_BRIDGE=1", "LANG=C.UTF-8", "G_DEBUG=fatal-criticals"};
    if (m_kind == "plasma") env.push_back("XDG_CURRENT_DESKTOP=KDE");
    if (m_kind == "gnome") {
      env.push_back("DISPLAY=:0");
      for (const auto& entry : fs::directory_iterator(fs::path(m_dir) / "xdg")) {
        if (entry.path().filename().string().starts_with(".mutter-Xwaylandauth."))
          env.push_back("XAUTHORITY=" + entry.path().string());
      }
    }
    return env;
  }

  // KWin's window list (plasma), or none when KWin did not give it.
  std::optional<Json> kwin_windows() const {
    auto answer = ask_bus("kwin-windows " + shell_word((fs::path(m_dir) / "kwin.log").string()));
    if (!answer || !(*answer)["windows"].is_array()) return std::nullopt;
    return (*answer)["windows"];
  }

  // A picture of the whole screen.
  void picture(const fs::path& to) const {
    const fs::path at = fs::path(m_dir) / to.filename();
    if (m_kind == "plasma") {
      ask_bus("kwin-screenshot " + shell_word(at.string()));
    } else {
      run((m_kind == "sway" ? "grim " : "import -window root ") + shell_word(at));
    }
    std::error_code ec;
    fs::copy_file(at, to, fs::copy_options::overwrite_existing, ec);
  }

 private:
  std::string m_kind;
  test::TempDir m_tmp;
  std::string m_dir;
  bool m_started = false;
};

std::map<std::string, std::unique_ptr<Session>>& sessions() {
  static std::map<std::string, std::unique_ptr<Session>> all;
  return all;
}

class Sessions : public ::testing::Environment {
 public:
  void TearDown() override { sessions().clear(); }
};

struct Item {
  std::string name, path, menu;
};

struct Geometry {
  int x = 0, y = 0, width = 0, height = 0;
};

class StatusArea : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    const std::string& kind = GetParam();
    auto& session = sessions()[kind];
    if (!session) {
      session = std::make_unique<Session>(kind);
      m_why_not[kind] = session->start();
    }
    const std::string& why_not = m_why_not[kind];
    if (!why_not.empty()) {
      const char* ci = std::getenv("CI");
      if ((kind == "xfce" || kind == "sway") && ci && std::string(ci) == "true")
        FAIL() << "the CI's desktop did not start: " << why_not;
      GTEST_SKIP() << kind << " skipped: " << why_not;
    }
    m_session = session.get();
  }

  // Starts the program in the session.
  Child& start_program() {
    std::vector<std::string> argv = {kSessionTool.string(), "run", m_session->dir(), "env"};
    for (const auto& e : m_session->program_env()) argv.push_back(e);
    argv.push_back(program_path());
    const char* path = std::getenv("PATH");
    m_program.emplace(argv, std::vector<std::string>{std::string("PATH=") + (path ? path : "/usr/bin:/bin")}, m_log);
    return *m_program;
  }

  std::string log() const { return test::read_file(m_log); }

  // The program's item as the watcher lists it, once it has registered.
  std::optional<Item> registered_item() {
    std::optional<Item> found;
    const pid_t pid = m_program->pid();
    test::eventually(
        [&] {
          auto answer = m_session->ask_bus("items");
          if (!answer) return false;
          for (const auto& item : (*answer)["items"]) {
            if (item["pid"].is_number() && item["pid"].get<pid_t>() == pid) {
              found = Item{item["name"].get<std::string>(), item["path"].get<std::string>(), ""};
              return true;
            }
          }
          return false;
        },
        kPatience, 200ms);
    if (!found) return found;
    // Plasma's watcher (kded5) comes before the panel that shows the items and reserves its room.
    if (m_session->kind() == "plasma") {
      test::eventually(
          [&] {
            for (const auto& w : m_session->kwin_windows().value_or(Json::array())) {
              if (w.value("dock", false) && w.value("height", 0) > 0) return true;
            }
            return false;
          },
          kPatience, 500ms);
    }
    if (auto properties = m_session->ask_bus("item " + shell_word(found->name) + " " + shell_word(found->path))) {
      if ((*properties)["Menu"].is_string()) found->menu = (*properties)["Menu"].get<std::string>();
    }
    return found;
  }

  std::optional<Json> call(const Item& item, const std::string& method, int x = kClickX, int y = kClickY) {
    return m_session->ask_bus("call " + shell_word(item.name) + " " + shell_word(item.path) + " " + method + " " +
                              std::to_string(x) + " " + std::to_string(y));
  }

  // Whether the program has the window shown, as the shell tells it.
  std::optional<bool> visible(const std::string& window) {
    m_program->send(Json{{"visible", window}});
    auto line = m_program->wait_for([](const Json& l) { return l.value("probe", "") == "visible"; }, 10s);
    if (!line || !(*line)["visible"].is_boolean()) return std::nullopt;
    return (*line)["visible"].get<bool>();
  }

  // The panel as the host shows it, where the host tells: an X11 window of the program of the
  // panel's size; none where the host does not tell (a layer surface is no window in sway's tree
  // or KWin's task lists: see DropDownPanel).
  std::optional<Geometry> panel_on_screen() {
    const std::string pid = std::to_string(m_program->pid());
    if (m_session->kind() == "xfce") {
      std::stringstream ids(m_session->run("xdotool search --onlyvisible --pid " + pid + " --name 'Vellomar Pro'"));
      std::string id;
      while (ids >> id) {
        std::string info = m_session->run("xdotool getwindowgeometry --shell " + id);
        auto number = [&](const std::string& key) {
          auto at = info.find(key + "=");
          return at == std::string::npos ? -1 : std::atoi(info.c_str() + at + key.size() + 1);
        };
        Geometry g{number("X"), number("Y"), number("WIDTH"), number("HEIGHT")};
        if (g.width == 420 && g.height == 640) return g;
      }
      return std::nullopt;
    }
    return std::nullopt;
  }

  // The program's windows that the host lists for the user, each with its frame: X11's windows
  // the window manager shows in the task bar, the windows in sway's tree, the windows in KWin's
  // task lists.
  std::vector<Geometry> listed_windows() {
    std::vector<Geometry> listed;
    const pid_t pid = m_program->pid();
    if (m_session->kind() == "sway") {
      auto tree = parse_json(m_session->run("swaymsg -r -t get_tree"));
      std::function<void(const Json&)> visit = [&](const Json& node) {
        if (node.value("pid", -1) == pid && node.value("visible", false)) {
          const Json& r = node["window_rect"];  // the window's own size; "rect" adds sway's border
          listed.push_back({r["x"].get<int>(), r["y"].get<int>(), r["width"].get<int>(), r["height"].get<int>()});
        }
        for (const char* children : {"nodes", "floating_nodes"}) {
          if (node.contains(children))
            for (const auto& child : node[children]) visit(child);
        }
      };
      if (tree) visit(*tree);
    } else if (m_session->kind() == "plasma") {
      for (const auto& w : m_session->kwin_windows().value_or(Json::array())) {
        if (w.value("pid", -1) == pid && !w.value("skipTaskbar", true) && !w.value("minimized", false))
          listed.push_back({w["x"].get<int>(), w["y"].get<int>(), w["width"].get<int>(), w["height"].get<int>()});
      }
    }
    return listed;
  }

  // What the host knows the program's windows by, where the host tells: their X11 window class
  // (instance and class, either of which the desktops match to an entry's StartupWMClass; GDK
  // capitalises the class), or their app id in sway's tree.
  std::vector<std::vector<std::string>> names_on_desktop() {
    std::vector<std::vector<std::string>> names;
    const std::string pid = std::to_string(m_program->pid());
    if (m_session->kind() == "xfce") {
      std::stringstream ids(m_session->run("xdotool search --pid " + pid + " --name 'Vellomar Pro'"));
      std::string id;
      while (ids >> id) {
        // WM_CLASS = "instance", "class"
        std::stringstream said(m_session->run("xprop -notype -id " + id + " WM_CLASS"));
        std::vector<std::string> both;
        std::string part;
        std::getline(said, part, '"');
        while (std::getline(said, part, '"')) {
          both.push_back(part);
          std::getline(said, part, '"');
        }
        names.push_back(both);
      }
    } else if (m_session->kind() == "sway") {
      auto tree = parse_json(m_session->run("swaymsg -r -t get_tree"));
      std::function<void(const Json&)> visit = [&](const Json& node) {
        if (node.value("pid", -1) == m_program->pid() && node["app_id"].is_string())
          names.push_back({node["app_id"].get<std::string>()});
        for (const char* children : {"nodes", "floating_nodes"}) {
          if (node.contains(children))
            for (const auto& child : node[children]) visit(child);
        }
      };
      if (tree) visit(*tree);
    } else if (m_session->kind() == "plasma") {
      for (const auto& w : m_session->kwin_windows().value_or(Json::array())) {
        if (w.value("pid", -1) == m_program->pid() && w.value("normalWindow", false))
          names.push_back({w["resourceClass"].get<std::string>(), w["desktopFileName"].get<std::string>()});
      }
    }
    return names;
  }

  bool host_tells_windows() const { return m_session->kind() != "gnome"; }
  bool host_tells_panel() const { return m_session->kind() == "xfce"; }

  // Whether the panel is shown (or hidden), as the program and, where it tells, the host see it.
  bool panel_comes_to(bool shown) {
    return test::eventually(
        [&] {
          if (visible("menubar") != shown) return false;
          return !host_tells_panel() || panel_on_screen().has_value() == shown;
        },
        kPatience, 200ms);
  }

  std::optional<Json> menu_layout(const Item& item) {
    return m_session->ask_bus("menu " + shell_word(item.name) + " " + shell_word(item.menu));
  }

  // The dbusmenu id of the entry with this label, or none.
  std::optional<int> menu_id(const Item& item, const std::string& label) {
    auto layout = menu_layout(item);
    if (!layout) return std::nullopt;
    for (const auto& entry : (*layout)["entries"]) {
      if (entry["label"] == label) return entry["id"].get<int>();
    }
    return std::nullopt;
  }

  // Picks an entry of the item's menu as the host lets the user: through dbusmenu where the host
  // reads it; on sway, whose bar draws no menu and where a Wayland program cannot pop one at the
  // bar, from the panel that a click on the item shows.
  ::testing::AssertionResult pick(const Item& item, const std::string& label) {
    if (m_session->kind() == "sway") {
      if (!call(item, "Activate") || !panel_comes_to(true))
        return ::testing::AssertionFailure() << "Activate did not show the panel";
      // Clicked once the report is on its way: "Quit Vellomar Pro" ends the program.
      const std::string script =
          "const a = [...document.querySelectorAll('[role=menuitem]')].find((e) => "
          "e.querySelector('.grow')?.textContent === " +
          dump_compact(Json(label)) + "); if (!a) return; setTimeout(() => a.click())";
      if (!ask(*m_program, "menubar", "picked", script, kPatience))
        return ::testing::AssertionFailure() << "the panel has no entry " << label;
      return ::testing::AssertionSuccess();
    }
    auto id = menu_id(item, label);
    if (!id) return ::testing::AssertionFailure() << "the item's menu has no entry " << label;
    if (!m_session->ask_bus("click " + shell_word(item.name) + " " + shell_word(item.menu) + " " + std::to_string(*id)))
      return ::testing::AssertionFailure() << "the menu's Event failed";
    return ::testing::AssertionSuccess();
  }

  fs::path picture_path(const std::string& suffix) const {
    return fs::path(VELLOMAR_PICTURES) / ("status-" + m_session->kind() + suffix + ".png");
  }

  Session* m_session = nullptr;
  test::TempDir m_tmp;
  fs::path m_log = m_tmp.path() / "program.log";
  std::optional<Child> m_program;
  static inline std::map<std::string, std::string> m_why_not;
};

// The program's item is registered with the host's watcher, says who it is, carries its icon (by
// name too, installed for the user) and its menu; Activate shows the panel and a second one hides it. Nothing GTK warns
// of at start.
TEST_P(StatusArea, TheItemIsRegisteredAndItsActivateShowsAndHidesThePanel) {
  start_program();
  auto item = registered_item();
  ASSERT_TRUE(item) << "the program registered no item with the watcher\n" << log();
  auto properties = m_session->ask_bus("item " + shell_word(item->name) + " " + shell_word(item->path));
  ASSERT_TRUE(properties);
  EXPECT_FALSE((*properties)["Id"].get<std::string>().empty());
  EXPECT_EQ((*properties)["IconName"], "dev.vellomar.pro") << "the installed icon is not named";
  EXPECT_EQ((*properties)["Category"], "ApplicationStatus");
  EXPECT_EQ((*properties)["Status"], "Active");
  EXPECT_EQ((*properties)["Title"], "Vellomar Pro");
  EXPECT_EQ((*properties)["ToolTip"], "Vellomar Pro");
  EXPECT_EQ((*properties)["ItemIsMenu"], false);
  EXPECT_FALSE(item->menu.empty() || item->menu == "/") << "the item names no menu";
  ASSERT_TRUE((*properties)["IconPixmap"].is_array() && !(*properties)["IconPixmap"].empty()) << "no icon pixels";
  for (const auto& pixmap : (*properties)["IconPixmap"]) EXPECT_TRUE(pixmap["whole"].get<bool>()) << pixmap;
  ASSERT_TRUE(ask(*m_program, "main", "ready", "", kPatience)) << "the main window's page did not load\n" << log();
  m_session->picture(picture_path(""));
  // The desktop matches the windows to the desktop entry dev.vellomar.pro.desktop by these.
  if (host_tells_windows()) {
    const auto names = names_on_desktop();
    EXPECT_FALSE(names.empty()) << "the host does not show the main window";
    for (const auto& name : names) EXPECT_THAT(name, ::testing::Contains("dev.vellomar.pro"));
  }

  EXPECT_EQ(visible("menubar"), false) << "the panel is shown before any click";
  ASSERT_TRUE(call(*item, "Activate"));
  ASSERT_TRUE(panel_comes_to(true)) << "Activate did not show the panel\n" << log();
  if (m_session->kind() == "xfce") {
    // Dropped right under the top bar, centred on the point as far as the work area lets it.
    const std::string said = m_session->run("xprop -root -notype _NET_WORKAREA");
    std::stringstream area(said.substr(said.find('=') + 1));
    Geometry work;
    char comma;
    area >> work.x >> comma >> work.y >> comma >> work.width >> comma >> work.height;
    auto panel = panel_on_screen();
    ASSERT_TRUE(panel);
    ASSERT_GT(work.y, 0) << "the top panel reserves no room";
    EXPECT_EQ(panel->y, work.y);
    EXPECT_EQ(panel->x, std::clamp(kClickX - 210, work.x, work.x + work.width - 420));
  }
  ask(*m_program, "menubar", "drawn", "await new Promise((f) => requestAnimationFrame(() => requestAnimationFrame(f)))",
      kPatience);
  m_session->picture(picture_path("-panel"));
  ASSERT_TRUE(call(*item, "Activate"));
  EXPECT_TRUE(panel_comes_to(false)) << "a second Activate did not hide the panel\n" << log();

  const std::string said = log();
  EXPECT_EQ(said.find("Gtk-CRITICAL"), std::string::npos) << said;
  EXPECT_EQ(said.find("Gtk-WARNING"), std::string::npos) << said;
}

// The menu has its five entries and two separators in order, with their accelerators, as the host
// reads it (dbusmenu; on sway the panel's entries); its first entry brings back the main window
// once it was closed.
TEST_P(StatusArea, TheMenuHasItsEntriesInOrderAndItsFirstBringsBackTheMainWindow) {
  start_program();
  auto item = registered_item();
  ASSERT_TRUE(item) << "the program registered no item with the watcher\n" << log();
  ASSERT_TRUE(test::eventually([&] { return visible("main") == true; }, kPatience, 200ms)) << log();
  m_program->send(Json{{"hide", "main"}});
  ASSERT_TRUE(test::eventually([&] { return visible("main") == false; }, kPatience, 200ms));
  if (m_session->kind() == "sway") {
    // swaybar asks for the menu at the pointer, which the program cannot show there; it stays up and
    // its panel holds the menu's entries (the panel's own in between).
    ASSERT_TRUE(call(*item, "ContextMenu"));
    ASSERT_TRUE(visible("main").has_value()) << "the program did not come through ContextMenu\n" << log();
    ASSERT_TRUE(call(*item, "Activate"));
    ASSERT_TRUE(panel_comes_to(true)) << log();
    auto entries =
        ask(*m_program, "menubar", "entries",
            "r.labels = [...document.querySelectorAll('[role=menuitem] .grow')].map((e) => e.textContent)", kPatience);
    ASSERT_TRUE(entries);
    Json wanted = Json::array(), shown = Json::array();
    for (const auto& entry : kMenu) {
      if (entry.label != "-" && entry.label != "Add Project…") wanted.push_back(entry.label);
    }
    for (const auto& label : (*entries)["labels"]) {
      if (std::find(wanted.begin(), wanted.end(), label) != wanted.end()) shown.push_back(label);
    }
    EXPECT_EQ(shown, wanted) << (*entries)["labels"];
    ASSERT_TRUE(call(*item, "Activate"));
    ASSERT_TRUE(panel_comes_to(false));
    ASSERT_TRUE(pick(*item, "Open Vellomar Pro"));
  } else {
    auto layout = menu_layout(*item);
    ASSERT_TRUE(layout) << "the item's menu gives no layout";
    Json shown = Json::array();
    for (const auto& entry : (*layout)["entries"]) {
      if (entry["visible"].get<bool>()) shown.push_back(entry);
    }
    ASSERT_EQ(shown.size(), kMenu.size()) << *layout;
    for (std::size_t i = 0; i < kMenu.size(); ++i) {
      SCOPED_TRACE("entry " + std::to_string(i) + ": " + shown[i].dump());
      if (kMenu[i].label == "-") {
        EXPECT_EQ(shown[i]["type"], "separator");
        continue;
      }
      EXPECT_EQ(shown[i]["type"], "standard");
      EXPECT_EQ(shown[i]["label"], kMenu[i].label);
      EXPECT_TRUE(shown[i]["enabled"].get<bool>());
      EXPECT_EQ(shown[i]["children"], 0);
      ASSERT_EQ(shown[i]["shortcut"].size(), 1u);
      const Json& keys = shown[i]["shortcut"][0];
      ASSERT_EQ(keys.size(), 2u);
      EXPECT_EQ(keys[0], "Control");
      std::string key = keys[1].get<std::string>();
      for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      EXPECT_EQ(key, kMenu[i].key);
    }
    ASSERT_TRUE(pick(*item, "Open Vellomar Pro"));
  }
  EXPECT_TRUE(test::eventually([&] { return visible("main") == true; }, kPatience, 200ms))
      << "\"Open Vellomar Pro\" did not bring the main window back\n"
      << log();
}

// "Quit Vellomar Pro" from the item's menu ends the program with 0.
TEST_P(StatusArea, QuitFromTheMenuEndsTheProgramWithZero) {
  start_program();
  auto item = registered_item();
  ASSERT_TRUE(item) << "the program registered no item with the watcher\n" << log();
  ASSERT_TRUE(ask(*m_program, "main", "ready", "", kPatience)) << log();
  ASSERT_TRUE(pick(*item, "Quit Vellomar Pro"));
  auto status = m_program->wait_exit(kPatience);
  ASSERT_TRUE(status) << "still running after the quit\n" << log();
  EXPECT_TRUE(WIFEXITED(*status)) << log();
  EXPECT_EQ(WEXITSTATUS(*status), 0) << log();
}

INSTANTIATE_TEST_SUITE_P(Hosts, StatusArea, ::testing::Values("xfce", "sway", "gnome", "plasma"),
                         [](const auto& info) { return info.param; });

// A picture's pixels, RGB.
struct Picture {
  int width = 0, height = 0;
  std::vector<unsigned char> rgb;
  const unsigned char* at(int x, int y) const { return rgb.data() + (static_cast<std::size_t>(y) * width + x) * 3; }
};

std::optional<Picture> load_picture(const fs::path& file) {
  GdkPixbuf* loaded = gdk_pixbuf_new_from_file(file.c_str(), nullptr);
  if (!loaded) return std::nullopt;
  Picture picture{gdk_pixbuf_get_width(loaded), gdk_pixbuf_get_height(loaded), {}};
  const int channels = gdk_pixbuf_get_n_channels(loaded), stride = gdk_pixbuf_get_rowstride(loaded);
  const guchar* pixels = gdk_pixbuf_get_pixels(loaded);
  picture.rgb.reserve(static_cast<std::size_t>(picture.width) * picture.height * 3);
  for (int y = 0; y < picture.height; ++y) {
    for (int x = 0; x < picture.width; ++x) {
      const guchar* p = pixels + y * stride + x * channels;
      picture.rgb.insert(picture.rgb.end(), p, p + 3);
    }
  }
  g_object_unref(loaded);
  return picture;
}

// The colour the panel's page is painted in for the pictures, one no host draws.
bool marked(const unsigned char* p) { return p[0] > 235 && p[1] < 20 && p[2] > 235; }

// The rectangle that holds every marked pixel, and how many pixels in it are not marked.
struct MarkedArea {
  Geometry box;
  long unmarked = 0;
};
std::optional<MarkedArea> marked_area(const Picture& picture) {
  int left = picture.width, top = picture.height, right = -1, bottom = -1;
  for (int y = 0; y < picture.height; ++y) {
    for (int x = 0; x < picture.width; ++x) {
      if (!marked(picture.at(x, y))) continue;
      left = std::min(left, x), right = std::max(right, x), top = std::min(top, y), bottom = std::max(bottom, y);
    }
  }
  if (right < 0) return std::nullopt;
  MarkedArea area{{left, top, right - left + 1, bottom - top + 1}, 0};
  for (int y = top; y <= bottom; ++y) {
    for (int x = left; x <= right; ++x) area.unmarked += !marked(picture.at(x, y));
  }
  return area;
}

// The share of the pixels in the rectangle (inside the pictures) that differ between the two.
double changed_in(const Picture& before, const Picture& after, int left, int top, int right, int bottom) {
  left = std::max(left, 0), top = std::max(top, 0);
  right = std::min(right, std::min(before.width, after.width));
  bottom = std::min(bottom, std::min(before.height, after.height));
  long all = 0, changed = 0;
  for (int y = top; y < bottom; ++y) {
    for (int x = left; x < right; ++x) {
      ++all;
      const unsigned char *a = before.at(x, y), *b = after.at(x, y);
      for (int c = 0; c < 3; ++c) {
        if (std::abs(a[c] - b[c]) > 8) {
          ++changed;
          break;
        }
      }
    }
  }
  return all ? static_cast<double>(changed) / static_cast<double>(all) : 0;
}

// Of the four bands `width` wide along the box's sides, outside it, the largest share of pixels
// that differ between the two pictures: a title bar or a frame drawn around the panel changes
// most of one.
double most_changed_beside(const Picture& before, const Picture& after, const Geometry& box, int width) {
  const int right = box.x + box.width, bottom = box.y + box.height;
  return std::max({changed_in(before, after, box.x - width, box.y - width, right + width, box.y),
                   changed_in(before, after, box.x - width, bottom, right + width, bottom + width),
                   changed_in(before, after, box.x - width, box.y, box.x, bottom),
                   changed_in(before, after, right, box.y, right + width, bottom)});
}

// Where the panel goes for a point a host gives, in the sessions' layouts (tools/desktop-session):
// screens of 1600 × 1000; sway's bar at the top, 28 px high; Plasma's panel at the bottom, 44 px.
struct PanelCase {
  std::string host;
  int x, y;           // the point Activate gives
  Geometry expected;  // the panel's pixels
  std::string what;
};
const std::vector<PanelCase> kPanelCases = {
    {"sway", 800, 12, {590, 28, 420, 640}, "below the bar, centred on the point"},
    {"sway", 1500, 12, {1180, 28, 420, 640}, "below the bar, kept inside the output at its right end"},
    {"sway", 0, 0, {1180, 28, 420, 640}, "no point: from the top right corner, below the bar"},
    {"plasma", 800, 978, {590, 316, 420, 640}, "above the bottom panel, centred on the point"},
    {"plasma", 1500, 978, {1180, 316, 420, 640}, "above the bottom panel, kept inside the output at its right end"},
    {"plasma", 0, 0, {1180, 0, 420, 640}, "no point: from the top right corner"},
};

// On a compositor with a layer shell (sway, KWin) the panel is a surface of it. After Activate at a
// point in the host's bar its pixels are at the bar's inner edge, centred on the point's x inside
// the output, with nothing drawn around them (no title bar, no frame); it is no window of the
// host's task lists or tree beside the main window; the next Activate hides it, and so does a
// click elsewhere (the focus going).
class DropDownPanel : public StatusArea {
 protected:
  // Shows the panel with Activate at the point and paints its page in the marking colour.
  ::testing::AssertionResult show_marked(const Item& item, int x, int y) {
    if (!call(item, "Activate", x, y) || !panel_comes_to(true))
      return ::testing::AssertionFailure() << "Activate did not show the panel\n" << log();
    const std::string paint =
        "let d = document.getElementById('test-mark'); if (!d) { d = document.createElement('div'); d.id = "
        "'test-mark'; d.style.cssText = 'position:fixed;inset:0;background:#ff00ff;z-index:2147483647'; "
        "document.body.appendChild(d); } await new Promise((f) => requestAnimationFrame(() => "
        "requestAnimationFrame(f)))";
    if (!ask(*m_program, "menubar", "painted", paint, kPatience))
      return ::testing::AssertionFailure() << "the panel's page did not answer\n" << log();
    return ::testing::AssertionSuccess();
  }

  // The panel's marked pixels once they are on the screen, with the picture they are in.
  std::optional<std::pair<MarkedArea, Picture>> marked_on_screen(const std::string& name) {
    std::optional<std::pair<MarkedArea, Picture>> found;
    test::eventually(
        [&] {
          m_session->picture(picture_path(name));
          auto picture = load_picture(picture_path(name));
          if (!picture) return false;
          auto area = marked_area(*picture);
          if (!area) return false;
          found.emplace(*area, std::move(*picture));
          return area->box.width == 420 && area->box.height == 640;  // drawn whole
        },
        kPatience, 500ms);
    return found;
  }

  // A picture of the screen once it stays the same between two pictures but for a clock.
  std::optional<Picture> settled_picture(const std::string& name) {
    std::optional<Picture> last, settled;
    test::eventually(
        [&] {
          m_session->picture(picture_path(name));
          auto now = load_picture(picture_path(name));
          if (!now) return false;
          const bool same = last && last->width == now->width && last->height == now->height &&
                            changed_in(*last, *now, 0, 0, now->width, now->height) < 0.001;
          last = std::move(now);
          if (same) settled = last;
          return same;
        },
        kPatience, 300ms);
    return settled;
  }

  // A click where the panel is not: on sway, the seat's pointer on the main window; on Plasma, the
  // main window activated by KWin, as a click on it does.
  void click_elsewhere() {
    if (m_session->kind() == "sway") {
      m_session->run("swaymsg seat seat0 cursor set 100 900");
      m_session->run("swaymsg seat seat0 cursor press button1");
      m_session->run("swaymsg seat seat0 cursor release button1");
    } else {
      m_session->ask_bus("kwin-activate " + shell_word((fs::path(m_session->dir()) / "kwin.log").string()) + " " +
                         std::to_string(m_program->pid()));
    }
  }
};

TEST_P(DropDownPanel, ItDropsFromTheBarBareAndOutOfTheTaskListsAndHidesOnTheNextClickOrAClickElsewhere) {
  start_program();
  auto item = registered_item();
  ASSERT_TRUE(item) << "the program registered no item with the watcher\n" << log();
  ASSERT_TRUE(ask(*m_program, "main", "ready", "", kPatience)) << log();
  ASSERT_TRUE(test::eventually([&] { return listed_windows().size() == 1; }, kPatience, 500ms))
      << "the host does not list the main window alone";

  // Beside the main window, the shown panel is no window the host lists.
  ASSERT_TRUE(call(*item, "Activate", 800, GetParam() == "plasma" ? 978 : 12));
  ASSERT_TRUE(panel_comes_to(true)) << log();
  ask(*m_program, "menubar", "drawn", "await new Promise((f) => requestAnimationFrame(() => requestAnimationFrame(f)))",
      kPatience);
  m_session->picture(picture_path("-panel-over-main"));
  const auto listed = listed_windows();
  EXPECT_EQ(listed.size(), 1u) << "the host lists a second window of the program";
  for (const auto& w : listed) {
    EXPECT_FALSE(w.width == 420 || w.height == 640)
        << "the panel is listed: " << w.x << "," << w.y << " " << w.width << "x" << w.height;
  }
  // A click elsewhere takes the focus, and the panel hides.
  click_elsewhere();
  EXPECT_TRUE(panel_comes_to(false)) << "a click elsewhere did not hide the panel\n" << log();

  // Its pixels, on a screen with nothing else of the program.
  m_program->send(Json{{"hide", "main"}});
  ASSERT_TRUE(test::eventually([&] { return visible("main") == false; }, kPatience, 200ms));
  for (const auto& c : kPanelCases) {
    if (c.host != GetParam()) continue;
    SCOPED_TRACE(c.what + " (Activate at " + std::to_string(c.x) + ", " + std::to_string(c.y) + ")");
    if (visible("menubar") == true) {
      ASSERT_TRUE(call(*item, "Activate"));
      ASSERT_TRUE(panel_comes_to(false));
    }
    auto before = settled_picture("-before");
    ASSERT_TRUE(before) << "the screen does not settle (the host still draws the windows going)";
    ASSERT_TRUE(show_marked(*item, c.x, c.y));
    const std::string name = "-panel-" + std::to_string(c.x) + "-" + std::to_string(c.y);
    auto shown = marked_on_screen(name);
    ASSERT_TRUE(shown) << "the panel's pixels are not on the screen (" << picture_path(name) << ")";
    const Geometry& box = shown->first.box;
    EXPECT_EQ(shown->first.unmarked, 0) << "the panel is not drawn whole";
    EXPECT_EQ(box.x, c.expected.x);
    EXPECT_EQ(box.y, c.expected.y);
    EXPECT_EQ(box.width, c.expected.width);
    EXPECT_EQ(box.height, c.expected.height);
    EXPECT_LT(most_changed_beside(*before, shown->second, box, 6), 0.1)
        << "something is drawn around the panel (a title bar, a frame): " << picture_path(name);
    // The next click on the item hides it.
    ASSERT_TRUE(call(*item, "Activate", c.x, c.y));
    EXPECT_TRUE(panel_comes_to(false)) << "a second Activate did not hide the panel\n" << log();
  }
  // The panel open as the user sees it, for the record.
  ASSERT_TRUE(call(*item, "Activate", 1500, GetParam() == "plasma" ? 978 : 12));
  ASSERT_TRUE(panel_comes_to(true));
  ask(*m_program, "menubar", "drawn",
      "document.getElementById('test-mark')?.remove(); "
      "await new Promise((f) => requestAnimationFrame(() => requestAnimationFrame(f)))",
      kPatience);
  m_session->picture(picture_path("-panel-open"));
}

INSTANTIATE_TEST_SUITE_P(Hosts, DropDownPanel, ::testing::Values("sway", "plasma"),
                         [](const auto& info) { return info.param; });

// A panel that comes again while the program runs (a new owner of the watcher's name) lists the
// item again.
class RestartedPanel : public StatusArea {};

TEST_P(RestartedPanel, AfterThePanelRestartsTheItemIsRegisteredAgain) {
  start_program();
  ASSERT_TRUE(registered_item()) << log();
  auto watcher = [&] { return m_session->ask_bus("owner org.kde.StatusNotifierWatcher").value_or(Json::object()); };
  const Json before = watcher();
  ASSERT_TRUE(before["pid"].is_number()) << before;
  // The panel ends, as at a crash, and a new one starts. The watcher lives in the panel's status
  // tray plugin, a process of the panel's own.
  int panel = 0;
  for (const auto& process : test::process_table()) {
    if (process.pid == before["pid"].get<int>()) panel = process.ppid;
  }
  ASSERT_GT(panel, 1);
  ASSERT_EQ(::kill(panel, SIGTERM), 0);
  // Gone, names and all: a panel that finds the last one's name still taken hands over to it and ends.
  ASSERT_TRUE(test::eventually([&] { return !test::process_alive(panel) && watcher()["owner"] != before["owner"]; },
                               kPatience, 200ms))
      << "the panel did not end";
  const std::string dir = shell_word(m_session->dir());
  m_session->run("sh -c " +
                 shell_word("xfce4-panel >" + dir + "/panel-again.log 2>&1 & echo $! >" + dir + "/panel-again.pid"));
  ASSERT_TRUE(test::eventually(
      [&] {
        const Json now = watcher();
        return now["owner"] != "" && now["owner"] != before["owner"];
      },
      kPatience, 200ms))
      << "the panel did not come back";
  EXPECT_TRUE(registered_item()) << "the item is not listed by the restarted panel\n" << log();
}

INSTANTIATE_TEST_SUITE_P(Hosts, RestartedPanel, ::testing::Values("xfce"), [](const auto& info) { return info.param; });

}  // namespace
}  // namespace vellomar

int main(int argc, char** argv) {
  // A program that ended early fails the test that writes to it rather than ending the tests.
  ::signal(SIGPIPE, SIG_IGN);
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new vellomar::Sessions);
  return RUN_ALL_TESTS();
}
