/*
 * Checks the file helpers against a real temporary folder, mainly the atomic writer, which fills a
 * temporary file and then renames it over the target. The tests disturb each stage in turn:
 * something already at the temporary name, a rename that can't succeed, and a process killed just
 * before the rename. After each one they look at both names, because the target must hold either
 * the old or the new contents in full.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/base/files.hpp"
#include "support/support.hpp"

namespace vellomar {
namespace {

// Keeps the set-user, set-group and sticky bits too, so a stray one would fail the comparison.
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

TEST(AtomicWrite, WritesTheBytesWithTheModeOnTheDescriptor) {
  test::TempDir dir;
  ::umask(022);
  ASSERT_TRUE(write_file_atomic({dir / "f.json", dir / "f.tmp", 0600}, "new"));
  EXPECT_EQ(test::read_file(dir / "f.json"), "new");
  EXPECT_EQ(mode_of(dir / "f.json"), 0600u);
  EXPECT_FALSE(fs::exists(dir / "f.tmp"));
  // Without a mode the file gets the usual 0666 less the mask: 0666 with the bits of 022 cleared
  // is 0644.
  ASSERT_TRUE(write_file_atomic({dir / "g.json", dir / "g.json.tmp", std::nullopt}, "x"));
  EXPECT_EQ(mode_of(dir / "g.json"), 0644u);  // the process default under this mask
}

TEST(AtomicWrite, AStaleWideTemporaryFileDoesNotWidenTheResult) {
  test::TempDir dir;
  test::write_file(dir / "f.tmp", "stale");
  // An existing file keeps its permissions when it is opened again, so reusing this one would put
  // the secret in a file open to everyone.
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
  // A file can't be renamed over a folder, so the failure comes at the last step, when the
  // temporary file already exists and has to be removed again.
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
  // A folder with something in it can't be unlinked or opened for writing, so the writer fails
  // before it has any bytes to rename.
  fs::create_directories(dir / "f.tmp" / "x");
  auto r = write_file_atomic({dir / "f.json", dir / "f.tmp", std::nullopt}, "new");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("(os error"), std::string::npos);
  EXPECT_EQ(test::read_file(dir / "f.json"), "old");
}

// The hook takes no arguments, so the pipe's end reaches it through this global.
int g_signal_fd = -1;
// Reports that the rename is next and then never returns, which holds the writer at that point
// until it is killed.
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
  // The fork gives the child its own memory, so the hook is set there alone and the parent's later
  // write runs without it.
  if (pid == 0) {
    g_signal_fd = fds[1];
    testing_seams::set_before_rename_hook(&stop_before_rename);
    (void)write_file_atomic({dir / "f.json", dir / "f.tmp", std::nullopt}, "new contents");
    ::_exit(0);
  }
  char c;
  // Blocks until the hook has written its byte, so the kill can't come before the temporary file
  // is in place.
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
  // The second call finds the whole path there and must still succeed.
  EXPECT_TRUE(create_folders(dir / "a/b/c"));
  test::write_file(dir / "file", "");
  EXPECT_FALSE(create_folders(dir / "file/sub"));
}

}  // namespace
}  // namespace vellomar
