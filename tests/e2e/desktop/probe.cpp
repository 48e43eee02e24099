// vellomar-pro-probe: the desktop program with a test outlet. It starts exactly as vellomar-pro
// does, then answers one extra page command, `e2e_report` (its arguments are printed as a line
// {"report":…} on standard output; every other command is told as a line {"command":…}) and `e2e_hold` (held without a
// reply until the line
// {"release":true}), and reads lines from standard input that steer the shell as
// the desktop would: {"eval":W,"script":S}, {"emit":E,"payload":JSON text}, {"hide":W},
// {"terminal":FOLDER} (opens the desktop's terminal there), {"menu":ID} (the status-bar menu's entry),
// {"visible":W} (prints whether the shell has the window shown).
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "app/tray.hpp"
#include "core/base/json.hpp"
#include "core/windows/windows.hpp"
#include "desktop/run.hpp"

namespace {

std::mutex g_out;
std::function<void(vellomar::shell::CommandReply)> g_held;  // main thread only
// The program while it runs; none from its exit event on, when the App is about to go. Lines
// that still come in then are dropped rather than steering a shell that is gone.
std::mutex g_app_lock;
vellomar::App* g_app = nullptr;

void print_line(const vellomar::Json& line) {
  std::string text = vellomar::dump_compact(line);
  std::lock_guard lock(g_out);
  std::fprintf(stdout, "%s\n", text.c_str());
  std::fflush(stdout);
}

void steer(vellomar::App& app, const vellomar::Json& in) {
  if (in.contains("eval")) {
    (void)app.shell.eval(in["eval"].get<std::string>(), in["script"].get<std::string>());
  } else if (in.contains("emit")) {
    app.shell.emit(in["emit"].get<std::string>(), in["payload"].get<std::string>());
  } else if (in.contains("menu")) {
    vellomar::on_tray_menu_event(app, in["menu"].get<std::string>());
  } else if (in.contains("visible")) {
    const std::string window = in["visible"].get<std::string>();
    auto visible = app.shell.is_visible(window);
    print_line(vellomar::Json{{"probe", "visible"},
                              {"window", window},
                              {"visible", visible ? vellomar::Json(*visible) : vellomar::Json(nullptr)}});
  } else if (in.contains("hide")) {
    (void)app.shell.hide(in["hide"].get<std::string>());
  } else if (in.contains("terminal")) {
    auto opened = app.shell.open_terminal(in["terminal"].get<std::string>());
    print_line(vellomar::Json{{"probe", "terminal"}, {"ok", static_cast<bool>(opened)}});
  } else if (in.contains("release") && g_held) {
    auto reply = std::move(g_held);
    g_held = nullptr;
    reply({true, "\"released\""});
    print_line(vellomar::Json{{"probe", "released"}});
  }
}

// Hands a line of standard input to the main thread; false once the program is ending.
bool take_line(const std::string& line) {
  auto in = vellomar::parse_json(line);
  if (!in || !in->is_object()) return true;
  std::lock_guard lock(g_app_lock);
  if (!g_app) return false;
  g_app->shell.post_to_main([in = *in] {
    std::lock_guard lock(g_app_lock);
    if (!g_app) return;
    try {
      steer(*g_app, in);
    } catch (const std::exception& e) {
      print_line(vellomar::Json{{"probe", "error"}, {"error", e.what()}});
    }
  });
  return true;
}

}  // namespace

int main() {
  vellomar::RunHooks hooks;
  hooks.command = [](vellomar::App&, vellomar::shell::CommandCall& call) {
    // Every command a page calls is told, so that a test sees the polls its page makes.
    if (call.name != "e2e_report") print_line(vellomar::Json{{"command", call.name}, {"window", call.window}});
    if (call.name == "e2e_hold") {
      g_held = call.reply;
      print_line(vellomar::Json{{"probe", "holding"}});
      return true;
    }
    if (call.name != "e2e_report") return false;
    auto args = vellomar::parse_json(call.args_json.empty() ? "null" : call.args_json);
    print_line(vellomar::Json{{"report", args ? *args : vellomar::Json(call.args_json)}, {"window", call.window}});
    call.reply({true, "null"});
    return true;
  };
  hooks.after_setup = [](vellomar::App& app) {
    {
      std::lock_guard lock(g_app_lock);
      g_app = &app;
    }
    vellomar::add_exit_step([](vellomar::App&) {
      std::lock_guard lock(g_app_lock);
      g_app = nullptr;
    });
    // Standard input is read with read(2), not through stdio: this thread waits for a line
    // inside the read, and a stdio read holds its stream's lock meanwhile, which the C library's
    // exit takes to flush the streams (glibc 2.41 does): the program would never end.
    std::thread([] {
      std::string pending;
      char buffer[4096];
      for (;;) {
        ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return;
        pending.append(buffer, static_cast<std::size_t>(got));
        for (std::size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1)) {
          if (!take_line(pending.substr(0, end))) return;
        }
      }
    }).detach();
    print_line(vellomar::Json{{"probe", "ready"}});
  };
  return vellomar::run(hooks);
}
