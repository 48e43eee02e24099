#pragma once
// The shell on GTK 3 and WebKitGTK 4.1: windows with web views showing pages of our own scheme,
// the page bridge, the status-bar item (a StatusNotifierItem, else a GtkStatusIcon) with its menu,
// events to the pages, the main loop, the XDG folders, the autostart entry, the native folder
// picker and the opener.
// No GTK or WebKit type appears in this header.
//
// Thread affinity: create, run and every Shell operation but post_to_main and the folder
// queries are main-thread only.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/gtk/single_instance.hpp"
#include "shell/shell.hpp"

namespace vellomar::shell {

// What the scheme handler serves for a path: the bytes and their content type.
struct PageResponse {
  std::string bytes;
  std::string content_type;
};

struct GtkShellOptions {
  std::string identifier;    // names the app data folder and the autostart entry
  std::string product_name;  // the program's name for the desktop
  std::string content_security_policy;
  std::vector<std::string> page_operations;  // what a page may ask of the shell
  std::string default_window_icon_png;       // empty: none
  // The page files: the file at a URL path, or none (the request then fails: no file).
  std::function<std::optional<PageResponse>(std::string_view path)> pages;
  fs::path fallback_resources;  // the build tree's resource folder
};

// The page scheme and the origin that the bridge answers.
inline constexpr const char* kPageScheme = "vellomar";
inline constexpr const char* kPageOrigin = "vellomar://localhost";

class GtkShell final : public Shell {
 public:
  // Opens the display and registers the page scheme before any web view exists. Fails when the
  // desktop cannot be reached.
  static Result<std::unique_ptr<GtkShell>> create(GtkShellOptions options);
  ~GtkShell() override;

  // Answers second launches from the event loop (calls the second-instance handler).
  void watch_instance_guard(InstanceGuard& guard);
  // SIGTERM and SIGINT end the program like exit(0).
  void exit_on_signals();
  // Shows what was built visible, then runs the event loop until exit(); returns the exit code.
  int run();

  void set_handlers(Handlers handlers) override;
  Status build_window(const WindowSpec& spec) override;
  bool has_window(const std::string& label) const override;
  Status show(const std::string& label) override;
  Status hide(const std::string& label) override;
  Status unminimize(const std::string& label) override;
  Status focus(const std::string& label) override;
  Result<bool> is_visible(const std::string& label) override;
  Status move(const std::string& label, int x, int y) override;
  Result<PhysicalSize> outer_size(const std::string& label) override;
  Status eval(const std::string& label, const std::string& script) override;
  Status build_tray(const TraySpec& spec) override;
  Result<MonitorArea> monitor_at(double x, double y) override;
  void emit(const std::string& event, const std::string& payload_json) override;
  void exit(int code) override;
  void post_to_main(std::function<void()> fn) override;
  Result<fs::path> app_data_folder() override;
  Result<fs::path> resource_folder() override;
  Result<fs::path> download_folder() override;
  Result<bool> login_item_enabled() override;
  Status set_login_item(bool on) override;
  void pick_folder(const std::string& title, std::function<void(std::optional<std::string>)> done) override;
  Status reveal(const fs::path& path) override;
  Status open_terminal(const fs::path& folder) override;

  struct Impl;

 private:
  explicit GtkShell(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> m;
};

// The page bridge's script, run at document start before the page's own scripts.
std::string bridge_script();

}  // namespace vellomar::shell
