/*
 * Stands in for the desktop by writing down what it is asked to do and keeping just enough state
 * to answer later questions. A window operation is recorded first, then meets the scripted error,
 * then the window map, so failed calls show up in the record too. Posted work waits in a queue
 * with its own lock until the test runs it through run_pending() or run_one(), on the calling
 * thread. The folder picker answers through that same queue, so its callback does not run until
 * the queue is worked off.
 */
#include "shell/fake/fake_shell.hpp"
#include "core/base/result.hpp"

namespace vellomar::shell {

FakeShell::FakeShell(Folders folders) : m_folders(std::move(folders)) {}

// Answers not named in the object keep their earlier value. Entries are applied one by one, so
// those handled before a refused entry stay set.
Status FakeShell::script(const Json& answers) {
  if (!answers.is_object()) return tl::unexpected(std::string("script: expected an object"));
  std::lock_guard lock(m_lock);
  // Maps each key to the member it sets, so one loop serves them all; a new scripted answer needs
  // an entry here as well as its member.
  const std::map<std::string, std::optional<std::string>*> texts = {
      {"pickFolder", &m_pick_folder},         {"loginItemError", &m_login_item_error},
      {"appDataError", &m_app_data_error},    {"revealError", &m_reveal_error},
      {"terminalError", &m_terminal_error},   {"windowError", &m_window_error},
      {"visibleError", &m_visible_error},
  };
  for (const auto& [key, value] : answers.items()) {
    auto slot = texts.find(key);
    if (slot == texts.end()) return tl::unexpected("script: unknown answer `" + key + "`");
    if (value.is_null()) {
      // Null takes the answer away: an operation scripted to fail works again, and the folder
      // picker reports that nothing was chosen.
      slot->second->reset();
    } else if (value.is_string()) {
      *slot->second = value.get<std::string>();
    } else {
      return tl::unexpected("script: `" + key + "` takes a text or null");
    }
  }
  return {};
}

void FakeShell::set_observer(std::function<void(const Json&)> observer) {
  std::lock_guard lock(m_lock);
  m_observer = std::move(observer);
}

// Returns a copy made under the lock, so the caller can go through it while further calls are
// being recorded.
std::vector<Json> FakeShell::calls() const {
  std::lock_guard lock(m_lock);
  return m_calls;
}

void FakeShell::clear_calls() {
  std::lock_guard lock(m_lock);
  m_calls.clear();
}

void FakeShell::record(Json call) {
  std::function<void(const Json&)> observer;
  {
    std::lock_guard lock(m_lock);
    m_calls.push_back(call);
    // The observer is copied out and called after the lock is released. m_lock is not recursive,
    // so an observer that calls calls() or clear_calls() would otherwise deadlock.
    observer = m_observer;
  }
  if (observer) observer(call);
}

std::size_t FakeShell::run_pending() {
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard lock(m_queue_lock);
    // Takes the whole queue in one step and runs it unlocked, so the functions may post more work.
    // That work waits for the next run: with two queued and the first posting a third, this
    // returns 2 and leaves one.
    batch.swap(m_queue);
  }
  for (auto& fn : batch) fn();
  return batch.size();
}

bool FakeShell::run_one(std::chrono::milliseconds wait) {
  std::function<void()> fn;
  {
    std::unique_lock lock(m_queue_lock);
    // The condition is tested before waiting, so an item posted earlier is taken at once and a
    // wait of zero simply polls. It also covers wake-ups that come without an item.
    if (!m_queue_ready.wait_for(lock, wait, [this] { return !m_queue.empty(); })) return false;
    fn = std::move(m_queue.front());
    m_queue.pop_front();
  }
  fn();
  return true;
}

void FakeShell::request_close(const std::string& label) {
  WindowEvent event{WindowEventKind::CloseRequested};
  if (m_handlers.window_event) m_handlers.window_event(label, event);
  // Read after the handler has run, as the handler prevents the close by setting it. After an
  // unprevented close the label is gone from the map, and later operations on it fail with
  // kWindowNotFound.
  if (!event.prevent_close) {
    record(Json{{"shell", "close"}, {"window", label}});
    m_windows.erase(label);
  }
}

void FakeShell::lose_focus(const std::string& label) {
  WindowEvent event{WindowEventKind::FocusLost};
  if (m_handlers.window_event) m_handlers.window_event(label, event);
}

// Gives the spec as the window was built: show() and hide() change the window's own flag, not
// spec.visible.
std::optional<WindowSpec> FakeShell::window_spec(const std::string& label) const {
  auto it = m_windows.find(label);
  if (it == m_windows.end()) return std::nullopt;
  return it->second.spec;
}

void FakeShell::set_outer_size(const std::string& label, PhysicalSize size) {
  auto it = m_windows.find(label);
  if (it != m_windows.end()) it->second.outer = size;
}

void FakeShell::set_handlers(Handlers handlers) { m_handlers = std::move(handlers); }

Status FakeShell::build_window(const WindowSpec& spec) {
  record(Json{{"shell", "build_window"}, {"window", spec.label}});
  if (m_window_error) return tl::unexpected(*m_window_error);
  // The outer size starts as the inner size without fractions, since there are no window borders
  // here; set_outer_size() gives it another value. Building a label that already exists replaces
  // that window and its state.
  Window window{spec, spec.visible,
                PhysicalSize{static_cast<int>(spec.inner_size.width), static_cast<int>(spec.inner_size.height)}};
  m_windows[spec.label] = std::move(window);
  return {};
}

bool FakeShell::has_window(const std::string& label) const { return m_windows.count(label) > 0; }

// Shared path of the simple window operations. The scripted error is checked before the label, so
// it also hides a missing window. `apply` runs before this returns, which lets callers capture
// locals by reference.
Status FakeShell::window_op(const char* op, const std::string& label, const std::function<void(Window&)>& apply) {
  record(Json{{"shell", op}, {"window", label}});
  if (m_window_error) return tl::unexpected(*m_window_error);
  auto it = m_windows.find(label);
  if (it == m_windows.end()) return tl::unexpected(std::string(kWindowNotFound));
  apply(it->second);
  return {};
}

Status FakeShell::show(const std::string& label) {
  return window_op("show", label, [](Window& w) { w.visible = true; });
}

Status FakeShell::hide(const std::string& label) {
  return window_op("hide", label, [](Window& w) { w.visible = false; });
}

Status FakeShell::unminimize(const std::string& label) {
  // Minimizing and focus are not kept as state, so only the record and the possible failure
  // remain.
  return window_op("unminimize", label, [](Window&) {});
}

Status FakeShell::focus(const std::string& label) {
  return window_op("focus", label, [](Window&) {});
}

Result<bool> FakeShell::is_visible(const std::string& label) {
  bool visible = false;
  auto status = window_op("is_visible", label, [&](Window& w) { visible = w.visible; });
  VELLOMAR_TRY(status);
  // Comes after the window checks, so a missing window is still reported as not found while
  // "visibleError" is set.
  if (m_visible_error) return tl::unexpected(*m_visible_error);
  return visible;
}

// Repeats the order of window_op() because its record also carries the coordinates. The position
// itself is not kept.
Status FakeShell::move(const std::string& label, int x, int y) {
  record(Json{{"shell", "move"}, {"window", label}, {"x", x}, {"y", y}});
  if (m_window_error) return tl::unexpected(*m_window_error);
  if (!has_window(label)) return tl::unexpected(std::string(kWindowNotFound));
  return {};
}

Result<PhysicalSize> FakeShell::outer_size(const std::string& label) {
  PhysicalSize size;
  auto status = window_op("outer_size", label, [&](Window& w) { size = w.outer; });
  VELLOMAR_TRY(status);
  return size;
}

// The script is recorded and never run.
Status FakeShell::eval(const std::string& label, const std::string& script) {
  record(Json{{"shell", "eval"}, {"window", label}, {"script", script}});
  if (m_window_error) return tl::unexpected(*m_window_error);
  if (!has_window(label)) return tl::unexpected(std::string(kWindowNotFound));
  return {};
}

Status FakeShell::build_tray(const TraySpec& spec) {
  record(Json{{"shell", "build_tray"}, {"id", spec.id}});
  m_tray = spec;
  return {};
}

Result<MonitorArea> FakeShell::monitor_at(double x, double y) {
  if (!m_monitor) return Shell::monitor_at(x, y);
  return *m_monitor;
}

void FakeShell::emit(const std::string& event, const std::string& payload_json) {
  auto payload = parse_json(payload_json);
  // A payload that doesn't parse is recorded as a plain string: {"a":1} appears as an object,
  // while oops appears as the text "oops".
  record(Json{{"event", event}, {"payload", payload ? *payload : Json(payload_json)}});
}

// Unlike a real exit this returns, so the code after the call still runs. A second call overwrites
// the kept code.
void FakeShell::exit(int code) {
  record(Json{{"shell", "exit"}, {"code", code}});
  m_exit_code = code;
}

void FakeShell::post_to_main(std::function<void()> fn) {
  {
    std::lock_guard lock(m_queue_lock);
    m_queue.push_back(std::move(fn));
  }
  // Notified after the lock is released, so the woken thread can take it right away.
  m_queue_ready.notify_one();
}

Result<fs::path> FakeShell::app_data_folder() {
  std::lock_guard lock(m_lock);
  if (m_app_data_error) return tl::unexpected(*m_app_data_error);
  return m_folders.app_data;
}

Result<fs::path> FakeShell::resource_folder() { return m_folders.resources; }
Result<fs::path> FakeShell::download_folder() { return m_folders.downloads; }

Result<bool> FakeShell::login_item_enabled() { return m_login_item; }

Status FakeShell::set_login_item(bool on) {
  record(Json{{"shell", "login_item"}, {"on", on}});
  // Returns before the flag changes, so after a failed change login_item_enabled() still reports
  // the old state.
  if (m_login_item_error) return tl::unexpected(*m_login_item_error);
  m_login_item = on;
  return {};
}

void FakeShell::pick_folder(const std::string& title, std::function<void(std::optional<std::string>)> done) {
  record(Json{{"shell", "pick_folder"}, {"title", title}});
  std::optional<std::string> answer;
  {
    // The answer is fixed when the picker is opened; scripting another one before the queue runs
    // does not change it.
    std::lock_guard lock(m_lock);
    answer = m_pick_folder;
  }
  post_to_main([done = std::move(done), answer] { done(answer); });
}

Status FakeShell::reveal(const fs::path& path) {
  record(Json{{"shell", "reveal"}, {"path", path.string()}});
  if (m_reveal_error) return tl::unexpected(*m_reveal_error);
  return {};
}

Status FakeShell::open_terminal(const fs::path& folder) {
  record(Json{{"shell", "terminal"}, {"path", folder.string()}});
  if (m_terminal_error) return tl::unexpected(*m_terminal_error);
  return {};
}

}  // namespace vellomar::shell
