#pragma once
// vellomar-pro-plugin: the Pro plugin's hooks and tool server, run by Claude Code from the plugin's
// folder. It finds the app's local service through the discovery file, calls it with the file's
// bearer token, and answers Claude Code in its hook and MCP formats. Whatever goes wrong, a hook
// never holds Claude Code up: it exits 0 quickly and says nothing, and a tool says that Vellomar
// Pro isn't running.
#include <chrono>
#include <cstdint>
#include <istream>
#include <optional>
#include <ostream>
#include <string>

#include "core/base/json.hpp"

namespace vellomar::plugin {

using Clock = std::chrono::steady_clock;

// How long a hook waits for its input and for the service, and how long a tool call waits.
inline constexpr std::chrono::milliseconds kHookInputLimit{2000};
inline constexpr std::chrono::milliseconds kHookServiceLimit{2500};
inline constexpr std::chrono::milliseconds kToolServiceLimit{10000};
// Limits of what is read: the discovery file, a hook's input (a Write carries the whole file),
// one MCP message, and a service reply.
inline constexpr std::size_t kDiscoveryFileLimit = 64 * 1024;
inline constexpr std::size_t kHookInputBytesLimit = 64 * 1024 * 1024;
inline constexpr std::size_t kMcpMessageLimit = 16 * 1024 * 1024;
inline constexpr std::size_t kReplyLimit = 16 * 1024 * 1024;

// The running service as the discovery file names it.
struct Service {
  std::uint16_t port = 0;
  std::string token;
};

// ~/.vellomar/pro/daemon.json when it names a live process, a port and a usable token.
std::optional<Service> find_service();

// POSTs the JSON body to the service on 127.0.0.1 and gives the reply body when the service
// answered 200 with JSON before the deadline.
std::optional<Json> call_service(const Service& service, const std::string& path, const Json& body,
                                 Clock::time_point deadline);

// The hooks: read Claude Code's hook input from fd 0, write the answer (if any) to `out`.
int run_session_start_hook(std::ostream& out);
int run_pre_edit_hook(std::ostream& out);

// The stdio MCP server: newline-delimited JSON-RPC 2.0 from fd 0 to `out` until the input ends.
int run_mcp_server(std::ostream& out);

// One MCP message in, its reply (if it needs one) out; for tests of the protocol.
std::optional<Json> handle_mcp_message(const Json& message);

}  // namespace vellomar::plugin
