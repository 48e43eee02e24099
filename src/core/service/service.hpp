#pragma once
// The local hook service: a loopback HTTP service that the Pro plugin's hooks and tool server
// call. start_service binds 127.0.0.1 (port 47821, else any free port), makes this run's bearer
// token, writes the discovery file ~/.vellomar/pro/daemon.json and then serves; from then on the
// process-wide service cell holds the shared ServiceState, which the page commands read. The
// built-in playbooks live here too. Started by the setup step (launch_service); the exit
// handling removes the discovery file.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/files.hpp"
#include "core/base/home.hpp"  // daemon_file_path
#include "core/commands/commands.hpp"
#include "core/context/app.hpp"
#include "core/context/build_settings.hpp"

namespace vellomar {

inline constexpr std::uint16_t kServicePort = 47821;
inline constexpr const char* kServiceVersion = build::kVersion;
// Live sessions older than this are pruned by the next hook call and not reported.
inline constexpr std::uint64_t kLiveSessionSecs = 900;

struct LiveSession {
  std::string root;  // the guarded project root the session was last seen in
  std::uint64_t last_seen = 0;
};

struct PlaybookFetches {
  std::uint64_t fetches = 0;
  std::uint64_t last_fetch = 0;
};

// The one shared state of the running service, shared between the service cell, the request
// handlers (run-time workers) and the page commands (main thread). Counters and times are
// relaxed atomics; each map sits behind its own lock, never both held, never across file work.
struct ServiceState {
  ServiceState(App& app, std::string token, std::uint64_t started_at, std::uint16_t port)
      : app(app), token(std::move(token)), started_at(started_at), port(port) {}

  App& app;
  const std::string token;  // never logged, shown or put into an error text
  const std::uint64_t started_at;
  std::atomic<std::uint64_t> paused_until{0};
  std::atomic<std::uint64_t> hooks_served{0};
  std::atomic<std::uint64_t> edits_held{0};
  std::atomic<std::uint64_t> tool_calls{0};
  std::atomic<std::uint64_t> last_hook_at{0};
  std::mutex sessions_lock;
  std::map<std::string, LiveSession> sessions;  // Claude Code session id -> where and when
  std::mutex fetches_lock;
  std::map<std::string, PlaybookFetches> fetches;  // playbook role -> how often served
  const std::uint16_t port;

  bool paused(std::uint64_t now) const { return now < paused_until.load(std::memory_order_relaxed); }
};

// The task that starts the service and then serves until the process ends. Any failure before
// serving goes into the start-error cell; nothing is retried.
asio::awaitable<void> start_service(App& app);

// The setup step's start: spawns start_service on the run time (its handle dropped) and makes
// the exit handling remove the discovery file. Does something only the first time.
void launch_service(App& app);

// The service cell: the running service's state once the discovery file is written, else null.
std::shared_ptr<ServiceState> running_service();
// The start-error cell: the text that ended the start, if it ended early.
std::optional<std::string> service_start_error();

// Removes the discovery file while it still holds this run's token; never fails.
void remove_daemon_file();

// The guarded project that holds the folder (longest root wins, the later entry on a tie),
// exactly as stored in setup.json, which is read afresh on every call.
std::optional<std::string> find_guarded_project(App& app, std::string_view folder);
// Counts a hook call for a found root and keeps the live-session map.
void note_hook_call(ServiceState& state, const std::optional<std::string>& session_id, const std::string& root);
// The last component of the root, else the whole path.
std::string project_display_name(std::string_view root);

// The built-in playbooks, in their fixed order.
inline constexpr const char* kPlaybookRelease = "2026.10.2";
struct Playbook {
  std::string_view role;
  std::string_view text;  // Markdown with front matter
};
std::span<const Playbook> playbooks();
std::vector<std::string> playbook_roles();
// Exact, case-sensitive look-up of the whole role.
const Playbook* find_playbook(std::string_view role);
// The body of a playbook: what follows its front matter, leading white space removed.
std::string strip_front_matter(std::string_view text);

// The tool calls' reply: `error`, then `text`.
Json mcp_reply(const std::string& text, bool error);
// The MEMORY.md indexes of the project's agents, scope by scope, cut after 20480 bytes.
std::string memory_index_text(const std::string& root);
// The map of a feature named by its folder's name or dir, or the architecture map; none when
// the project has no such map.
std::optional<std::string> feature_map_text(const std::string& root, const std::string& feature);

// The page's commands over the service (quick, main thread).
ReplyValue cmd_service_status(App& app, const Args& args);
ReplyValue cmd_service_pause(App& app, const Args& args);
ReplyValue cmd_playbooks_list(App& app, const Args& args);
ReplyValue cmd_playbook_text(App& app, const Args& args);

namespace testing_seams {
// The port the start tries first (0: straight to a free port). In-process tests only, so that
// they never race the tests that need 47821.
void set_service_first_port(std::uint16_t port);
// Makes launch_service do nothing until released, for the command driver, which starts the
// service only when asked to.
void hold_service_launch(bool held);
// Shortens the connection deadlines (the wait for a request, the time to read one).
void set_service_deadlines(std::chrono::milliseconds idle, std::chrono::milliseconds read);
// While held, the task of each connection accepted meanwhile waits at its start until released,
// as if the run time's workers were far behind the accept loop, which goes on taking connections.
void hold_service_connections(bool held);
// How long a connection that waits for a request keeps its place once the slots run short
// (from when its task began to wait on it); returns the one before.
std::chrono::milliseconds set_service_wait_grace(std::chrono::milliseconds grace);
// How many connections the accept loop has taken so far, whether it now waits for room before it
// takes the next (for one of those closed to make room to be gone, or for a grace to run out), how
// many requests a connection's task has begun to wait for more of (their heads or their bodies),
// and how many connections their tasks have looked at (begun to wait on, or ended).
struct ServiceAccepts {
  std::size_t taken = 0;
  bool waiting_for_room = false;
  std::size_t reads_begun = 0;
  std::size_t looked = 0;
};
ServiceAccepts service_accepts();
}  // namespace testing_seams

}  // namespace vellomar
