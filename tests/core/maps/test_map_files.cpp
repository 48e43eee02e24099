// The map folder, the map readers, the feature roots and folders, and the matching rules.
#include <gtest/gtest.h>

#include "core/maps/maps.hpp"
#include "helpers.hpp"

namespace vellomar {
namespace {

using test::write_file;

// The first argument is the project root and the second the folder to list. Files, folders and
// links share one list, and a folder that cannot be listed gives an empty list instead of an
// error.
TEST(SortedChildNames, ListsEveryKindOfEntryInByteOrderWithBadNamesReplaced) {
  test::TempDir dir;
  write_file(dir / "b.md", "");
  write_file(dir / ".hidden", "");
  write_file(dir / "B.md", "");
  fs::create_directories(dir / "folder");
  // The target does not exist, yet the name is expected in the list, so an entry must not be
  // dropped because its link cannot be followed.
  fs::create_symlink("nowhere", dir / "dangling");
  write_file(dir / "caf\xE9", "");  // Latin-1, not UTF-8
  fs::create_directories(dir / "outside");
  // The target lies inside the temporary folder but beside `folder`. The link therefore leads out
  // only in the last check, which passes `folder` as the project root.
  fs::create_directory_symlink(dir / "outside", dir / "folder/out");
  // Byte order puts the dot (0x2E) before capitals (0x42) and those before small letters (0x62).
  // The lone byte E9 comes back as the three bytes of U+FFFD, so the listed name no longer opens
  // that file.
  EXPECT_EQ(sorted_child_names(dir.path(), dir.path()),
            (std::vector<std::string>{".hidden", "B.md", "b.md", "caf\xEF\xBF\xBD", "dangling", "folder", "outside"}));
  EXPECT_TRUE(sorted_child_names(dir.path(), dir / "missing").empty());
  EXPECT_TRUE(sorted_child_names(dir.path(), dir / "b.md").empty());
  // A folder reached through a link that leads out of the project lists nothing.
  EXPECT_TRUE(sorted_child_names(dir / "folder", dir / "folder/out").empty());
}

// The steps build on each other: each new folder must outrank the one found before it, so their
// order cannot change.
TEST(MapFolder, StoresComeBeforeAgentsAndOnlyFoldersCount) {
  test::TempDir dir;
  const fs::path project = dir.path();
  EXPECT_FALSE(find_map_folder(project));
  // This file stays in place for the whole test, so a lookup that checked only that the path
  // exists could return it.
  write_file(project / ".claude/agent-memory/vellomar-feature-cartographer", "a file, not a folder");
  fs::create_directories(project / ".claude/agent-memory-local/vellomar-feature-cartographer");
  EXPECT_EQ(find_map_folder(project), project / ".claude/agent-memory-local/vellomar-feature-cartographer");
  // The store is decided before the agent name: this folder wins although the other store already
  // holds a different agent's folder.
  fs::create_directories(project / ".claude/agent-memory/feature-cartographer");
  EXPECT_EQ(find_map_folder(project), project / ".claude/agent-memory/feature-cartographer");
  fs::create_directories(project / ".claude/agent-memory/mosswork-feature-cartographer");
  EXPECT_EQ(find_map_folder(project), project / ".claude/agent-memory/mosswork-feature-cartographer");
}

// The key must start the line in lower case with the colon right behind it. A line whose value is
// no date is passed over, and the search goes on to the next one.
TEST(MapDates, TheFirstLineWithAValidDateWins) {
  struct Case {
    const char* text;
    std::optional<std::string> date;
  };
  // In the third row both layers of quotes go and the time after the ten date characters is
  // dropped, leaving 2026-01-05. The literal with the full-width dash is split in two because a
  // hex escape takes in all hex digits that follow, so \x8D would swallow the 01.
  const Case cases[] = {
      {"mapped: 2026-01-05\n", "2026-01-05"},
      {"mapped: '2026-01-05'\n", "2026-01-05"},
      {"mapped: \"'2026-01-05T10:00'\"\n", "2026-01-05"},
      {"mapped:2026-01-05", "2026-01-05"},
      {"mapped: the fifth\nmapped: 2026-03-04\n", "2026-03-04"},
      {"mapped : 2026-01-05\n", std::nullopt},
      {" mapped: 2026-01-05\n", std::nullopt},
      {"Mapped: 2026-01-05\n", std::nullopt},
      {"mapped: 2026-1-05\n", std::nullopt},
      {"mapped: 2026-01-0\n", std::nullopt},
      {"mapped: 2026\xEF\xBC\x8D"
       "01-05\n",
       std::nullopt},  // a full-width dash
      {"mapped:\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(map_mapped_date(c.text), c.date) << c.text;
}

// An entry line without a word does not end the search: in the row with three entry lines the
// first two are blank after the colon, and the third gives src/b.
TEST(MapEntries, TheFirstWordOfTheFirstEntryLineWithOne) {
  struct Case {
    const char* text;
    std::optional<std::string> entry;
  };
  // Quotes around the word are removed, nested ones too, and the rest of the line, such as (main),
  // is ignored. The ideographic space is three bytes in UTF-8, so a test of single bytes for white
  // space would not find it.
  const Case cases[] = {
      {"entry: src/a/index.ts\n", "src/a/index.ts"},
      {"entry:   \"src/a/index.ts\"  (main)\n", "src/a/index.ts"},
      {"entry: '\"src/a\"'\n", "src/a"},
      {"entry:\nentry:   \nentry: src/b\n", "src/b"},
      {"entry : src/a\n", std::nullopt},
      {"  entry: src/a\n", std::nullopt},
      {"entry:\xE3\x80\x80src/c\xE3\x80\x80rest\n", "src/c"},  // ideographic spaces are white space
      {"no entry here\n", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(map_entry_value(c.text), c.entry) << c.text;
}

// The index is recognised by MEMORY followed by a dot, which is why MEMORYX.md still counts as a
// map. The .md ending is case-sensitive. A leading underscore is accepted here, though such a map
// never matches a feature.
TEST(MapFileNames, TheIndexAndItsVariantsAreNoMaps) {
  EXPECT_TRUE(is_map_file_name("auth.md"));
  EXPECT_TRUE(is_map_file_name("_architecture.md"));
  EXPECT_TRUE(is_map_file_name("MEMORYX.md"));
  EXPECT_FALSE(is_map_file_name("MEMORY.md"));
  EXPECT_FALSE(is_map_file_name("MEMORY.old.md"));
  EXPECT_FALSE(is_map_file_name("auth.MD"));
  EXPECT_FALSE(is_map_file_name("auth.txt"));
}

TEST(ReadMaps, FoldersAndNonUtf8FilesReadAsEmptyText) {
  test::TempDir dir;
  write_file(dir / "a.md", "mapped: 2026-01-01\n");
  fs::create_directories(dir / "b.md");
  // The first line is a valid date, but one bad byte empties the text of the whole file, so the
  // date is lost as well.
  write_file(dir / "c.md", "mapped: 2026-01-01\n\xFF\n");
  write_file(dir / "MEMORY.md", "- a\n");
  write_file(dir / "d.txt", "mapped: 2026-01-01\n");
  auto maps = read_maps(dir.path());
  // Five entries give three maps, since the index and the .txt file are left out. The check must
  // stop the test on failure because the lines below index into the list.
  ASSERT_EQ(maps.size(), 3u);
  EXPECT_EQ(maps[0].name, "a.md");
  EXPECT_EQ(maps[0].mapped, "2026-01-01");
  EXPECT_EQ(maps[1].name, "b.md");
  EXPECT_EQ(maps[1].text, "");
  EXPECT_EQ(maps[2].name, "c.md");
  EXPECT_EQ(maps[2].text, "");
  EXPECT_FALSE(maps[2].mapped);
}

// The map folder lies three levels below `project`, and that folder, not the map folder, is the
// border a link may not cross. Links to a subfolder or to the project's docs can therefore be
// read.
TEST(ReadMapText, NoLinkLeadsOutOfTheProject) {
  test::TempDir dir;
  const fs::path maps = dir / "project/.claude/agent-memory/feature-cartographer";
  fs::create_directories(maps / "sub");
  write_file(dir / "secret.md", "outside");
  write_file(maps / "inside.md", "inside");
  write_file(maps / "sub/deep.md", "deep");
  write_file(dir / "project/docs/auth.md", "elsewhere in the project");
  fs::create_symlink(dir / "secret.md", maps / "absolute.md");
  // A relative target is resolved from the folder that holds the link: three steps up reach
  // `project`, and the fourth leaves it for the folder with secret.md.
  fs::create_symlink("../../../../secret.md", maps / "relative.md");
  fs::create_symlink("inside.md", maps / "alias.md");
  fs::create_symlink("sub/deep.md", maps / "deep.md");
  // The missing target would lie inside the project, so this must fail as an ordinary missing file
  // and not as a link that leads out.
  fs::create_symlink("missing.md", maps / "dangling.md");
  fs::create_symlink("../../../docs/auth.md", maps / "docs.md");

  const std::string out = "error .claude/agent-memory/feature-cartographer/";
  const std::string leads_out = " is a link that leads outside the project";
  struct Case {
    const char* name;
    std::string read;  // the text, or "error " and the error's text
  } cases[] = {
      {"alias.md", "inside"},
      {"deep.md", "deep"},
      {"docs.md", "elsewhere in the project"},
      {"absolute.md", out + "absolute.md" + leads_out},
      {"relative.md", out + "relative.md" + leads_out},
      {"dangling.md", "error No such file or directory (os error 2)"},
      {"sub", "error Is a directory (os error 21)"},
  };
  for (const Case& c : cases) {
    auto text = read_map_text(maps, c.name);
    EXPECT_EQ(text ? *text : "error " + text.error().text(), c.read) << c.name;
  }
  // The table compares only the error's text. The kind is checked here because it lets a caller
  // tell a refused link from other read errors.
  auto refused = read_map_text(maps, "absolute.md");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, FileError::Kind::LinkLeadsOut);
  // A map that links outside counts as no map at all, so it matches nothing it names.
  write_file(dir / "secret.md", "# (src/features/auth)\nmapped: 2026-01-01\n");
  // Only the two links that lead out are dropped from the maps. The broken link keeps its place in
  // the list, and `sub` is missing because its name does not end in .md.
  std::vector<std::string> names;
  for (const MapFile& map : read_maps(maps)) names.push_back(map.name);
  EXPECT_EQ(names, (std::vector<std::string>{"alias.md", "dangling.md", "deep.md", "docs.md", "inside.md"}));
}

// Configured roots are returned without having to exist, as the rows with no folders show. The
// default roots come into play only when the configuration yields no root, and then just the first
// existing folder is used.
TEST(FeatureRoots, ConfiguredRootsAreCheckedTrimmedAndCapped) {
  struct Case {
    const char* name;
    std::string config;  // empty: no file
    std::vector<std::string> folders;
    std::vector<std::string> roots;
  };
  // Builds r0 to r24, with a comma before each entry but the first, so five entries lie beyond the
  // limit and r19 is the last one kept.
  std::string many = "{\"features\":[";
  for (int i = 0; i < 25; ++i) many += (i ? ",\"r" : "\"r") + std::to_string(i) + "\"";
  many += "]}";
  std::vector<std::string> first_twenty;
  for (int i = 0; i < 20; ++i) first_twenty.push_back("r" + std::to_string(i));
  // In the row of stars, the stars use up the twenty places, so `late` is never reached. As a star
  // gives no root itself, the result falls back to the default `modules`. Two dots are refused
  // only as a whole path part, so a..b/c passes and src/../x does not.
  const Case cases[] = {
      {"unsafe entries are skipped",
       R"({"features":["/abs","src/../x","C:/drive","c:x","\\share","src\\..\\x","src/a/**","src/b/","*","", 7,"tab\there","del\u007f","c1\u0085"]})",
       {},
       {"src/a", "src/b"}},
      {"more than twenty", many, {}, first_twenty},
      {"a lone star still counts toward the twenty",
       R"({"features":["*","*","*","*","*","*","*","*","*","*","*","*","*","*","*","*","*","*","*","*","late"]})",
       {"modules"},
       {"modules"}},
      {"no file: the first default root that exists", "", {"features", "modules"}, {"features"}},
      {"defaults in their order", "", {"app/features", "src/modules", "modules"}, {"src/modules"}},
      {"a default that is a file is passed over", "", {"modules"}, {"modules"}},
      {"not JSON", "{features", {"features"}, {"features"}},
      {"features not an array", R"({"features":"src"})", {"features"}, {"features"}},
      {"no default folder", R"({"other":[]})", {}, {}},
      {"a repeated key: the last counts", R"({"features":["a"],"features":["b"]})", {}, {"b"}},
      {"dots that are no part", R"({"features":["a..b/c","...","./x"]})", {}, {"a..b/c", "...", "./x"}},
  };
  for (const auto& c : cases) {
    // Each row gets a fresh folder, otherwise a folder made for one row could be found as a
    // default root in the next.
    test::TempDir dir;
    if (!c.config.empty()) write_file(dir / ".claude/vellomar.json", c.config);
    // The row's name switches this on. If the words `is a file` went from the name, the row would
    // still pass through `modules` but would no longer test a file in the way.
    if (std::string(c.name).find("is a file") != std::string::npos) write_file(dir / "features", "file");
    for (const auto& folder : c.folders) fs::create_directories(dir / folder);
    EXPECT_EQ(feature_roots(dir.path()), c.roots) << c.name;
  }
}

TEST(FeatureFolders, HiddenNamesAndFilesAreSkippedLinksToFoldersCount) {
  test::TempDir dir;
  write_file(dir / ".claude/vellomar.json", R"({"features":["a","b"]})");
  fs::create_directories(dir / "a/one");
  fs::create_directories(dir / "a/.hidden");
  write_file(dir / "a/file.ts", "");
  fs::create_directories(dir / "elsewhere");
  fs::create_directory_symlink(dir / "elsewhere", dir / "a/linked");
  fs::create_directories(dir / "b/two");
  // Folders come root by root in configured order and sorted by name within a root, so a/linked
  // and a/one precede b/two. The directory is relative to the project and includes the root.
  auto folders = list_feature_folders(dir.path());
  ASSERT_EQ(folders.size(), 3u);
  EXPECT_EQ(folders[0].name, "linked");
  EXPECT_EQ(folders[0].dir, "a/linked");
  EXPECT_EQ(folders[1].dir, "a/one");
  EXPECT_EQ(folders[2].dir, "b/two");
}

TEST(FeatureFolders, AtMostFiveHundredAcrossRoots) {
  test::TempDir dir;
  write_file(dir / ".claude/vellomar.json", R"({"features":["a","b"]})");
  // Starting at 1000 gives every name four digits, so byte order equals number order and the 500th
  // folder is f1499. Root `a` alone fills the limit, which leaves no place for b/late.
  for (int i = 0; i < 600; ++i) fs::create_directories(dir / "a" / ("f" + std::to_string(1000 + i)));
  fs::create_directories(dir / "b/late");
  auto folders = list_feature_folders(dir.path());
  ASSERT_EQ(folders.size(), 500u);
  EXPECT_EQ(folders.back().name, "f1499");
}

TEST(FeatureSlugs, LowerCasedWithOneDashForEachRunOfOtherCharacters) {
  // Lower-casing follows Unicode and comes before the replacement: the Kelvin sign becomes a plain
  // k and is kept, while the dot split off from İ turns into a dash. The two bytes of é make one
  // dash, and dashes at either end are removed, so Über gives ber.
  const std::pair<const char*, const char*> cases[] = {
      {"Auth Flow", "auth-flow"},
      {"auth_flow", "auth-flow"},
      {"--Auth__Flow--", "auth-flow"},
      {"Über", "ber"},
      {"caf\xC3\xA9s", "caf-s"},
      {"\xE2\x84\xAA"
       "ey",
       "key"},                           // Kelvin sign
      {"\xC4\xB0stanbul", "i-stanbul"},  // İ lower-cases to i and a dot
      {"v2.0", "v2-0"},
      {"***", ""},
  };
  for (const auto& [name, slug] : cases) EXPECT_EQ(feature_slug(name), slug) << name;
}

// A map can match by its name, by a mention of the folder on a heading, description or entry line,
// or by two paths under the folder anywhere in its text.
TEST(MapMatching, NameMentionAndPathsRulesInMapOrder) {
  auto map = [](std::string name, std::string text) { return MapFile{std::move(name), std::move(text), {}}; };
  struct Case {
    const char* what;
    FeatureFolder feature;
    std::vector<MapFile> maps;
    std::optional<std::string> match;
  };
  // A mention counts only if the folder name ends there: a dot, a closing parenthesis or the
  // line's end will do, a dash or letter will not. For the overlap row, a/a/ is found at offset 0
  // in a/a/a/ and the search resumes at 4, where only a/ is left, so the count stays at one. In
  // the last row a.md wins by its two paths although auth.md has the exact name, because map order
  // outranks the kind of rule.
  const Case cases[] = {
      {"by name, whatever the case and separators",
       {"Auth_Flow", "src/features/Auth_Flow"},
       {map("auth-flow.md", "")},
       "auth-flow.md"},
      {"every trailing .md goes", {"auth", "src/features/auth"}, {map("AUTH.md.md", "")}, "AUTH.md.md"},
      {"an underscore map never matches",
       {"auth", "src/features/auth"},
       {map("_auth.md", "# src/features/auth\n"), map("z.md", "")},
       std::nullopt},
      {"a heading names the folder in parentheses",
       {"auth", "src/features/auth"},
       {map("login.md", "---\n---\n# Login (src/features/auth)\n")},
       "login.md"},
      {"a description line",
       {"auth", "src/features/auth"},
       {map("login.md", "description: see src/features/auth.\n")},
       "login.md"},
      {"the end of the line", {"auth", "src/features/auth"}, {map("login.md", "entry: src/features/auth")}, "login.md"},
      {"followed by a dash is another folder",
       {"auth", "src/features/auth"},
       {map("login.md", "entry: src/features/auth-admin/index.ts\n")},
       std::nullopt},
      {"followed by a letter of any script",
       {"auth", "src/features/auth"},
       {map("login.md", "# src/features/auth\xC3\xA9\n")},
       std::nullopt},
      {"a later occurrence on the line counts",
       {"auth", "src/features/auth"},
       {map("login.md", "# src/features/authx and src/features/auth.\n")},
       "login.md"},
      {"a plain line is no mention",
       {"auth", "src/features/auth"},
       {map("login.md", "see src/features/auth here\n")},
       std::nullopt},
      {"an indented heading is no mention",
       {"auth", "src/features/auth"},
       {map("login.md", "  # src/features/auth\n")},
       std::nullopt},
      {"the mention is case-sensitive",
       {"auth", "src/features/auth"},
       {map("login.md", "# SRC/features/auth\n")},
       std::nullopt},
      {"two paths under the folder",
       {"auth", "src/features/auth"},
       {map("notes.md", "src/features/auth/a.ts and src/features/auth/b.ts\n")},
       "notes.md"},
      {"one path is not enough",
       {"auth", "src/features/auth"},
       {map("notes.md", "src/features/auth/a.ts\n")},
       std::nullopt},
      {"overlapping occurrences count once", {"a", "a/a"}, {map("n.md", "a/a/a/\n")}, std::nullopt},
      {"the first map in order that passes any rule",
       {"auth", "src/features/auth"},
       {map("a.md", "src/features/auth/x src/features/auth/y"), map("auth.md", "")},
       "a.md"},
  };
  for (const auto& c : cases) {
    const MapFile* found = match_map_to_feature(c.feature, c.maps);
    // A null result means no map matched. It is turned into an empty optional so that both
    // outcomes fit the same column, and the name is read only when there is a map.
    EXPECT_EQ(found ? std::optional<std::string>(found->name) : std::nullopt, c.match) << c.what;
  }
}

}  // namespace
}  // namespace vellomar
