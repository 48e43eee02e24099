#pragma once
// The shell in memory, for unit tests and the command driver. Every call is recorded as a JSON
// object in the driver's line form ({"shell":"show","window":"main"} and so on), windows keep
// their visibility, and tests script the answers the desktop would give (the folder the picker
// returns, a login item that fails, a folder that cannot be resolved).
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "core/base/json.hpp"
#include "shell/shell.hpp"

namespace vellomar::shell {

class FakeShell final : public Shell {
 public:
  struct Folders {
    fs::path app_data;
    fs::path resources;
    fs::path downloads;
  };
  explicit FakeShell(Folders folders);

  // Sets scripted answers from an object: "pickFolder" (text or null), "loginItemError",
  // "appDataError", "revealError", "terminalError", "windowError" (text or null: every window
  // operation fails with it), "visibleError". Unknown keys are refused.
  Status script(const Json& answers);

  // Each recorded call, as it happens (the driver prints them as lines).
  void set_observer(std::function<void(const Json&)> observer);
  std::vector<Json> calls() const;
  void clear_calls();

  // The main thread of the fake: runs what was posted, in order. run_pending runs what is queued
  // now; run_one waits up to `wait` for one item.
  std::size_t run_pending();
  bool run_one(std::chrono::milliseconds wait);

  // Delivers desktop events as the real shell would, for tests of the handlers.
  const Handlers& handlers() const { return m_handlers; }
  // What the real shell does with a close request: ask the listener, then close unless prevented.
  void request_close(const std::string& label);
  void lose_focus(const std::string& label);

  std::optional<int> exit_code() const { return m_exit_code; }
  std::optional<TraySpec> tray() const { return m_tray; }
  std::optional<WindowSpec> window_spec(const std::string& label) const;
  void set_outer_size(const std::string& label, PhysicalSize size);
  // The monitor every point lies on (none: no monitor information, as the shell's default).
  void set_monitor(std::optional<MonitorArea> monitor) { m_monitor = monitor; }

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

 private:
  struct Window {
    WindowSpec spec;
    bool visible = false;
    PhysicalSize outer;
  };

  void record(Json call);
  Status window_op(const char* op, const std::string& label, const std::function<void(Window&)>& apply);

  Folders m_folders;
  Handlers m_handlers;
  mutable std::mutex m_lock;  // guards the recorded calls and the scripted answers
  std::vector<Json> m_calls;
  std::function<void(const Json&)> m_observer;
  std::map<std::string, Window> m_windows;
  std::optional<TraySpec> m_tray;
  std::optional<int> m_exit_code;
  bool m_login_item = false;
  std::optional<MonitorArea> m_monitor;

  std::optional<std::string> m_pick_folder;
  std::optional<std::string> m_login_item_error;
  std::optional<std::string> m_app_data_error;
  std::optional<std::string> m_reveal_error;
  std::optional<std::string> m_terminal_error;
  std::optional<std::string> m_window_error;
  std::optional<std::string> m_visible_error;

  std::mutex m_queue_lock;
  std::condition_variable m_queue_ready;
  std::deque<std::function<void()>> m_queue;
};

}  // namespace vellomar::shell
