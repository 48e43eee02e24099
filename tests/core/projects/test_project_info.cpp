/*
 * Builds small projects on disk and checks what read_project_info, yaml_tools and count_files make
 * of them. Each project case starts from a fresh folder named `case`, lets a build function add
 * files, and compares the whole reply as dumped JSON with a template whose @...@ marks are
 * replaced by real paths and sizes. Modification times are set by hand, because the reply's
 * syncedAt comes from the time of state.json. The same full project is also read through the
 * command, after it has been put on the guarded list. The counting tests use links that form
 * cycles or leave the project, so they also show that the walk ends.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core/projects/projects.hpp"
#include "helpers.hpp"

namespace vellomar {
namespace {

using test::call_line;
using test::TempDir;
using test::write_file;

// A fixed time in seconds, given to state.json and expected back as syncedAt. Without it the value
// would be the moment the test ran.
constexpr std::int64_t kSyncTime = 1700000100;

// Sets access and modification time alike, with no nanoseconds. With flags 0 a link would be
// followed and its target changed. The ASSERT leaves this function alone, so after a failure the
// calling build function goes on.
void set_mtime(const fs::path& path, std::int64_t secs) {
  struct timespec times[2] = {{secs, 0}, {secs, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// The search goes on behind the inserted text, so a replacement that contains `from` is not
// replaced again. `from` must not be empty: an empty string matches at every position and the loop
// would not end.
std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// The result of stat is not looked at: for a path that does not exist the zeroed struct gives 0.
// The case loop relies on this, as it asks for the size of dir.md in every case and one case has
// it.
std::uint64_t stat_size(const fs::path& path) {
  struct stat info {};
  ::stat(path.c_str(), &info);
  return static_cast<std::uint64_t>(info.st_size);
}

// The fixture's full project, with what a repository cannot hold: a `.git` folder, links in the
// backup that lead round in a cycle and out to another folder (never followed, so the two files
// there add nothing), and a known sync time.
void build_full(const fs::path& p) {
  fs::copy(test::fixture("projects/full"), p, fs::copy_options::recursive);
  fs::create_directories(p / ".git" / "refs" / "heads");
  write_file(p / ".git" / "HEAD", "ref: refs/heads/feature/login\n");
  const fs::path backup = p / ".vellomar" / "backup";
  // This link is absolute and the next one relative. A relative target is resolved from the folder
  // holding the link, so `..` in backup/docs leads to backup itself.
  fs::create_directory_symlink(backup, backup / "docs" / "deep" / "up");  // a cycle
  fs::create_directory_symlink("..", backup / "docs" / "parent");         // and another
  fs::create_directories(p.parent_path() / "outside");
  write_file(p.parent_path() / "outside" / "one.md", "1");
  write_file(p.parent_path() / "outside" / "two.md", "2");
  fs::create_directory_symlink(p.parent_path() / "outside", backup / "linked");
  fs::create_directory_symlink(p.parent_path() / "outside", backup / "linked-again");  // the same folder
  // The copied state.json gets the time of the copy, so this has to follow the copying.
  set_mtime(p / ".vellomar" / "state.json", kSyncTime);
}

// `.cursor` is a folder that holds rules/a.mdc and still has exists false, so an artifact that is
// a folder does not count as existing. A title can be null or an empty string, and the reply keeps
// the two apart. The rules stand in byte order, with `Readme.md` before `a-style.md` because
// capitals sort first.
const char* const kFullExpected = R"({"path":"@P@","name":"case","display":"@P@","exists":true,"git":true,
  "branch":"feature/login","vellomar":true,"tools":["claude","cursor","codex"],
  "rules":[{"file":"Readme.md","bytes":16,"title":"Read me first"},
           {"file":"a-style.md","bytes":75,"title":"Style guide"},
           {"file":"b-tests.md","bytes":44,"title":null},
           {"file":"z-empty-title.md","bytes":3,"title":""}],
  "artifacts":[{"path":"","adapter":"","kind":"","exists":false},
               {"path":"","adapter":"","kind":"","exists":false},
               {"path":"","adapter":"","kind":"","exists":false},
               {"path":"CLAUDE.md","adapter":"claude","kind":"instructions","exists":true},
               {"path":"CLAUDE.md","adapter":"claude","kind":"second","exists":true},
               {"path":"missing.md","adapter":"claude","kind":"rule","exists":false},
               {"path":"AGENTS.md","adapter":"codex","kind":"instructions","exists":true},
               {"path":".cursor","adapter":"cursor","kind":"folder","exists":false},
               {"path":".cursor/rules/a.mdc","adapter":"cursor","kind":"rule","exists":true}],
  "backups":3,"syncedAt":1700000100})";

const char* const kEmptyExpected = R"({"path":"@P@","name":"case","display":"@P@","exists":true,"git":false,
  "branch":null,"vellomar":false,"tools":[],"rules":[],"artifacts":[],"backups":0,"syncedAt":null})";

// An empty project's reply with some members set.
std::string empty_with(const Json& changes) {
  Json expected = Json::parse(kEmptyExpected);
  // The template already holds these keys, so assigning replaces a value and leaves the set of
  // members as it was.
  for (const auto& [key, value] : changes.items()) expected[key] = value;
  return expected.dump();
}

// Makes `.git` a file rather than a folder and puts HEAD into git_folder. The pointer text and
// git_folder are independent, so a case can write a pointer that does not lead to the HEAD.
void git_file(const fs::path& p, const std::string& pointer, const fs::path& git_folder, const std::string& head) {
  write_file(p / ".git", pointer);
  fs::create_directories(git_folder);
  write_file(git_folder / "HEAD", head);
}

struct InfoCase {
  const char* what;
  // A plain function pointer, so the lambdas in the table cannot capture anything and derive all
  // their paths from the project path.
  void (*build)(const fs::path& project);
  std::string expected;  // @P@ stands for the project path, @DIR@ for a folder's size
};

TEST(ProjectInfo, ReadsWhatTheToolLeftInEachProject) {
  const InfoCase cases[] = {
      {"a bare folder", [](const fs::path&) {}, kEmptyExpected},
      {"a full project", build_full, kFullExpected},
      {"a work tree's .git file with a relative gitdir",
       [](const fs::path& p) {
         // A relative gitdir is resolved from the project folder: `../case-main` seen from `case`
         // is the sibling that the next argument spells through parent_path().
         git_file(p, "gitdir: ../case-main/.git/worktrees/case\n", p.parent_path() / "case-main/.git/worktrees/case",
                  "ref: refs/heads/wt\n");
       },
       empty_with({{"git", true}, {"branch", "wt"}})},
      {"a .git file with an absolute gitdir, blanks around it",
       [](const fs::path& p) {
         git_file(p, "  gitdir:   " + (p.parent_path() / "modules/case").string() + "  \n",
                  p.parent_path() / "modules/case", "ref: refs/heads/sub\n");
       },
       empty_with({{"git", true}, {"branch", "sub"}})},
      {"a .git file without gitdir:",
       [](const fs::path& p) { git_file(p, "../case-main/.git\n", p / "unused", "ref: refs/heads/x\n"); },
       empty_with({{"git", true}})},
      {"a detached HEAD",
       [](const fs::path& p) {
         fs::create_directories(p / ".git");
         // A HEAD without a `ref:` prefix is shown by its first seven bytes, here 0123456.
         write_file(p / ".git/HEAD", "0123456789abcdef0123456789abcdef01234567\n");
       },
       empty_with({{"git", true}, {"branch", "detached at 0123456"}})},
      {"a HEAD shorter than seven bytes",
       [](const fs::path& p) {
         fs::create_directories(p / ".git");
         write_file(p / ".git/HEAD", "abc");
       },
       empty_with({{"git", true}, {"branch", "detached at abc"}})},
      {"a HEAD whose eighth byte is inside a character",
       [](const fs::path& p) {
         fs::create_directories(p / ".git");
         // The two-byte é fills the seventh and eighth bytes, so a cut after seven would split it.
         // The whole text is shown instead of a broken character.
         write_file(p / ".git/HEAD", "abcdef\u00e9xyz\n");
       },
       empty_with({{"git", true}, {"branch", "detached at abcdef\u00e9xyz"}})},
      {"a HEAD naming no branch",
       [](const fs::path& p) {
         fs::create_directories(p / ".git");
         // The prefix matches and nothing follows it, so the branch is an empty string and not
         // null, which stands for no readable branch.
         write_file(p / ".git/HEAD", "ref: refs/heads/\n");
       },
       empty_with({{"git", true}, {"branch", ""}})},
      {"a malformed state.json",
       [](const fs::path& p) {
         // The text breaks off before the closing brackets, so it gives no artifacts. syncedAt is
         // still filled in, because it needs the file's time and not its content.
         write_file(p / ".vellomar/state.json", "{\"artifacts\": [{\"path\": \"a\"}");
         set_mtime(p / ".vellomar/state.json", kSyncTime);
       },
       empty_with({{"vellomar", true}, {"syncedAt", kSyncTime}})},
      {"artifacts that are no array",
       [](const fs::path& p) {
         write_file(p / ".vellomar/state.json", R"({"artifacts": {"path": "a"}})");
         set_mtime(p / ".vellomar/state.json", kSyncTime);
       },
       empty_with({{"vellomar", true}, {"syncedAt", kSyncTime}})},
      {"an artifact with an absolute path",
       [](const fs::path& p) {
         write_file(p.parent_path() / "abs.txt", "x");
         // The innermost braces form one object and the pair around them makes an array of it. One
         // level less would write an object, which is the case before this one.
         write_file(p / ".vellomar/state.json",
                    Json{{"artifacts", {{{"path", (p.parent_path() / "abs.txt").string()}, {"adapter", "a"}}}}}.dump());
         set_mtime(p / ".vellomar/state.json", kSyncTime);
       },
       empty_with(
           {{"vellomar", true},
            {"syncedAt", kSyncTime},
            {"artifacts", Json::parse(R"([{"path":"@PARENT@/abs.txt","adapter":"a","kind":"","exists":true}])")}})},
      {"files that are not UTF-8",
       [](const fs::path& p) {
         fs::create_directories(p / ".git");
         // Each file holds the byte 0xFF, which cannot occur in UTF-8. Branch, tools and artifacts
         // then read as if absent, but the rule is still listed: its size of 4 counts the bytes
         // `#`, blank, `T` and 0xFF, and its title is null.
         write_file(p / ".git/HEAD", "ref: refs/heads/m\xff\n");
         write_file(p / ".vellomar/vellomar.yaml", "tools: [a\xff, b]\n");
         write_file(p / ".vellomar/rules/bad.md", "# T\xff");
         write_file(p / ".vellomar/state.json", "{\"artifacts\": [{\"path\": \"\xff\"}]}");
         set_mtime(p / ".vellomar/state.json", kSyncTime);
       },
       empty_with({{"git", true},
                   {"vellomar", true},
                   {"rules", Json::parse(R"([{"file":"bad.md","bytes":4,"title":null}])")},
                   {"syncedAt", kSyncTime}})},
      {"folders where files should be",
       [](const fs::path& p) {
         // HEAD, vellomar.yaml and state.json exist but cannot be read as files, so their content
         // adds nothing. The time of the state.json folder still becomes syncedAt, dir.md is
         // listed as a rule with the folder's own size, and a backup that is a file counts as 0.
         fs::create_directories(p / ".git/HEAD");
         fs::create_directories(p / ".vellomar/vellomar.yaml");
         fs::create_directories(p / ".vellomar/rules/dir.md");
         fs::create_directories(p / ".vellomar/state.json");
         write_file(p / ".vellomar/backup", "a file, not the backup folder");
         set_mtime(p / ".vellomar/state.json", kSyncTime);
       },
       empty_with({{"git", true},
                   {"vellomar", true},
                   {"rules", Json::parse(R"([{"file":"dir.md","bytes":"@DIR@","title":null}])")},
                   {"syncedAt", kSyncTime}})},
      {"a .vellomar file", [](const fs::path& p) { write_file(p / ".vellomar", "not the tool's folder"); },
       kEmptyExpected},
  };
  for (const auto& c : cases) {
    TempDir tmp;
    // The folder is called `case` because both templates expect that name. Being one level below
    // the temporary folder, it leaves room for the siblings that some cases create through
    // parent_path().
    const fs::path project = tmp / "case";
    fs::create_directories(project);
    c.build(project);
    std::string expected = replace_all(c.expected, "@PARENT@", tmp.path().string());
    expected = replace_all(expected, "@P@", project.string());
    // The mark is replaced together with its quotes, so the size becomes a JSON number. A folder's
    // size depends on the file system and cannot be written into the table.
    expected = replace_all(expected, "\"@DIR@\"", std::to_string(stat_size(project / ".vellomar/rules/dir.md")));
    // Parsing and dumping the template removes its line breaks and blanks, so the two texts differ
    // only where the values do.
    EXPECT_EQ(to_json(read_project_info(project.string())).dump(), Json::parse(expected).dump()) << c.what;
  }
}

TEST(ProjectInfo, AProjectWhoseFolderIsGoneReadsAsEmpty) {
  TempDir tmp;
  const std::string gone = (tmp / "case").string();
  Json expected = Json::parse(replace_all(kEmptyExpected, "@P@", gone));
  expected["exists"] = false;
  EXPECT_EQ(to_json(read_project_info(gone)).dump(), expected.dump());
}

TEST(ProjectInfo, TheCommandReadsAGuardedProject) {
  TempDir app_data;
  TempDir home;
  TempDir tmp;
  const fs::path project = tmp / "case";
  fs::create_directories(project);
  build_full(project);
  // The command answers for guarded paths alone, so the list has to be written before the run.
  test::write_guarded(app_data.path(), {project.string()});
  auto run = test::run_with_home(
      app_data.path(), home.path(),
      {call_line(1, "project_info", Json{{"path", project.string()}}), call_line(2, "project_info", Json::object())});
  ASSERT_EQ(run.exit_code, 0) << run.stderr_text;
  ASSERT_TRUE(run.reply(1));
  EXPECT_EQ(run.reply(1)->at("value").dump(), Json::parse(replace_all(kFullExpected, "@P@", project.string())).dump());
  EXPECT_EQ(run.reply(2)->at("error"), "invalid args `path` for command `project_info`: missing required key `path`");
}

TEST(YamlTools, ReadsTheTopLevelToolsList) {
  struct Case {
    const char* yaml;
    std::vector<std::string> tools;
  };
  // A `#` ends the line's content even between quotes: `['x#y', z]` is cut to `['x`, which gives x
  // and loses z. An unclosed bracket is accepted, and empty items in brackets are dropped. In the
  // block form a dash followed by a blank and a comment gives an empty item, while a bare dash
  // ends the list, so `- a`, `-`, `- b` gives just a. `-b` without a blank is no item.
  const Case cases[] = {
      {"tools: [claude, 'cursor', \"codex\"]  # three\n", {"claude", "cursor", "codex"}},
      {"tools: []\n", {}},
      {"tools: [ , a, ,b ]\n", {"a", "b"}},
      {"tools: ['x#y', z]\n", {"x"}},  // the comment cuts inside the quotes
      {"tools: [\"a\", 'b']]]\n", {"a", "b"}},
      {"tools: [a, b\n", {"a", "b"}},
      {"tools:[a,b]\n", {"a", "b"}},
      {"tools: [' a ']\n", {" a "}},
      {"tools:\n  - one\n\n  # between\n  - \"two\"\nother: 1\n  - three\n", {"one", "two"}},
      {"tools:\r\n  - one\r\n  - 'two' # note\r\n", {"one", "two"}},
      {"tools:\n  - # only a comment\n  - x\n", {"", "x"}},
      {"tools:\n  - a\n  -\n  - b\n", {"a"}},
      {"tools:\n  -b\n", {}},
      {"tools: ignored text\n- a\n", {"a"}},
      {"  tools: [a]\n", {}},
      {"name: x\ntools: [first]\ntools: [second]\n", {"first"}},
      {"tool: [a]\n", {}},
      {"", {}},
  };
  // The key has to start in the first column, and the first `tools:` wins over a later one. The
  // block list ends at the next key, so the `- three` below `other: 1` is not taken.
  for (const auto& c : cases) EXPECT_EQ(yaml_tools(c.yaml), c.tools) << c.yaml;
}

TEST(CountFiles, CountsEachFolderOnceSoLinkCyclesEnd) {
  TempDir tmp;
  const fs::path root = tmp / "backup";
  write_file(root / "a.txt", "a");
  write_file(root / "sub/b.txt", "b");
  write_file(root / "sub/deeper/c.txt", "c");
  fs::create_directory_symlink(root, root / "sub/deeper/to-root");
  fs::create_directory_symlink("../..", root / "sub/deeper/up-two");
  fs::create_directory_symlink(".", root / "self");
  fs::create_symlink(root / "a.txt", root / "link-to-file");  // a file, counted
  fs::create_symlink(root / "missing", root / "dangling");    // not a folder, counted
  // The five are a.txt, b.txt, c.txt, link-to-file and dangling. The three folder links all lead
  // back to the root, which has been visited, and they are not counted themselves.
  EXPECT_EQ(count_files(tmp.path(), root), 5u);

  // A start that does not exist or is a file gives 0 and no error.
  EXPECT_EQ(count_files(tmp.path(), tmp / "missing"), 0u);
  EXPECT_EQ(count_files(tmp.path(), root / "a.txt"), 0u);
  // Two links into each other, met from outside.
  fs::create_directories(tmp / "ring/one");
  fs::create_directories(tmp / "ring/two");
  fs::create_directory_symlink(tmp / "ring/two", tmp / "ring/one/next");
  fs::create_directory_symlink(tmp / "ring/one", tmp / "ring/two/next");
  write_file(tmp / "ring/one/f", "");
  // From `one` the link leads to `two`, whose own link leads back to `one`. That folder is already
  // known, so f is counted once.
  EXPECT_EQ(count_files(tmp.path(), tmp / "ring/one"), 1u);
}

TEST(CountFiles, LinksLeadingOutOfTheProjectAreNotFollowedAndTheWalkEnds) {
  TempDir tmp;
  const fs::path project = tmp / "project";
  const fs::path backup = project / ".vellomar/backup";
  write_file(backup / "kept.md", "k");
  write_file(project / "docs/inside.md", "i");
  write_file(tmp / "outside/secret.md", "s");
  // If this link were followed, the count would walk the whole machine.
  fs::create_directory_symlink("/", backup / "root");
  fs::create_directory_symlink(tmp / "outside", backup / "out");
  fs::create_symlink(tmp / "outside/secret.md", backup / "out.md");
  // Resolved from .vellomar/backup, `../../docs` is the project's own docs folder.
  fs::create_directory_symlink("../../docs", backup / "docs");  // inside the project: followed
  // The two are kept.md and docs/inside.md. The link out.md is left out because its target lies
  // outside the project, whereas the dangling link in the test above is counted.
  EXPECT_EQ(count_files(project, backup), 2u);
  // The whole of .vellomar/backup may be a link out, too.
  fs::remove_all(backup);
  // The remove_all above deletes links without following them, so the outside folder is still
  // there. Here the start itself is the link, and it gets the same test as a link found on the
  // way.
  fs::create_directory_symlink("/usr", backup);
  EXPECT_EQ(count_files(project, backup), 0u);

  // A folder of more entries than the count visits gives what was counted up to there.
  fs::remove(backup);
  fs::create_directories(backup);
  // The 50 files beyond 10,000 prove that the count stops at its limit. They are empty, as content
  // plays no part.
  for (int i = 0; i < 10'050; ++i) write_file(backup / ("f" + std::to_string(i)), "");
  EXPECT_EQ(count_files(project, backup), 10'000u);
}

}  // namespace
}  // namespace vellomar
