// Reading, writing and deleting single notes, and keeping the agent's index in step.
#include <unistd.h>

#include <algorithm>

#include "core/base/inside.hpp"
#include "core/base/result.hpp"
#include "core/base/text.hpp"
#include "core/memory/memory.hpp"
#include "core/projects/projects.hpp"

namespace vellomar {

namespace {

constexpr std::string_view kBadScopeText = "scope must be project or local";
constexpr std::string_view kBadAgentText = "Not a valid agent name.";
constexpr std::string_view kBadNoteText = "A note is a .md file, not MEMORY.md, with a plain name.";

// Every note and index write: the name followed by ".tmp" beside it, then one rename.
Status write_note_file(const fs::path& path, std::string_view bytes) {
  if (auto made = create_folders(path.parent_path()); !made) return made;
  fs::path temporary = path;
  temporary += ".tmp";
  return write_file_atomic({path, temporary, std::nullopt}, bytes);
}

// A missing or unreadable index counts as empty.
std::string read_index(const NotePlace& place) {
  return read_text_file_within(place.project, place.agent_folder / kMemoryIndexName, kMemoryIndexCap)
      .value_or(std::string());
}

// The index text for a rewrite; empty when there is no index. An index that is there but cannot
// be read as text (bytes that are not UTF-8, a pipe, one too large, a link out of the project)
// gives the read's error: rewriting it from nothing would lose every line it holds. A link inside
// that leads nowhere holds nothing and counts as no index.
Result<std::string> read_index_to_rewrite(const NotePlace& place) {
  auto text = read_text_file_within(place.project, place.agent_folder / kMemoryIndexName, kMemoryIndexCap);
  if (text) return std::move(*text);
  if (text.error() == FileError::system(ENOENT)) return std::string();
  return tl::unexpected(text.error().text());
}

struct NoteArgs {
  std::string project_path, scope, agent, file;
};

Result<NoteArgs> read_note_args(const Args& args) {
  NoteArgs out;
  for (auto [key, into] : {std::pair{"projectPath", &out.project_path}, std::pair{"scope", &out.scope},
                           std::pair{"agent", &out.agent}, std::pair{"file", &out.file}}) {
    auto value = args.required<std::string>(key);
    VELLOMAR_TRY(value);
    *into = std::move(*value);
  }
  return out;
}

Result<NotePlace> resolve(App& app, const NoteArgs& a) {
  return resolve_note_path(app, a.project_path, a.scope, a.agent, a.file);
}

}  // namespace

bool is_plain_name(std::string_view name) {
  if (name.empty() || name == "." || name == ".." || name.find("..") != std::string_view::npos) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_';
  });
}

Result<NotePlace> resolve_note_path(App& app, std::string_view project_path, std::string_view scope,
                                    std::string_view agent, std::string_view file) {
  auto project = require_guarded_folder(app, project_path);
  VELLOMAR_TRY(project);
  const MemoryScope* found = find_memory_scope(scope);
  if (!found) return tl::unexpected(std::string(kBadScopeText));
  if (!is_plain_name(agent)) return tl::unexpected(std::string(kBadAgentText));
  if (!is_plain_name(file) || !is_note_file(file)) return tl::unexpected(std::string(kBadNoteText));
  NotePlace place;
  place.project = *project;
  place.agent_folder = scope_folder(place.project, *found) / std::string(agent);
  place.note = place.agent_folder / std::string(file);
  place.file = std::string(file);
  // A link inside the project may lead anywhere. Notes are read, written and deleted only where
  // the project's own folders lead, so a scope or agent folder that is a link out is refused.
  if (auto inside = check_within(place.project, place.agent_folder); !inside) {
    return tl::unexpected(inside.error().text());
  }
  return place;
}

std::string index_without(std::string_view index_text, std::string_view file) {
  const std::string named = "(" + std::string(file) + ")";
  const std::string_view stem = note_stem(file);
  std::vector<std::string_view> kept;
  for (std::string_view line : split_lines(index_text)) {
    // An empty stem (the note ".md") lies inside every line: only the entries naming the note go.
    bool holds_stem = !stem.empty() && line.find(stem) != std::string_view::npos;
    bool names_note = line.find(named) != std::string_view::npos || holds_stem;
    if (!(is_index_entry(line) && names_note)) kept.push_back(line);
  }
  std::string out;
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (i > 0) out += '\n';
    out += kept[i];
  }
  if (!out.empty()) out += '\n';
  return out;
}

std::string index_with(std::string_view index_text, std::string_view title, std::string_view file,
                       std::string_view description) {
  std::string_view kept = trim(index_text);
  std::string out(index_text.substr(0, kept.empty() ? 0 : static_cast<std::size_t>(kept.end() - index_text.begin())));
  if (!out.empty()) out += '\n';
  out += "- [";
  out += title;
  out += "](";
  out += file;
  out += ") — ";
  out += description;
  out += '\n';
  return out;
}

ReplyValue cmd_memory_read(App& app, const Args& args) {
  auto a = read_note_args(args);
  VELLOMAR_TRY(a);
  auto place = resolve(app, *a);
  VELLOMAR_TRY(place);
  auto text = read_text_file_within(place->project, place->note, kNoteFileCap);
  if (!text) return reply_error(text.error().text());
  Json out = Json::object();
  out["text"] = *text;
  out["indexed"] = index_mentions(read_index(*place), note_stem(place->file));
  return out;
}

ReplyValue cmd_memory_write(App& app, const Args& args) {
  auto a = read_note_args(args);
  VELLOMAR_TRY(a);
  auto text = args.required<std::string>("text");
  VELLOMAR_TRY(text);
  auto hook = args.optional<std::string>("hook");
  VELLOMAR_TRY(hook);
  auto place = resolve(app, *a);
  VELLOMAR_TRY(place);

  VELLOMAR_TRY(write_note_file(place->note, *text));
  auto read = read_index_to_rewrite(*place);
  VELLOMAR_TRY(read);
  const std::string& index = *read;
  if (index_mentions(index, note_stem(place->file))) return reply_null();

  std::string title = note_title(*text, place->file);
  std::string description(*hook ? trim(**hook) : std::string_view());
  std::replace(description.begin(), description.end(), '\n', ' ');
  if (description.empty()) description = title;
  VELLOMAR_TRY(
      write_note_file(place->agent_folder / kMemoryIndexName, index_with(index, title, place->file, description)));
  return reply_null();
}

ReplyValue cmd_memory_delete(App& app, const Args& args) {
  auto a = read_note_args(args);
  VELLOMAR_TRY(a);
  auto place = resolve(app, *a);
  VELLOMAR_TRY(place);
  if (::unlink(place->note.c_str()) != 0) return reply_error(os_error_text(errno));
  auto index = read_text_file_within(place->project, place->agent_folder / kMemoryIndexName, kMemoryIndexCap);
  if (!index) return reply_null();
  VELLOMAR_TRY(write_note_file(place->agent_folder / kMemoryIndexName, index_without(*index, place->file)));
  return reply_null();
}

}  // namespace vellomar
