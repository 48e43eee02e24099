// vellomar-driver: the real command dispatcher on the fake shell, spoken to in JSON lines, so
// that end-to-end tests in any language can drive every command. See docs/architecture.md.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "app/app.hpp"
#include "core/base/clock.hpp"
#include "core/base/json.hpp"
#include "core/base/text.hpp"
#include "core/dispatch/dispatch.hpp"
#include "core/update/update.hpp"
#include "core/windows/windows.hpp"
#include "driver_service.hpp"
#include "shell/fake/fake_shell.hpp"

namespace {

using vellomar::Json;

std::mutex g_out_lock;

// The text, its newline and the flush share one lock, so lines printed from different threads
// cannot mix. Without the flush, output to a pipe would sit in the buffer while a test waits for
// it.
void print_line(const Json& line) {
  std::string text = vellomar::dump_compact(line);
  std::lock_guard lock(g_out_lock);
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

void print_driver_error(const std::string& text) { print_line(Json{{"driver", "error"}, {"error", text}}); }

struct Options {
  std::optional<std::string> app_data;
  std::string resources;
  std::string downloads;
  std::optional<std::uint64_t> now;
  bool service = false;
  vellomar::Settings settings = vellomar::Settings::built_in();
};

[[noreturn]] void usage(const std::string& problem) {
  std::fprintf(stderr,
               "vellomar-driver: %s\n"
               "usage: vellomar-driver --app-data DIR [--resources DIR] [--downloads DIR] [--now SECS] [--service]\n"
               "       [--marketplace-source S] [--account-base URL] [--manifest-url URL] [--updater-key KEY]\n"
               "       [--update-app-folder DIR]\n",
               problem.c_str());
  std::exit(2);
}

Options parse_options(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // Takes the next argument and moves `i` past it, so the loop does not read a value as an
    // option. An option that comes last without its value ends the program through usage().
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) usage(arg + " needs a value");
      return argv[++i];
    };
    if (arg == "--app-data")
      o.app_data = value();
    else if (arg == "--resources")
      o.resources = value();
    else if (arg == "--downloads")
      o.downloads = value();
    else if (arg == "--now") {
      std::string text = value();
      char* end = nullptr;
      unsigned long long secs = std::strtoull(text.c_str(), &end, 10);
      // `end` stops at the first character that is not part of the number: `12x` leaves it on `x`
      // and is refused. Empty text needs its own test, since `*end` is zero there too.
      if (text.empty() || *end) usage("--now takes whole seconds");
      o.now = secs;
    } else if (arg == "--service")
      o.service = true;
    else if (arg == "--marketplace-source")
      o.settings.marketplace_source = value();
    else if (arg == "--account-base")
      o.settings.account_base = value();
    else if (arg == "--manifest-url")
      o.settings.manifest_url = value();
    else if (arg == "--updater-key")
      o.settings.updater_key = value();
    else if (arg == "--update-app-folder")
      vellomar::testing_seams::set_update_app_folder(std::filesystem::path(value()));
    else
      usage("unknown option " + arg);
  }
  if (!o.app_data) usage("--app-data is required");
  return o;
}

// Turns input lines into clock changes, fake-shell scripts or commands, and counts the replies
// still owed so that the main loop knows when it may stop. It has no lock: its methods run on the
// main thread.
class Driver {
 public:
  Driver(vellomar::App& app, vellomar::shell::FakeShell& fake) : m_app(app), m_fake(fake) {}

  void handle(const std::string& line) {
    if (vellomar::trim(line).empty()) return;
    auto parsed = vellomar::parse_json(line);
    if (!parsed || !parsed->is_object()) {
      print_driver_error(parsed ? "an input line must be an object" : "unreadable input line: " + parsed.error());
      return;
    }
    const Json& in = *parsed;
    // The keys are tried in the order `now`, `script`, `command`, and a line that has several acts
    // on the first alone.
    if (in.contains("now")) {
      if (in["now"].is_null())
        vellomar::testing_seams::set_fixed_clock(std::nullopt);
      else if (in["now"].is_number_unsigned())
        vellomar::testing_seams::set_fixed_clock(in["now"].get<std::uint64_t>());
      else
        print_driver_error("now takes whole seconds or null");
      return;
    }
    if (in.contains("script")) {
      if (auto r = m_fake.script(in["script"]); !r) print_driver_error(r.error());
      return;
    }
    if (!in.contains("command") || !in["command"].is_string()) {
      print_driver_error("an input line needs \"command\", \"now\" or \"script\"");
      return;
    }
    // The id goes back just as it came, whatever its JSON type, or as null when there was none.
    Json id = in.contains("id") ? in["id"] : Json(nullptr);
    std::string name = in["command"].get<std::string>();
    Json args = in.contains("args") ? in["args"] : Json(nullptr);
    // Counted before the dispatch because the reply may come during that call; counting afterwards
    // would let the reply take the number below zero.
    ++m_owed;
    bool taken =
        vellomar::dispatch_command(m_app, {name, std::move(args), [this, id](vellomar::ReplyValue reply) {
                                             if (reply) {
                                               print_line(Json{{"id", id}, {"ok", true}, {"value", *reply}});
                                             } else {
                                               print_line(Json{{"id", id}, {"ok", false}, {"error", reply.error()}});
                                             }
                                             --m_owed;
                                           }});
    // No reply will come for a command that was not taken, so its count is taken back and the
    // answer is printed here.
    if (!taken) {
      --m_owed;
      print_line(
          Json{{"id", id}, {"ok", false}, {"notFound", true}, {"error", vellomar::command_not_found_text(name)}});
    }
  }

  void finish_input() { m_eof = true; }
  // Both parts are needed: nothing is owed before the first line either, and replies may still be
  // due after the last.
  bool done() const { return m_eof && m_owed == 0; }

 private:
  vellomar::App& m_app;
  vellomar::shell::FakeShell& m_fake;
  bool m_eof = false;  // main thread only
  int m_owed = 0;      // main thread only: replies still to come
};

}  // namespace

int main(int argc, char** argv) {
  Options options = parse_options(argc, argv);
  // Set before the App is built and set up, so that the set-up already sees the fixed time.
  if (options.now) vellomar::testing_seams::set_fixed_clock(options.now);

  vellomar::shell::FakeShell fake({*options.app_data, options.resources, options.downloads});
  vellomar::Runtime runtime;
  vellomar::App app{fake, runtime, options.settings};

  // The windows and the status-bar item exist as in the program; building them is not echoed.
  if (auto built = vellomar::setup_app(app); !built) {
    std::fprintf(stderr, "vellomar-driver: set-up failed: %s\n", built.error().c_str());
    return 1;
  }
  if (options.service) print_line(vellomar::driver::start_service_line(app));
  // Calls recorded during set-up are dropped, and the observer is added only afterwards, so the
  // echo starts with what the input causes.
  fake.clear_calls();
  fake.set_observer([](const Json& call) { print_line(call); });

  Driver driver(app, fake);
  // getline blocks, so reading has its own thread, which only posts work to the main one. `line`
  // is captured by value because the next read overwrites it. The end of input is posted last,
  // after the lines.
  std::thread input([&fake, &driver] {
    std::string line;
    while (std::getline(std::cin, line)) {
      fake.post_to_main([&driver, line] { driver.handle(line); });
    }
    fake.post_to_main([&driver] { driver.finish_input(); });
  });

  // The exit event comes once, when the shell is asked to exit (as the desktop's shell gives it
  // from its loop), else at the end of the input. Replies still owed then are still printed.
  bool exited = false;
  while (!driver.done()) {
    fake.run_one(std::chrono::milliseconds(100));
    // Tested after each step, so the exit event follows soon after the request; the loop itself
    // goes on until the input has ended and the replies are out.
    if (!exited && fake.exit_code()) {
      exited = true;
      vellomar::on_run_event(app, vellomar::shell::RunEvent::Exit);
    }
  }
  // done() needs finish_input, the thread's last post, so the thread is at its end and this wait
  // is short.
  input.join();

  if (!exited) vellomar::on_run_event(app, vellomar::shell::RunEvent::Exit);
  runtime.shutdown();
  // Runs what is still queued for the main thread after the shutdown, while `driver` and `app`,
  // which queued work may refer to, still exist.
  fake.run_pending();
  return 0;
}
