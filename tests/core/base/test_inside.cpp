#include "core/base/inside.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

#include "support/support.hpp"

namespace vellomar {
namespace {

using Kind = FileError::Kind;
constexpr std::size_t kCap = 1024;

// "ok …" for a read, else the failure's text.
std::string outcome(const tl::expected<std::string, FileError>& read) {
  return read ? "ok " + *read : read.error().text();
}

TEST(ReadTextFileWithin, ALinkLeadingOutIsAKindOfItsOwnNamedRelativeToTheFolder) {
  test::TempDir dir;
  const fs::path project = dir / "project";
  test::write_file(project / "notes/plain.md", "plain");
  test::write_file(project / "notes/bytes.md", "ok\xff");
  test::write_file(dir / "outside/secret.md", "secret");
  fs::create_symlink("plain.md", project / "notes/alias.md");
  fs::create_symlink(dir / "outside/secret.md", project / "notes/out.md");
  fs::create_symlink("../../outside/secret.md", project / "notes/up.md");
  fs::create_directory_symlink(dir / "outside", project / "linked");
  fs::create_directory_symlink("notes", project / "also-notes");
  struct Case {
    const char* path;  // relative to the project
    Kind kind;         // of the failure; System with `text` "ok …" for a read
    std::string text;
  } cases[] = {
      {"notes/plain.md", Kind::System, "ok plain"},
      {"notes/alias.md", Kind::System, "ok plain"},
      {"also-notes/plain.md", Kind::System, "ok plain"},
      {"notes/out.md", Kind::LinkLeadsOut, "notes/out.md is a link that leads outside the project"},
      {"notes/up.md", Kind::LinkLeadsOut, "notes/up.md is a link that leads outside the project"},
      {"linked/secret.md", Kind::LinkLeadsOut, "linked is a link that leads outside the project"},
      {"notes/missing.md", Kind::System, "No such file or directory (os error 2)"},
      {"notes", Kind::System, "Is a directory (os error 21)"},
      {"notes/bytes.md", Kind::NotUtf8, "stream did not contain valid UTF-8"},
  };
  for (const Case& c : cases) {
    auto text = read_text_file_within(project, project / c.path, kCap);
    EXPECT_EQ(text ? Kind::System : text.error().kind, c.kind) << c.path;
    EXPECT_EQ(outcome(text), c.text) << c.path;
  }
  // A folder that is not there yet stays inside as long as no link on its way leads out.
  EXPECT_TRUE(check_within(project, project / "notes/new/deeper"));
  auto leaves = check_within(project, project / "linked/new");
  ASSERT_FALSE(leaves);
  EXPECT_EQ(leaves.error(), FileError::link_leads_out("linked"));
}

// A project whose files are of every kind a cloned or unpacked folder can hold.
class HostileFolder : public ::testing::Test {
 protected:
  test::TempDir dir;
  fs::path project = dir / "project";
  fs::path outside = dir / "outside";

  void SetUp() override {
    test::write_file(project / "docs/a.md", "alpha");
    test::write_file(outside / "secret.md", "secret");
    ASSERT_EQ(::mkfifo((project / "pipe.md").c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", project / "zero.md");
    fs::create_symlink("pipe.md", project / "to-pipe.md");
    write_sparse(project / "huge.md", kCap + 1);
    test::write_file(project / "full.md", std::string(kCap, 'x'));
    fs::create_symlink(outside / "secret.md", project / "out.md");
    fs::create_directory_symlink(outside, project / "out-folder");
    // Links that stay inside however they are written: up and back in, absolute, one through
    // another, and one whose target climbs out and comes back under the project's own name.
    fs::create_symlink("../docs/a.md", project / "docs/up-and-in.md");
    fs::create_symlink(project / "docs/a.md", project / "absolute.md");
    fs::create_directory_symlink("docs", project / "docs-alias");
    fs::create_symlink("docs-alias/up-and-in.md", project / "chain.md");
    fs::create_symlink("../project/docs/a.md", project / "out-and-back.md");
    fs::create_symlink("loop-b.md", project / "loop-a.md");
    fs::create_symlink("loop-a.md", project / "loop-b.md");
    fs::create_symlink("docs-alias/../../outside/secret.md", project / "dot-dot.md");
  }

  static void write_sparse(const fs::path& path, std::size_t size) {
    test::write_file(path, "");
    fs::resize_file(path, size);
  }
};

TEST_F(HostileFolder, ReadsOnlyRegularFilesWithinTheirCapAndNeverWait) {
  struct Case {
    const char* path;
    Kind kind;
    std::string text;
  } cases[] = {
      {"docs/a.md", Kind::System, "ok alpha"},
      {"docs/up-and-in.md", Kind::System, "ok alpha"},
      {"absolute.md", Kind::System, "ok alpha"},
      {"chain.md", Kind::System, "ok alpha"},
      {"out-and-back.md", Kind::System, "ok alpha"},
      {"docs-alias/a.md", Kind::System, "ok alpha"},
      {"full.md", Kind::System, "ok " + std::string(kCap, 'x')},
      {"pipe.md", Kind::NotRegular, "Invalid argument (os error 22)"},
      {"to-pipe.md", Kind::NotRegular, "Invalid argument (os error 22)"},
      {"huge.md", Kind::TooLarge, "File too large (os error 27)"},
      {"zero.md", Kind::LinkLeadsOut, "zero.md is a link that leads outside the project"},
      {"out.md", Kind::LinkLeadsOut, "out.md is a link that leads outside the project"},
      {"out-folder/secret.md", Kind::LinkLeadsOut, "out-folder is a link that leads outside the project"},
      {"dot-dot.md", Kind::LinkLeadsOut, "dot-dot.md is a link that leads outside the project"},
      {"loop-a.md", Kind::System, "Too many levels of symbolic links (os error 40)"},
      {"docs/a.md/below", Kind::System, "Not a directory (os error 20)"},
  };
  // The whole table takes milliseconds. A reader that opened the pipe to wait for a writer, or
  // read /dev/zero out, would not end at all (the run's own time limit ends it); this catches one
  // that waits a long while before it gives up.
  const auto started = std::chrono::steady_clock::now();
  for (const Case& c : cases) {
    auto read = read_file_within(project, project / c.path, kCap);
    EXPECT_EQ(read ? Kind::System : read.error().kind, c.kind) << c.path;
    EXPECT_EQ(outcome(read), c.text) << c.path;
  }
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  // A path that is not under the project at all leads out as it stands.
  EXPECT_EQ(read_file_within(project, outside / "secret.md", kCap).error().kind, Kind::LinkLeadsOut);
}

TEST_F(HostileFolder, WithoutARootOnlyTheKindAndTheSizeCount) {
  EXPECT_EQ(outcome(read_regular_file(project / "out.md", kCap)), "ok secret");
  EXPECT_EQ(read_regular_file(project / "zero.md", kCap).error().kind, Kind::NotRegular);
  EXPECT_EQ(read_regular_file(project / "pipe.md", kCap).error().kind, Kind::NotRegular);
  EXPECT_EQ(read_regular_file(project / "huge.md", kCap).error().kind, Kind::TooLarge);
  EXPECT_EQ(read_regular_file(project / "docs", kCap).error(), FileError::system(EISDIR));
  EXPECT_EQ(read_regular_text_file(project / "full.md", kCap).value(), std::string(kCap, 'x'));
}

TEST_F(HostileFolder, MetadataAndListingsFollowOnlyLinksThatStayInside) {
  EXPECT_TRUE(is_file_within(project, project / "chain.md"));
  EXPECT_TRUE(is_folder_within(project, project / "docs-alias"));
  EXPECT_TRUE(is_folder_within(project, project));
  EXPECT_FALSE(is_folder_within(project, project / "out-folder"));
  EXPECT_FALSE(is_file_within(project, project / "out.md"));
  EXPECT_FALSE(is_file_within(project, project / "pipe.md"));
  EXPECT_EQ(stat_within(project, project / "zero.md").error().kind, Kind::LinkLeadsOut);

  EXPECT_EQ(FolderWithin::open(project, project / "pipe.md").error(), FileError::system(ENOTDIR));
}

TEST_F(HostileFolder, AFolderHeldOpenReadsItsEntriesByTheSameRules) {
  auto top = FolderWithin::open(project, project);
  ASSERT_TRUE(top);
  struct Case {
    const char* name;
    std::string read;
  } cases[] = {
      {"chain.md", "ok alpha"},
      {"full.md", "ok " + std::string(kCap, 'x')},
      {"pipe.md", "Invalid argument (os error 22)"},
      {"huge.md", "File too large (os error 27)"},
      {"zero.md", "zero.md is a link that leads outside the project"},
      {"out.md", "out.md is a link that leads outside the project"},
      {"..", "No such file or directory (os error 2)"},
      {"docs/a.md", "No such file or directory (os error 2)"},  // one name, never a path
  };
  for (const Case& c : cases) EXPECT_EQ(outcome(top->read(c.name, kCap)), c.read) << c.name;
  EXPECT_TRUE(S_ISDIR(top->stat("docs-alias")->st_mode));
  EXPECT_EQ(top->stat("out-folder").error(), FileError::link_leads_out("out-folder"));

  auto alias = FolderWithin::open(project, project / "docs-alias");
  ASSERT_TRUE(alias);
  EXPECT_EQ(outcome(alias->read_text("up-and-in.md", kCap)), "ok alpha");
  auto names = alias->names();
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a.md", "up-and-in.md"}));
  EXPECT_EQ(alias->names().size(), 2u);  // each listing starts afresh
  EXPECT_EQ(FolderWithin::open(project, project / "out-folder").error(), FileError::link_leads_out("out-folder"));
}

TEST_F(HostileFolder, TheRemovalTakesNoLinkAndWritesOnlyIntoFiles) {
  EXPECT_EQ(outcome(read_inside(project, {"docs", "a.md"}, kCap, Links::Refuse)), "ok alpha");
  EXPECT_EQ(read_inside(project, {"absolute.md"}, kCap, Links::Refuse).error(), FileError::system(ELOOP));
  EXPECT_EQ(read_inside(project, {"out.md"}, kCap, Links::Refuse).error(), FileError::link_leads_out("out.md"));
  EXPECT_EQ(read_inside(project, {"docs-alias", "a.md"}, kCap, Links::Refuse).error(), FileError::system(ELOOP));

  // Refused at once; a writer that opened the pipe would wait for a reader.
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(write_inside(project, {"pipe.md"}, "x").error().kind, Kind::NotRegular);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  EXPECT_EQ(write_inside(project, {"out-folder", "new.md"}, "x").error(), FileError::link_leads_out("out-folder"));
  EXPECT_FALSE(fs::exists(outside / "new.md"));
  ASSERT_TRUE(write_inside(project, {"made", "deeper", "new.md"}, "new"));
  EXPECT_EQ(test::read_file(project / "made/deeper/new.md"), "new");

  // A link in a file's place is removed itself, and the folders it leaves empty go with it.
  fs::create_directories(project / "gen");
  fs::create_symlink(outside / "secret.md", project / "gen/link.md");
  remove_file_inside(project, {"gen", "link.md"});
  EXPECT_FALSE(fs::exists(project / "gen"));
  EXPECT_EQ(test::read_file(outside / "secret.md"), "secret");
}

}  // namespace
}  // namespace vellomar
