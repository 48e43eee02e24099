#pragma once
// The conventions every page command shares: how arguments are read, what a reply is, and how a
// command declares itself (quick on the main thread, or a task on the run time). The table of
// commands and dispatch_command are in core/dispatch.
#include <boost/asio/awaitable.hpp>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/json.hpp"
#include "core/base/record.hpp"
#include "core/base/result.hpp"
#include "core/context/app.hpp"

namespace vellomar {

// A command's reply: its result as JSON, or its error value (a text, or an object for the
// account commands). A command with no result replies null.
using ReplyValue = tl::expected<Json, Json>;
using Replier = std::function<void(ReplyValue)>;

inline ReplyValue reply_null() { return Json(nullptr); }
inline ReplyValue reply_error(std::string text) { return tl::unexpected(Json(std::move(text))); }

// A command's arguments: one JSON object, read key by key. Every failure is the shell's
// argument error, "invalid args `{key}` for command `{command}`: {complaint}".
class Args {
 public:
  Args(std::string command, Json args) : m_command(std::move(command)), m_args(std::move(args)) {}

  const std::string& command() const { return m_command; }

  template <class T>
  Result<T> required(std::string_view key) const {
    auto found = find(key);
    VELLOMAR_TRY(found);
    if (!*found) return tl::unexpected(error(key, "missing required key `" + std::string(key) + "`"));
    T out{};
    if (auto r = read_value(**found, out); !r) return tl::unexpected(error(key, r.error()));
    return out;
  }

  // A missing key or null reads as none.
  template <class T>
  Result<std::optional<T>> optional(std::string_view key) const {
    auto found = find(key);
    VELLOMAR_TRY(found);
    if (!*found || (*found)->is_null()) return std::optional<T>{};
    T out{};
    if (auto r = read_value(**found, out); !r) return tl::unexpected(error(key, r.error()));
    return std::optional<T>(std::move(out));
  }

 private:
  // The value under the key, null when missing; a key given twice or arguments that are not an
  // object are refused.
  Result<const Json*> find(std::string_view key) const;
  std::string error(std::string_view key, const std::string& complaint) const;

  std::string m_command;
  Json m_args;
};

using QuickCommand = ReplyValue (*)(App&, const Args&);
using TaskCommand = boost::asio::awaitable<ReplyValue> (*)(App&, Args);

struct CommandDef {
  std::string_view name;
  QuickCommand quick = nullptr;  // runs on the main thread, inside the dispatcher
  TaskCommand task = nullptr;    // runs as a task on the run time
};

}  // namespace vellomar
