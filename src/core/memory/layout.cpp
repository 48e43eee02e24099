// The agent-memory layout: scopes, note names, front-matter keys, titles and the index tests.
#include <algorithm>

#include "core/base/text.hpp"
#include "core/base/unicode.hpp"
#include "core/memory/memory.hpp"

namespace vellomar {

namespace {

// The first run of non-blank characters of a text.
std::string_view first_run(std::string_view text) {
  // Trimming first means that an empty result stands for a blank text, not for a leading blank.
  std::string_view rest = trim(text);
  for (std::size_t i = 0; i < rest.size();) {
    std::uint32_t cp;
    std::size_t len = decode_utf8(rest, i, cp);
    if (is_blank(rest.substr(i, len))) return rest.substr(0, i);
    i += len;
  }
  return rest;
}

std::string_view trim_start(std::string_view text) {
  std::string_view trimmed = trim(text);
  if (trimmed.empty()) return {};
  return text.substr(static_cast<std::size_t>(trimmed.data() - text.data()));
}

}  // namespace

// An unknown name gives null, which callers have to test for.
const MemoryScope* find_memory_scope(std::string_view name) {
  for (const MemoryScope& scope : kMemoryScopes)
    if (scope.name == name) return &scope;
  return nullptr;
}

fs::path scope_folder(const fs::path& project, const MemoryScope& scope) { return project / scope.folder; }

bool is_note_file(std::string_view name) {
  if (!name.ends_with(".md")) return false;
  std::string_view stem = note_stem(name);
  if (stem == "MEMORY") return false;
  // The stem must be longer than the seven bytes of "MEMORY." to be refused: "MEMORY.old.md" is no
  // note, but "MEMORY..md" is one.
  return !(stem.starts_with("MEMORY.") && stem.size() > 7);
}

// Removes one suffix at most, so "a.md.md" gives "a.md". The result is a view and needs the
// caller's string to stay alive.
std::string_view note_stem(std::string_view file) {
  return file.ends_with(".md") ? file.substr(0, file.size() - 3) : file;
}

std::optional<std::string> note_key(std::string_view text, std::string_view key) {
  for (std::string_view line : split_lines(text)) {
    if (line.size() <= key.size() || !line.starts_with(key) || line[key.size()] != ':') continue;
    std::string_view value = first_run(line.substr(key.size() + 1));
    // The first line with the key decides: when its value is blank the search ends, even if a
    // later line has one.
    if (value.empty()) return std::nullopt;
    return std::string(value);
  }
  return std::nullopt;
}

// A heading comes first, then the "name" key, of which note_key gives just the first word, and
// last the file name: "auth-flow_notes.md" becomes "auth flow notes".
std::string note_title(std::string_view text, std::string_view file) {
  for (std::string_view line : split_lines(text)) {
    if (line.starts_with("# ")) return std::string(trim(line.substr(2)));
  }
  if (auto name = note_key(text, "name")) return *name;
  std::string title(note_stem(file));
  std::replace_if(
      title.begin(), title.end(), [](char c) { return c == '-' || c == '_'; }, ' ');
  return title;
}

// A plain substring test, so the stem "auth" also counts as mentioned where the index names
// "auth-flow".
bool index_mentions(std::string_view index_text, std::string_view stem) {
  return index_text.find(stem) != std::string_view::npos;
}

// "auth-flow", "Auth_Flow" and "authflow" share the key "authflow".
std::string duplicate_key(std::string_view stem) {
  std::string kept;
  for (char c : stem)
    if (c != '-' && c != '_') kept.push_back(c);
  return unicode_lower(kept);
}

std::uint32_t index_line_count(std::string_view index_text) {
  if (index_text.empty()) return 0;
  auto breaks = static_cast<std::uint32_t>(std::count(index_text.begin(), index_text.end(), '\n'));
  // A last line without a line break still counts: "a\nb" and "a\nb\n" both have two lines.
  return index_text.ends_with('\n') ? breaks : breaks + 1;
}

// Indented items count as well, and so does any other line starting with a dash, such as "---".
bool is_index_entry(std::string_view line) { return trim_start(line).starts_with("-"); }

std::uint32_t index_entry_count(std::string_view index_text) {
  std::uint32_t entries = 0;
  for (std::string_view line : split_lines(index_text))
    if (is_index_entry(line)) ++entries;
  return entries;
}

}  // namespace vellomar
