#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/base/files.hpp"
#include "support/support.hpp"

namespace vellomar {
namespace {

mode_t mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0);
  return st.st_mode & 07777;
}

TEST(OsErrorText, NamesTheErrorAndItsNumber) {
  EXPECT_EQ(os_error_text(ENOENT), "No such file or directory (os error 2)");
  auto missing = read_file("/nonexistent/vellomar/file");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
}

TEST(ReadTextFile, RefusesBytesThatAreNotUtf8) {
  test::TempDir dir;
  test::write_file(dir / "bad", "ok\xff");
  auto text = read_text_file(dir / "bad");
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error(), "stream did not contain valid UTF-8");
  EXPECT_FALSE(read_text_file(dir.path()));  // a folder is no file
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
  using Kind = FileError::Kind;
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
    auto text = read_text_file_within(project, project / c.path);
    EXPECT_EQ(text ? Kind::System : text.error().kind, c.kind) << c.path;
    EXPECT_EQ(text ? "ok " + *text : text.error().text(), c.text) << c.path;
  }
  // A folder that is not there yet stays inside as long as no link on its way leads out.
  EXPECT_TRUE(check_within(project, project / "notes/new/deeper"));
  auto leaves = check_within(project, project / "linked/new");
  ASSERT_FALSE(leaves);
  EXPECT_EQ(leaves.error(), FileError::link_leads_out("linked"));
}

TEST(AtomicWrite, WritesTheBytesWithTheModeOnTheDescriptor) {
  test::TempDir dir;
  ::umask(022);
  ASSERT_TRUE(write_file_atomic({dir / "f.json", dir / "f.tmp", 0600}, "new"));
  EXPECT_EQ(test::read_file(dir / "f.json"), "new");
  EXPECT_EQ(mode_of(dir / "f.json"), 0600u);
  EXPECT_FALSE(fs::exists(dir / "f.tmp"));
  ASSERT_TRUE(write_file_atomic({dir / "g.json", dir / "g.json.tmp", std::nullopt}, "x"));
  EXPECT_EQ(mode_of(dir / "g.json"), 0644u);  // the process default under this mask
}

TEST(AtomicWrite, AStaleWideTemporaryFileDoesNotWidenTheResult) {
  test::TempDir dir;
  test::write_file(dir / "f.tmp", "stale");
  fs::permissions(dir / "f.tmp", fs::perms::all);
  ASSERT_TRUE(write_file_atomic({dir / "f.json", dir / "f.tmp", 0600}, "secret"));
  EXPECT_EQ(mode_of(dir / "f.json"), 0600u);
  EXPECT_EQ(test::read_file(dir / "f.json"), "secret");
}

TEST(AtomicWrite, ALinkAtTheTemporaryNameIsNeverFollowed) {
  test::TempDir dir;
  test::write_file(dir / "victim", "untouched");
  fs::create_symlink(dir / "victim", dir / "f.tmp");
  ASSERT_TRUE(write_file_atomic({dir / "f.json", dir / "f.tmp", 0600}, "secret"));
  EXPECT_EQ(test::read_file(dir / "victim"), "untouched");
  EXPECT_EQ(test::read_file(dir / "f.json"), "secret");
  EXPECT_FALSE(fs::is_symlink(dir / "f.json"));
}

TEST(AtomicWrite, AFailedRenameLeavesTheTargetAndNoTemporaryFile) {
  test::TempDir dir;
  fs::create_directories(dir / "f.json" / "inside");  // a folder where the file should be
  auto r = write_file_atomic({dir / "f.json", dir / "f.tmp", std::nullopt}, "new");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Is a directory (os error 21)");
  EXPECT_TRUE(fs::is_directory(dir / "f.json" / "inside"));
  EXPECT_FALSE(fs::exists(dir / "f.tmp"));
}

TEST(AtomicWrite, ATemporaryNameThatCannotBeMadeFailsBeforeTheTargetIsTouched) {
  test::TempDir dir;
  test::write_file(dir / "f.json", "old");
  fs::create_directories(dir / "f.tmp" / "x");
  auto r = write_file_atomic({dir / "f.json", dir / "f.tmp", std::nullopt}, "new");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("(os error"), std::string::npos);
  EXPECT_EQ(test::read_file(dir / "f.json"), "old");
}

int g_signal_fd = -1;
void stop_before_rename() {
  char c = 'x';
  (void)!::write(g_signal_fd, &c, 1);
  for (;;) ::pause();
}

TEST(AtomicWrite, AWriterKilledBetweenStepsLeavesTheOldFileWholeAndTheNextWriteSucceeds) {
  test::TempDir dir;
  test::write_file(dir / "f.json", "old contents");
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    g_signal_fd = fds[1];
    testing_seams::set_before_rename_hook(&stop_before_rename);
    (void)write_file_atomic({dir / "f.json", dir / "f.tmp", std::nullopt}, "new contents");
    ::_exit(0);
  }
  char c;
  ASSERT_EQ(::read(fds[0], &c, 1), 1);
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  ::close(fds[0]);
  ::close(fds[1]);

  EXPECT_EQ(test::read_file(dir / "f.json"), "old contents");
  EXPECT_TRUE(fs::exists(dir / "f.tmp"));  // what the killed writer left
  ASSERT_TRUE(write_file_atomic({dir / "f.json", dir / "f.tmp", std::nullopt}, "third"));
  EXPECT_EQ(test::read_file(dir / "f.json"), "third");
  EXPECT_FALSE(fs::exists(dir / "f.tmp"));
}

TEST(CreateFolders, MakesEveryMissingParentAndAcceptsAnExistingFolder) {
  test::TempDir dir;
  EXPECT_TRUE(create_folders(dir / "a/b/c"));
  EXPECT_TRUE(create_folders(dir / "a/b/c"));
  test::write_file(dir / "file", "");
  EXPECT_FALSE(create_folders(dir / "file/sub"));
}

}  // namespace
}  // namespace vellomar
