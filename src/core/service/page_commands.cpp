// The page's commands over the service: status, pause, and the playbooks. Quick commands on the
// main thread; each takes at most one of the service's locks, only to copy a map.
#include <algorithm>

#include "core/activity/activity.hpp"
#include "core/base/clock.hpp"
#include "core/base/text.hpp"
#include "core/service/service.hpp"

namespace vellomar {

namespace {

constexpr std::string_view kNotRunningText = "The Pro service isn’t running.";
// One day; cmd_service_pause clamps a longer pause to this instead of refusing it.
constexpr std::uint64_t kMaxPauseMinutes = 1440;
constexpr std::string_view kFrontMatterOpening = "---\n";
constexpr std::string_view kDescriptionKey = "description:";

Json roles_json() {
  Json roles = Json::array();
  for (const std::string& role : playbook_roles()) roles.push_back(role);
  return roles;
}

// Zero stands for a time not yet set, so the page gets null instead of a date in 1970.
Json when_set(std::uint64_t secs) { return secs ? Json(secs) : Json(nullptr); }

// A session last seen exactly kLiveSessionSecs ago is still listed; older ones are skipped but
// stay in the map. The lock covers the whole loop, as the items are built from the live entries.
Json connected_sessions(ServiceState& state, std::uint64_t now) {
  Json out = Json::array();
  std::lock_guard lock(state.sessions_lock);
  for (const auto& [id, session] : state.sessions) {
    // `now` was read before the lock was taken, so a session may have been seen since; the
    // unsigned difference would then wrap to a huge age and drop it.
    std::uint64_t age = now > session.last_seen ? now - session.last_seen : 0;
    if (age > kLiveSessionSecs) continue;
    Json item = Json::object();
    item["sessionId"] = id;
    item["projectPath"] = session.root;
    item["lastSeen"] = session.last_seen;
    out.push_back(std::move(item));
  }
  return out;
}

// The front matter's description line, trimmed; empty without one.
std::string playbook_description(std::string_view text) {
  if (!text.starts_with(kFrontMatterOpening)) return {};
  for (std::string_view line : split_lines(text.substr(kFrontMatterOpening.size()))) {
    // The closing line ends the search, so a body line that starts with the key is not taken for
    // the description.
    if (trim(line) == "---") return {};
    if (line.size() >= 12 && line.starts_with(kDescriptionKey))
      return std::string(trim(line.substr(kDescriptionKey.size())));
  }
  return {};
}

// Counts the steps from blank to non-blank, so runs of blanks add nothing: " a  b " gives 2. It
// moves by whole decoded characters, so that a blank of several bytes is tested in one piece.
std::uint64_t word_count(std::string_view text) {
  std::uint64_t words = 0;
  bool in_word = false;
  for (std::size_t i = 0; i < text.size();) {
    std::uint32_t cp;
    std::size_t len = decode_utf8(text, i, cp);
    bool blank = is_blank(text.substr(i, len));
    if (!blank && !in_word) ++words;
    in_word = !blank;
    i += len;
  }
  return words;
}

}  // namespace

// Both branches fill the same keys, so the page reads one shape whether or not the service runs.
ReplyValue cmd_service_status(App&, const Args&) {
  Json out = Json::object();
  auto state = running_service();
  if (!state) {
    auto error = service_start_error();
    out["running"] = false;
    out["error"] = or_null(error);
    out["port"] = nullptr;
    out["startedAt"] = nullptr;
    out["pausedUntil"] = nullptr;
    out["hooksServed"] = 0;
    out["editsHeld"] = 0;
    out["toolCalls"] = 0;
    out["lastHookAt"] = nullptr;
    out["connected"] = Json::array();
  } else {
    const std::uint64_t now = now_unix_secs();
    Json connected = connected_sessions(*state, now);
    const std::uint64_t paused_until = state->paused_until.load(std::memory_order_relaxed);
    out["running"] = true;
    out["error"] = nullptr;
    out["port"] = state->port;
    out["startedAt"] = state->started_at;
    // A pause that has run out may still be stored; it shows as null from the second it ends.
    out["pausedUntil"] = now < paused_until ? Json(paused_until) : Json(nullptr);
    out["hooksServed"] = state->hooks_served.load(std::memory_order_relaxed);
    out["editsHeld"] = state->edits_held.load(std::memory_order_relaxed);
    out["toolCalls"] = state->tool_calls.load(std::memory_order_relaxed);
    out["lastHookAt"] = when_set(state->last_hook_at.load(std::memory_order_relaxed));
    out["connected"] = std::move(connected);
  }
  out["playbookRelease"] = kPlaybookRelease;
  out["roles"] = roles_json();
  return out;
}

ReplyValue cmd_service_pause(App& app, const Args& args) {
  auto minutes = args.optional<std::uint32_t>("minutes");
  VELLOMAR_TRY(minutes);
  auto state = running_service();
  if (!state) return reply_error(std::string(kNotRunningText));
  if (*minutes) {
    // 0 gives 1, 90 stays 90 and 5000 gives 1440. The minimum is taken in 64 bits, so the seconds
    // are worked out in 64 bits too.
    const std::uint64_t span = **minutes == 0 ? 1 : std::min<std::uint64_t>(**minutes, kMaxPauseMinutes);
    state->paused_until.store(now_unix_secs() + span * 60, std::memory_order_relaxed);
    record_activity(app, "agents_paused", std::nullopt, "for " + std::to_string(**minutes) + " minutes");
  } else {
    // Zero is never later than the current time, so cmd_service_status reports no pause.
    state->paused_until.store(0, std::memory_order_relaxed);
    record_activity(app, "agents_resumed", std::nullopt, "");
  }
  return reply_null();
}

ReplyValue cmd_playbooks_list(App&, const Args&) {
  std::map<std::string, PlaybookFetches> fetches;
  if (auto state = running_service()) {
    std::lock_guard lock(state->fetches_lock);
    // Copied so that the texts are scanned with the lock released. Without a running service the
    // map stays empty, and each playbook shows 0 fetches and a null last fetch.
    fetches = state->fetches;
  }
  Json out = Json::array();
  for (const Playbook& playbook : playbooks()) {
    auto found = fetches.find(std::string(playbook.role));
    Json item = Json::object();
    item["role"] = playbook.role;
    item["description"] = playbook_description(playbook.text);
    item["words"] = word_count(strip_front_matter(playbook.text));
    item["fetches"] = found == fetches.end() ? 0 : found->second.fetches;
    item["lastFetch"] = found == fetches.end() ? Json(nullptr) : Json(found->second.last_fetch);
    out.push_back(std::move(item));
  }
  return out;
}

// The texts are compiled in, so this answers without a running service; the role must match
// exactly.
ReplyValue cmd_playbook_text(App&, const Args& args) {
  auto role = args.required<std::string>("role");
  VELLOMAR_TRY(role);
  const Playbook* playbook = find_playbook(*role);
  if (!playbook) return reply_error("No playbook named `" + *role + "`.");
  return Json(strip_front_matter(playbook->text));
}

}  // namespace vellomar
