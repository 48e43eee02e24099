#pragma once
// Agent memory: the notes Claude Code's agents keep inside a project, one folder per agent in
// each of two scopes, each agent folder with an index `MEMORY.md` and flat Markdown notes.
//
// The layout, for every area that reads or writes it (the survey here, the note editing, the
// hook service's memory index, the feature maps):
//   <project>/.claude/agent-memory/<agent>/        scope "project"
//   <project>/.claude/agent-memory-local/<agent>/  scope "local"
//   <agent folder>/MEMORY.md                       the index; an entry is a line whose text after
//                                                  leading white space begins with "-"
//   <agent folder>/<stem>.md                       a note (is_note_file), never in a subfolder
// Scopes are always visited in kMemoryScopes order; folder listings are sorted_child_names
// (core/maps). A note is "indexed" when its stem occurs anywhere in the index text. Every file
// and folder is reached inside the project (core/base/inside.hpp): a link out of it counts as
// missing, and only regular files within their cap are read.
//
// Offered: the layout helpers below, list_memory (blocking) and the page command memory_list
// (a task).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/files.hpp"
#include "core/base/json.hpp"
#include "core/commands/commands.hpp"

namespace vellomar {

// ---- the layout ----

struct MemoryScope {
  std::string_view name;    // "project" or "local"
  std::string_view folder;  // relative to the project
};
inline constexpr MemoryScope kMemoryScopes[] = {{"project", ".claude/agent-memory"},
                                                {"local", ".claude/agent-memory-local"}};
inline constexpr std::string_view kMemoryIndexName = "MEMORY.md";
// The index of one agent folder may hold this many lines before it counts as too long (only the
// first 200 lines reach the agent).
inline constexpr std::size_t kIndexLineLimit = 200;
// The most of an index or a note that is read; a larger one reads as unreadable.
inline constexpr std::size_t kMemoryIndexCap = 1u << 20;
inline constexpr std::size_t kNoteFileCap = 1u << 20;

// The scope of that name, or none.
const MemoryScope* find_memory_scope(std::string_view name);
// <project>/<scope folder>
fs::path scope_folder(const fs::path& project, const MemoryScope& scope);

// Ends in ".md" (case-sensitive) and its stem is neither "MEMORY" nor "MEMORY." followed by
// more characters ("MEMORY..md", whose stem is "MEMORY.", is a note).
bool is_note_file(std::string_view name);
// The name without its final ".md".
std::string_view note_stem(std::string_view file);

// A front-matter key ("name", "mapped", "entry"): from the first line of the whole text that
// begins with the key and ":", the first run of non-blank characters after the colon, as it
// stands; none when that first line has nothing after the colon.
std::optional<std::string> note_key(std::string_view text, std::string_view key);
// The first "# " heading trimmed; else the "name" value; else the stem with "-" and "_" as blanks.
std::string note_title(std::string_view text, std::string_view file);
// The stem occurs in the index text (an empty stem always does).
bool index_mentions(std::string_view index_text, std::string_view stem);
// The stem without "-" and "_", lower-cased: notes with equal keys are duplicates.
std::string duplicate_key(std::string_view stem);

// Lines ending at LF; a final line break adds none.
std::uint32_t index_line_count(std::string_view index_text);
// An index entry: a line whose text after leading white space begins with "-".
bool is_index_entry(std::string_view line);
// Lines that are index entries.
std::uint32_t index_entry_count(std::string_view index_text);

// ---- note editing (quick commands, main thread) ----

// The agent folder and the note of a note address, after the checks of the four arguments.
struct NotePlace {
  fs::path project;
  fs::path agent_folder;
  fs::path note;
  std::string file;
};
// Not empty, not "." or "..", no ".." anywhere, only ASCII letters, digits, "-", "." and "_".
bool is_plain_name(std::string_view name);
Result<NotePlace> resolve_note_path(App& app, std::string_view project_path, std::string_view scope,
                                    std::string_view agent, std::string_view file);
// The index with a note removed: entry lines naming "(file)" or holding the stem (when it is not
// empty) are dropped, LF line ends, one final line break unless empty.
std::string index_without(std::string_view index_text, std::string_view file);
// The index with an entry "- [title](file) — description" appended after its text's trailing
// white space is removed.
std::string index_with(std::string_view index_text, std::string_view title, std::string_view file,
                       std::string_view description);

ReplyValue cmd_memory_read(App& app, const Args& args);
ReplyValue cmd_memory_write(App& app, const Args& args);
ReplyValue cmd_memory_delete(App& app, const Args& args);

// ---- memory_list ----

struct MemoryTopic {
  std::string file;
  std::string title;
  std::uint64_t size = 0;
  std::optional<std::uint64_t> modified;
  bool indexed = false;
  std::optional<std::string> mapped;
  std::optional<std::string> entry;
  std::optional<std::string> stale_since;
  std::optional<std::string> duplicate_of;
};

struct MemoryAgent {
  std::string project_path;
  std::string project_name;
  std::string scope;
  std::string agent;
  std::uint32_t index_entries = 0;
  std::uint32_t index_lines = 0;
  bool index_too_long = false;
  std::vector<MemoryTopic> topics;  // by file name
  std::vector<std::string> orphans;
};

// Keys: file, title, size, modified, indexed, mapped, entry, staleSince, duplicateOf.
Json to_json(const MemoryTopic& topic);
// Keys: projectPath, projectName, scope, agent, indexEntries, indexLines, indexTooLong, topics,
// orphans.
Json to_json(const MemoryAgent& agent);

enum class Staleness { Skip, Check };
// Every agent of every project, projects in list order and scopes in table order. With
// Staleness::Check, `git` runs once per note that has both "mapped" and "entry". Blocking.
std::vector<MemoryAgent> list_memory(const std::vector<std::string>& projects, Staleness staleness);

boost::asio::awaitable<ReplyValue> cmd_memory_list(App& app, Args args);

}  // namespace vellomar
