/*
 * Starts the desktop program and stays in it until the event loop ends. The instance guard is
 * settled first, then the configuration is built and handed to the shell, and the handlers are set
 * before the set-up step and the loop. The handlers share the app and the tray positioner by
 * reference. The runtime is shut down before the shell is destroyed, after a normal end as well as
 * after a failed set-up. Failures are printed to stderr and give exit code 1.
 */
#include "desktop/run.hpp"

#include <pthread.h>

#include <cstdio>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>

#include "app/app.hpp"
#include "app/config/config.hpp"
#include "app/tray.hpp"
#include "core/base/files.hpp"
#include "core/context/build_settings.hpp"
#include "core/dispatch/dispatch.hpp"
#include "shell/gtk/gtk_shell.hpp"
#include "shell/gtk/linux_desktop.hpp"

#ifndef VELLOMAR_BUILD_RESOURCES
#define VELLOMAR_BUILD_RESOURCES ""
#endif

namespace vellomar {

namespace {

// std::thread can't be given a stack size, while a pthread attribute can.
constexpr std::size_t kConfigStack = 8 * 1024 * 1024;  // 8 MiB
constexpr const char* kBuildFailed = "failed to build Vellomar Pro";

// Builds the configuration on a thread of its own with an 8 MiB stack and waits for it; a
// failure there, or a thread that cannot start, is raised again here.
config::Configuration build_configuration_on_thread() {
  // Lives on this function's stack while the thread writes to it through a plain pointer. The join
  // below must therefore come before any return or throw once the thread has started.
  struct Job {
    std::optional<config::Configuration> result;
    std::exception_ptr failure;
  } job;
  pthread_attr_t attr;
  if (int err = pthread_attr_init(&attr); err != 0) throw std::runtime_error(os_error_text(err));
  pthread_attr_setstacksize(&attr, kConfigStack);
  pthread_t thread;
  // The lambda captures nothing, because only then does it convert to the plain function pointer
  // that pthread_create takes; job arrives through data.
  int err = pthread_create(
      &thread, &attr,
      [](void* data) -> void* {
        auto* j = static_cast<Job*>(data);
        try {
          j->result = config::build_configuration();
        } catch (...) {
          // An exception must not leave a thread's start routine, as that would end the whole
          // program, so it is carried over in job.
          j->failure = std::current_exception();
        }
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attr);
  // Checked before the join, since thread holds no usable handle when creation failed. The pthread
  // calls return the error number instead of setting errno.
  if (err != 0) throw std::runtime_error("couldn’t start the configuration thread: " + os_error_text(err));
  pthread_join(thread, nullptr);
  if (job.failure) std::rethrow_exception(job.failure);
  // With no failure stored, result is filled: the thread does one or the other.
  return std::move(*job.result);
}

std::optional<shell::PageResponse> serve_page(std::string_view path) {
  auto file = config::find_page_file(path);
  if (!file) return std::nullopt;
  return shell::PageResponse{std::move(file->bytes), std::move(file->content_type)};
}

int run_desktop(const RunHooks& hooks) {
  // The single-instance guard comes first: a second launch only brings the running copy forward.
  auto env = shell::linux_desktop::process_env();
  auto folder = shell::linux_desktop::instance_folder(env, build::kIdentifier);
  if (!folder) {
    std::fprintf(stderr, "vellomar-pro: %s\n", folder.error().c_str());
    return 1;
  }
  shell::InstanceGuard::Role role = shell::InstanceGuard::Role::Primary;
  auto guard = shell::InstanceGuard::acquire(*folder, role);
  if (!guard) {
    std::fprintf(stderr, "vellomar-pro: single-instance guard: %s\n", guard.error().c_str());
    return 1;
  }
  // A launch handed over to the running copy counts as a success and ends before any configuration
  // is built.
  if (role == shell::InstanceGuard::Role::HandedOver) return 0;

  config::Configuration configuration = build_configuration_on_thread();

  shell::GtkShellOptions options;
  options.identifier = configuration.identity.identifier;
  options.product_name = configuration.identity.product_name;
  options.content_security_policy = configuration.content_security_policy;
  options.page_operations = configuration.page_operations;
  options.default_window_icon_png = configuration.default_window_icon_png;
  options.pages = serve_page;
  options.fallback_resources = VELLOMAR_BUILD_RESOURCES;
  auto desktop = shell::GtkShell::create(std::move(options));
  if (!desktop) {
    std::fprintf(stderr, "%s: %s\n", kBuildFailed, desktop.error().c_str());
    return 1;
  }
  shell::GtkShell& shell = **desktop;

  int code = 0;
  {
    // Locals go in reverse order at the closing brace, so app is destroyed before the runtime it
    // was built on, and both before the shell is reset.
    Runtime runtime;
    App app{shell, runtime};
    Positioner positioner;
    shell::Handlers handlers;
    handlers.command = [&app, &hooks](shell::CommandCall& call) {
      // The hook sees each call first; when it returns true, the normal dispatch is skipped. An
      // empty hook is passed over.
      if (hooks.command && hooks.command(app, call)) return true;
      return dispatch_shell_call(app, call);
    };
    handlers.tray_event = [&app, &positioner](const shell::TrayEvent& event) {
      on_tray_icon_event(app, positioner, event);
    };
    handlers.menu_event = [&app](const std::string& id) { on_tray_menu_event(app, id); };
    handlers.window_event = [&app](const std::string& window, shell::WindowEvent& event) {
      on_window_event(app, window, event);
    };
    handlers.run_event = [&app](shell::RunEvent event) { on_run_event(app, event); };
    handlers.second_instance = [&app] { on_second_instance(app); };
    shell.set_handlers(std::move(handlers));
    shell.watch_instance_guard(**guard);
    shell.exit_on_signals();

    if (auto built = setup_app(app); !built) {
      std::fprintf(stderr, "vellomar-pro: set-up failed: %s\n", built.error().c_str());
      // The same order as at the normal end: tasks stop before the shell they may post to is taken
      // down.
      runtime.shutdown();
      desktop->reset();  // takes down whatever was built
      return 1;
    }
    if (hooks.after_setup) hooks.after_setup(app);
    code = shell.run();
    // Tasks still running may post replies; they end before the shell goes.
    runtime.shutdown();
  }
  desktop->reset();
  return code;
}

}  // namespace

int run(const RunHooks& hooks) {
  try {
    // A configuration failure raised again from its thread is caught here too. Exceptions not
    // derived from std::exception pass through.
    return run_desktop(hooks);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "vellomar-pro: %s\n", e.what());
    return 1;
  }
}

int run() { return run(RunHooks{}); }

}  // namespace vellomar
