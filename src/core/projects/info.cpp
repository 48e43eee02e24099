/*
 * Gathers what the page shows about one project: its Git branch, configured tools, rule files,
 * generated files, backups and sync time. The command checks the guard, reads on the blocking pool
 * and then builds the JSON. The readers run one after another and share no state, so a part that
 * cannot be read stays empty without stopping the rest. The record is therefore no snapshot: files
 * may change between two reads. Lookups stay inside the project, except for a Git folder named
 * elsewhere and artifacts recorded with absolute paths.
 */
#include <sys/stat.h>
#include <algorithm>
#include <system_error>

#include "core/base/folders.hpp"
#include "core/base/inside.hpp"
#include "core/base/text.hpp"
#include "core/projects/projects.hpp"

namespace vellomar {

namespace {

// Matched without the blank that usually follows the colon; git_branch trims that off the target.
constexpr std::string_view kGitdirPrefix = "gitdir:";
// The rest is kept whole, slashes too: "ref: refs/heads/fix/menu" gives "fix/menu".
constexpr std::string_view kBranchPrefix = "ref: refs/heads/";
constexpr std::size_t kShortCommit = 7;
// What each file of the project may hold before it reads as unreadable: a `.git` file and HEAD
// are one line each; the configuration and a rule file are short texts.
constexpr std::size_t kGitPointerCap = 4096;
constexpr std::size_t kGitHeadCap = 4096;
constexpr std::size_t kYamlCap = 1u << 20;
constexpr std::size_t kRuleFileCap = 1u << 20;

// Quotes of either kind go from both ends without being paired, so "'one'", "'one" and "one" all
// give the same text.
std::string_view strip_quotes(std::string_view text) {
  auto is_quote = [](char c) { return c == '\'' || c == '"'; };
  while (!text.empty() && is_quote(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_quote(text.back())) text.remove_suffix(1);
  return text;
}

// Everything from the first "#" on is a comment, inside quotes too.
std::string_view cut_comment(std::string_view text) { return text.substr(0, text.find('#')); }

// `rest` must begin with "[", as the first byte is dropped unseen. "[one, 'two',]" becomes "one,
// 'two'," and splits into "one", "two" and a blank piece, which is left out; "[]" gives no tools
// for the same reason.
std::vector<std::string> flow_tools(std::string_view rest) {
  rest.remove_prefix(1);  // "["
  while (!rest.empty() && rest.back() == ']') rest.remove_suffix(1);
  std::vector<std::string> tools;
  std::size_t start = 0;
  while (true) {
    std::size_t comma = rest.find(',', start);
    std::string_view piece =
        strip_quotes(trim(rest.substr(start, comma == std::string_view::npos ? rest.npos : comma - start)));
    if (!piece.empty()) tools.emplace_back(piece);
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return tools;
}

// Reads items from line `first` on, at any indent, until a line that is no item, such as the next
// key. Blank lines and comment lines do not end the list.
std::vector<std::string> block_tools(const std::vector<std::string_view>& lines, std::size_t first) {
  std::vector<std::string> tools;
  for (std::size_t i = first; i < lines.size(); ++i) {
    std::string_view line = trim(lines[i]);
    if (line.empty() || line.starts_with('#')) continue;
    if (line.size() < 2 || !line.starts_with("- ")) break;
    // The comment goes first, then the blanks, then the quotes: in `"one" # main` the closing
    // quote reaches the end of the text only after the other two steps.
    tools.emplace_back(strip_quotes(trim(cut_comment(line.substr(2)))));
  }
  return tools;
}

// The blank after "#" is part of the match, so "## Part" is passed over and "# Part" gives "Part".
std::optional<std::string> first_heading(std::string_view text) {
  for (std::string_view line : split_lines(text)) {
    if (line.starts_with("# ")) return std::string(trim(line.substr(2)));
  }
  return std::nullopt;
}

// A failed stat counts as 0 bytes, which lets read_rules still list the file.
std::uint64_t size_of(const tl::expected<struct stat, FileError>& info) {
  if (!info || info->st_size < 0) return 0;
  return static_cast<std::uint64_t>(info->st_size);
}

// Other failures, such as a missing target, answer no here, so the caller keeps the entry.
bool leads_out(const tl::expected<struct stat, FileError>& info) {
  return !info && info.error().kind == FileError::Kind::LinkLeadsOut;
}

// HEAD of the Git folder a `.git` file names. That folder lies outside the project by design (a
// linked work tree's is in the main repository, a submodule's in its parent's `.git`), so only
// the type and size rules apply there; one the project holds itself is read inside it.
tl::expected<std::string, FileError> read_pointed_head(const fs::path& project, const fs::path& git_folder) {
  if (components_below(project, git_folder)) return read_text_file_within(project, git_folder / "HEAD", kGitHeadCap);
  return read_regular_text_file(git_folder / "HEAD", kGitHeadCap);
}

}  // namespace

std::optional<std::string> git_branch(const fs::path& project) {
  const fs::path dot_git = project / ".git";
  // A starting value that the type needs; both branches below replace it or return.
  tl::expected<std::string, FileError> head_text = tl::unexpected(FileError::system(ENOENT));
  if (is_file_within(project, dot_git)) {
    // A linked work tree or a submodule: the file points at the real Git folder.
    auto pointer = read_text_file_within(project, dot_git, kGitPointerCap);
    if (!pointer) return std::nullopt;
    std::string_view text = trim(*pointer);
    if (!text.starts_with(kGitdirPrefix)) return std::nullopt;
    std::string target(trim(text.substr(kGitdirPrefix.size())));
    // A relative target counts from the project folder: "../.git/modules/lib" in /srv/app/lib
    // leads to /srv/app/.git/modules/lib.
    head_text = read_pointed_head(project, target.starts_with('/') ? fs::path(target) : project / target);
  } else {
    head_text = read_text_file_within(project, dot_git / "HEAD", kGitHeadCap);
  }
  if (!head_text) return std::nullopt;
  std::string_view head = trim(*head_text);
  if (head.starts_with(kBranchPrefix)) return std::string(head.substr(kBranchPrefix.size()));
  std::string_view shown = head;
  // The size test must come first, since it makes byte 7 readable. "3f2a91c04b" is shown as
  // "3f2a91c"; when the cut would split a UTF-8 character, the whole text is shown instead.
  if (head.size() > kShortCommit && !is_utf8_continuation(head[kShortCommit])) shown = head.substr(0, kShortCommit);
  return "detached at " + std::string(shown);
}

std::vector<std::string> yaml_tools(std::string_view yaml) {
  const auto lines = split_lines(yaml);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // The line is tested untrimmed, so an indented "tools:" under another key does not match. The
    // first match decides.
    if (!lines[i].starts_with("tools:")) continue;
    std::string_view rest = trim(cut_comment(lines[i].substr(6)));
    if (rest.starts_with('[')) return flow_tools(rest);
    return block_tools(lines, i + 1);
  }
  return {};
}

std::vector<RuleFile> read_rules(const fs::path& project) {
  std::vector<RuleFile> rules;
  auto folder = FolderWithin::open(project, vellomar_folder(project) / "rules");
  if (!folder) return rules;
  for (std::string& name : folder->names()) {
    // The case counts, so "A.MD" is left out, and so is a file named just ".md", which has no
    // extension by the library's rules.
    if (fs::path(name).extension() != ".md") continue;
    auto info = folder->stat(name);
    if (leads_out(info)) continue;
    RuleFile rule;
    // A rule file that is too large or unreadable is still listed, without a title.
    if (auto text = folder->read_text(name, kRuleFileCap)) rule.title = first_heading(*text);
    rule.bytes = size_of(info);
    // Moved last, as the stat and the read above need the name.
    rule.file = std::move(name);
    rules.push_back(std::move(rule));
  }
  std::stable_sort(rules.begin(), rules.end(), [](const RuleFile& a, const RuleFile& b) { return a.file < b.file; });
  return rules;
}

std::vector<Artifact> read_artifacts(const fs::path& project) {
  std::vector<Artifact> artifacts;
  for (auto& recorded : read_state_artifacts(project)) {
    Artifact artifact{std::move(recorded.path), std::move(recorded.adapter), std::move(recorded.kind), false};
    // An absolute path is taken as it stands (only whether a file is there is told); a relative
    // one is looked up inside the project.
    std::error_code ec;
    // With `ec` passed, a file-system error reads as a missing file instead of throwing.
    artifact.exists = artifact.path.starts_with('/') ? fs::is_regular_file(fs::path(artifact.path), ec)
                                                     : is_file_within(project, project / artifact.path);
    artifacts.push_back(std::move(artifact));
  }
  std::stable_sort(artifacts.begin(), artifacts.end(), [](const Artifact& a, const Artifact& b) {
    if (a.adapter != b.adapter) return a.adapter < b.adapter;
    return a.path < b.path;
  });
  return artifacts;
}

ProjectInfo read_project_info(std::string_view path) {
  const fs::path project{std::string(path)};
  const ProjectSummary summary = project_summary(path);
  ProjectInfo info;
  info.path = summary.path;
  info.name = summary.name;
  info.display = summary.display;
  // A missing folder does not end the read; the parts below then come out empty or zero.
  info.exists = is_folder(project);
  info.git = summary.git;
  info.branch = git_branch(project);
  info.vellomar = summary.vellomar;
  if (auto yaml = read_text_file_within(project, vellomar_folder(project) / "vellomar.yaml", kYamlCap)) {
    info.tools = yaml_tools(*yaml);
  }
  info.rules = read_rules(project);
  info.artifacts = read_artifacts(project);
  info.backups = count_files(project, backup_folder(project));
  info.synced_at = synced_at(project);
  return info;
}

Json to_json(const ProjectInfo& info) {
  Json rules = Json::array();
  for (const auto& rule : info.rules) {
    Json item = Json::object();
    item["file"] = rule.file;
    item["bytes"] = rule.bytes;
    item["title"] = or_null(rule.title);
    rules.push_back(std::move(item));
  }
  Json artifacts = Json::array();
  for (const auto& artifact : info.artifacts) {
    Json item = Json::object();
    item["path"] = artifact.path;
    item["adapter"] = artifact.adapter;
    item["kind"] = artifact.kind;
    item["exists"] = artifact.exists;
    artifacts.push_back(std::move(item));
  }
  Json out = Json::object();
  out["path"] = info.path;
  out["name"] = info.name;
  out["display"] = info.display;
  out["exists"] = info.exists;
  out["git"] = info.git;
  out["branch"] = or_null(info.branch);
  out["vellomar"] = info.vellomar;
  out["tools"] = info.tools;
  out["rules"] = std::move(rules);
  out["artifacts"] = std::move(artifacts);
  out["backups"] = info.backups;
  out["syncedAt"] = or_null(info.synced_at);
  return out;
}

asio::awaitable<ReplyValue> cmd_project_info(App& app, Args args) {
  auto path = args.required<std::string>("path");
  VELLOMAR_CO_TRY(path);
  // Asks for list membership alone, so a guarded project whose folder is gone still gets a record,
  // with `exists` false. `path` lives in this coroutine's frame and so outlasts the wait.
  auto guarded = co_await await_guarded(app, *path);
  VELLOMAR_CO_TRY(guarded);
  auto read = [project = std::move(*guarded)] { return read_project_info(project); };
  auto info = co_await run_blocking(app.runtime, std::move(read));
  co_return to_json(info);
}

}  // namespace vellomar
