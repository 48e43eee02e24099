// memory_list: the survey of every agent folder of the projects, and its one reply writer.
#include <sys/stat.h>
#include <algorithm>

#include "core/base/folders.hpp"
#include "core/base/inside.hpp"
#include "core/base/result.hpp"
#include "core/maps/maps.hpp"
#include "core/memory/memory.hpp"
#include "core/projects/projects.hpp"
#include "core/setup/setup.hpp"

namespace vellomar {

namespace {

// Surveys the agent memory of a list of projects and writes the result as JSON. list_memory walks
// projects, scopes and agent folders; for each folder read_agent loads the index once and hands
// its text to read_topic for every note. Duplicates and orphans are worked out afterwards, because
// they need the finished list of topics. cmd_memory_list runs the whole survey as one blocking job
// and builds the JSON when that job has returned.
void read_metadata(const struct stat& info, MemoryTopic& topic) {
  // A negative size is raised to 0 before the cast, which would otherwise make a huge unsigned
  // number of it. A time before 1970 is left unset for the same reason.
  topic.size = static_cast<std::uint64_t>(std::max<off_t>(info.st_size, 0));
  if (info.st_mtim.tv_sec >= 0) topic.modified = static_cast<std::uint64_t>(info.st_mtim.tv_sec);
}

// The topic of one note; none when the note is a link that leads out of the project, which
// counts as no note at all.
std::optional<MemoryTopic> read_topic(const fs::path& project, const FolderWithin& agent_folder,
                                      const std::string& file, std::string_view index_text, Staleness staleness) {
  auto info = agent_folder.stat(file);
  // With any other failure the note stays in the list, without the size and time that stat would
  // have given.
  if (!info && info.error().kind == FileError::Kind::LinkLeadsOut) return std::nullopt;
  MemoryTopic topic;
  topic.file = file;
  // A note that cannot be read counts as empty text: it has no keys, and its title comes from the
  // file name.
  const std::string text = agent_folder.read_text(file, kNoteFileCap).value_or(std::string());
  topic.mapped = note_key(text, "mapped");
  topic.entry = note_key(text, "entry");
  // Each check starts a git process, so it is made on request and for notes that have both a date
  // and a path to ask about.
  if (staleness == Staleness::Check && topic.mapped && topic.entry) {
    auto changed = last_commit_date(project, *topic.entry);
    // Compared as text, which is calendar order as long as the note writes its date as YYYY-MM-DD.
    // A change on the same day does not count as stale.
    if (changed && *changed > *topic.mapped) topic.stale_since = std::move(changed);
  }
  topic.title = note_title(text, file);
  if (info) read_metadata(*info, topic);
  topic.indexed = index_mentions(index_text, note_stem(file));
  return topic;
}

// The first note with a key names the second; every later one names the first.
void mark_duplicates(std::vector<MemoryTopic>& topics) {
  std::vector<std::pair<std::string, std::size_t>> seen;  // key, the first note that had it
  // The number of topics is no valid index, so it marks a note that has no earlier twin.
  std::vector<std::size_t> first_of(topics.size(), topics.size());
  for (std::size_t i = 0; i < topics.size(); ++i) {
    std::string key = duplicate_key(note_stem(topics[i].file));
    auto found = std::find_if(seen.begin(), seen.end(), [&](const auto& s) { return s.first == key; });
    if (found == seen.end()) {
      seen.emplace_back(std::move(key), i);
    } else {
      topics[i].duplicate_of = topics[found->second].file;
      first_of[i] = found->second;
    }
  }
  // The second pass fills in the first note of each group. For "a-b.md", "a_b.md" and "ab.md" the
  // first pass made the last two name "a-b.md"; now "a-b.md" names "a_b.md", and "ab.md" finds the
  // field already set and leaves it.
  for (std::size_t i = 0; i < topics.size(); ++i) {
    if (first_of[i] == topics.size()) continue;
    MemoryTopic& first = topics[first_of[i]];
    if (!first.duplicate_of) first.duplicate_of = topics[i].file;
  }
}

MemoryAgent read_agent(const std::string& project, const MemoryScope& scope, const std::string& agent,
                       Staleness staleness) {
  MemoryAgent out;
  out.project_path = project;
  out.project_name = project_name(project);
  out.scope = std::string(scope.name);
  out.agent = agent;
  auto agent_folder = FolderWithin::open(project, scope_folder(project, scope) / agent);
  std::string index;
  // An agent whose folder cannot be opened is still reported, with no topics and zero counts.
  if (agent_folder) {
    // A missing or unreadable index counts as empty. A note with a non-empty stem is then not
    // indexed and ends up among the orphans.
    index = agent_folder->read_text(std::string(kMemoryIndexName), kMemoryIndexCap).value_or(std::string());
    for (const std::string& name : sorted_child_names(*agent_folder)) {
      if (!is_note_file(name)) continue;
      auto topic = read_topic(project, *agent_folder, name, index, staleness);
      if (topic) out.topics.push_back(std::move(*topic));
    }
  }
  // Runs on the kept topics, so a link leading out of the project cannot be named as a duplicate.
  mark_duplicates(out.topics);
  out.index_entries = index_entry_count(index);
  out.index_lines = index_line_count(index);
  // An index of exactly the limit is still accepted.
  out.index_too_long = out.index_lines > kIndexLineLimit;
  for (const MemoryTopic& topic : out.topics)
    if (!topic.indexed) out.orphans.push_back(topic.file);
  return out;
}

}  // namespace

Json to_json(const MemoryTopic& topic) {
  Json out = Json::object();
  out["file"] = topic.file;
  out["title"] = topic.title;
  out["size"] = topic.size;
  out["modified"] = or_null(topic.modified);
  out["indexed"] = topic.indexed;
  out["mapped"] = or_null(topic.mapped);
  out["entry"] = or_null(topic.entry);
  out["staleSince"] = or_null(topic.stale_since);
  out["duplicateOf"] = or_null(topic.duplicate_of);
  return out;
}

Json to_json(const MemoryAgent& agent) {
  Json out = Json::object();
  out["projectPath"] = agent.project_path;
  out["projectName"] = agent.project_name;
  out["scope"] = agent.scope;
  out["agent"] = agent.agent;
  out["indexEntries"] = agent.index_entries;
  out["indexLines"] = agent.index_lines;
  out["indexTooLong"] = agent.index_too_long;
  out["topics"] = Json::array();
  for (const auto& topic : agent.topics) out["topics"].push_back(to_json(topic));
  out["orphans"] = Json::array();
  for (const auto& orphan : agent.orphans) out["orphans"].push_back(orphan);
  return out;
}

std::vector<MemoryAgent> list_memory(const std::vector<std::string>& projects, Staleness staleness) {
  std::vector<MemoryAgent> agents;
  for (const std::string& project : projects) {
    for (const MemoryScope& scope : kMemoryScopes) {
      auto folder = FolderWithin::open(project, scope_folder(project, scope));
      // A project need not have every scope; one that cannot be opened adds no agents.
      if (!folder) continue;
      for (const std::string& name : sorted_child_names(*folder)) {
        auto info = folder->stat(name);
        // Plain files lying beside the agent folders are passed over, as are entries whose stat
        // fails.
        if (!info || !S_ISDIR(info->st_mode)) continue;
        agents.push_back(read_agent(project, scope, name, staleness));
      }
    }
  }
  return agents;
}

asio::awaitable<ReplyValue> cmd_memory_list(App& app, Args args) {
  auto path = args.optional<std::string>("projectPath");
  VELLOMAR_CO_TRY(path);
  auto stale = args.optional<bool>("stale");
  VELLOMAR_CO_TRY(stale);
  // Without the argument the check is skipped, so the default survey starts no git process.
  Staleness staleness = stale->value_or(false) ? Staleness::Check : Staleness::Skip;
  // The guard check or the setup reading is file work too: all of it in one job.
  auto work = [&app, &path, staleness]() -> Result<std::vector<MemoryAgent>> {
    std::vector<std::string> projects;
    if (*path) {
      // A refused path ends the job with an error in its Result, which reaches the caller once the
      // job has been awaited.
      auto project = require_guarded(app, **path);
      VELLOMAR_TRY(project);
      projects.push_back(*project);
    } else {
      // With no path given, the survey covers all guarded projects of the setup.
      projects = load_setup(app).guarded;
    }
    return list_memory(projects, staleness);
  };
  // The job refers to the path inside this coroutine's frame, so the frame has to live until the
  // job is done.
  auto agents = co_await run_blocking(app.runtime, work);
  VELLOMAR_CO_TRY(agents);
  Json out = Json::array();
  for (const auto& agent : *agents) out.push_back(to_json(agent));
  co_return out;
}

}  // namespace vellomar
