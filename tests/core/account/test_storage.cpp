// The account's two files: reading the session token, making and reusing the machine
// identifier, the owner-only atomic writer and the quiet remover.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <regex>

#include "core/account/storage.hpp"
#include "core/base/files.hpp"
#include "shell/fake/fake_shell.hpp"
#include "support/support.hpp"

namespace vellomar {
namespace {

namespace fs = std::filesystem;

// Uses lstat, so a link at the path is reported as itself and not as its target. Only the nine
// permission bits are kept. If the call fails, the zeroed struct gives 0, which can't pass for the
// 0600 the tests expect.
mode_t mode_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 0777;
}

// The members are built in the order they are declared: the shell is given paths made from dir and
// app_data, and app is given the shell and the runtime, so reordering them would hand over objects
// that don't exist yet. The app data folder is only named here, not made.
class AccountStorage : public ::testing::Test {
 protected:
  test::TempDir dir;
  fs::path app_data = dir / "support" / "dev.vellomar.pro";
  shell::FakeShell shell{{app_data, dir / "resources", dir / "downloads"}};
  Runtime runtime{1, 1};
  App app{shell, runtime};

  // Makes the app data folder as well, so a case that skips this call runs without one.
  void put(const std::string& name, const std::string& bytes) {
    fs::create_directories(app_data);
    test::write_file(app_data / name, bytes);
  }
};

TEST_F(AccountStorage, TheSessionTokenIsReadTrimmedAndBlankOrBadFilesMeanSignedOut) {
  struct Case {
    const char* what;
    std::optional<std::string> content;  // none: no file
    std::optional<std::string> token;
  } cases[] = {
      {"token and line break", "tok_abc\n", "tok_abc"}, {"blanks around", " \t tok_abc \r\n", "tok_abc"},
      {"only blanks", " \n\t ", std::nullopt},          {"empty", "", std::nullopt},
      {"not UTF-8", "tok\xff\xfe", std::nullopt},       {"no file", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The table shares one fixture, so each case starts from an empty place. Without this, the "no
    // file" case could find what an earlier case had stored.
    fs::remove_all(app_data);
    if (c.content) put("session", *c.content);
    // Blank and empty files must give nullopt. An optional holding an empty string would not
    // compare equal to it.
    EXPECT_EQ(read_session_token(app), c.token);
  }
}

TEST_F(AccountStorage, AFolderNamedSessionOrAnUnresolvableAppDataFolderMeansSignedOut) {
  // The path exists here but can't be read as a file, which has to count the same as no token.
  fs::create_directories(app_data / "session");
  EXPECT_EQ(read_session_token(app), std::nullopt);

  fs::remove_all(app_data);
  // A good token is stored before the folder lookup is made to fail, so the nullopt below can only
  // come from that failure and not from a missing file.
  put("session", "tok");
  ASSERT_TRUE(shell.script(Json{{"appDataError", "no application support folder"}}));
  EXPECT_EQ(read_session_token(app), std::nullopt);
  auto path = session_path(app);
  ASSERT_FALSE(path);
  EXPECT_EQ(path.error().code, "storage");
  EXPECT_EQ(path.error().message, "Couldn’t save to this computer: no application support folder");
  EXPECT_EQ(path.error().status, 0);
}

// The prefix alone decides whether a stored identifier is accepted: "mch_" with nothing after it
// passes, and so does text that isn't hexadecimal.
TEST_F(AccountStorage, AStoredMachineIdIsUsedTrimmedAndTheFileStaysAsItWas) {
  struct Case {
    const char* content;
    const char* id;
  } cases[] = {
      {"mch_", "mch_"},
      {"  \n mch_0123456789abcdef0123456789abcdef \n\n", "mch_0123456789abcdef0123456789abcdef"},
      {"mch_NOT-HEX but kept", "mch_NOT-HEX but kept"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content);
    put("machine-id", c.content);
    auto id = load_machine_id(app);
    ASSERT_TRUE(id) << id.error().message;
    EXPECT_EQ(*id, c.id);
    // Compared byte for byte with the blanks included, so trimming applies to the returned value
    // and the file isn't written back in a tidier form.
    EXPECT_EQ(test::read_file(app_data / "machine-id"), c.content);
  }
}

TEST_F(AccountStorage, AMissingOrForeignMachineIdIsReplacedByANewVersionFourIdentifier) {
  // After the prefix come 12 + 1 + 3 + 1 + 15 = 32 hexadecimal digits, laid out as a UUID without
  // its dashes. The fixed 4 is the version digit, and [89ab] is the variant digit. With the four
  // characters of "mch_" that makes the 36 checked below.
  const std::regex shape("mch_[0-9a-f]{12}4[0-9a-f]{3}[89ab][0-9a-f]{15}");
  struct Case {
    const char* what;
    std::optional<std::string> content;
  } cases[] = {
      {"no file, no folder", std::nullopt},
      {"empty", ""},
      {"other text", "abc"},
      {"prefix only in part", "mch"},
      {"upper case prefix", "MCH_0123"},
      {"not UTF-8", "mch_\xff"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Removes the parent too, so in the first case load_machine_id has to make both missing folder
    // levels before it can store anything.
    fs::remove_all(dir / "support");
    if (c.content) put("machine-id", *c.content);
    auto id = load_machine_id(app);
    ASSERT_TRUE(id) << id.error().message;
    EXPECT_EQ(id->size(), 36u);
    EXPECT_TRUE(std::regex_match(*id, shape)) << *id;
    // The file holds exactly the returned identifier, with no line break added.
    EXPECT_EQ(test::read_file(app_data / "machine-id"), *id);
    EXPECT_EQ(mode_of(app_data / "machine-id"), 0600u);
    // The next call reuses it.
    auto again = load_machine_id(app);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *id);
  }
}

TEST_F(AccountStorage, NewIdentifiersDiffer) {
  auto a = make_machine_id();
  auto b = make_machine_id();
  // Both results must hold a value before they are dereferenced below.
  ASSERT_TRUE(a && b);
  EXPECT_NE(*a, *b);
}

TEST_F(AccountStorage, AMachineIdThatCannotBeStoredFailsWithTheStorageError) {
  // A folder where the app data folder should be a file's parent: the write fails.
  fs::create_directories(dir / "support");
  // With a plain file in the folder's place, a new identifier can be made but not stored. The
  // caller must then get the error, not an identifier that would be different on the next call.
  test::write_file(app_data, "a file, not a folder");
  auto id = load_machine_id(app);
  ASSERT_FALSE(id);
  EXPECT_EQ(id.error().code, "storage");
  EXPECT_EQ(id.error().status, 0);
  // Finding the text at position 0 makes this a prefix test. The rest is left open because it
  // depends on the system's error.
  EXPECT_EQ(id.error().message.rfind("Couldn’t save to this computer: ", 0), 0u) << id.error().message;

  // Now the folder can't even be resolved. The blocking file is still there, so the exact text
  // "gone" shows that the lookup failed before the disk was reached.
  ASSERT_TRUE(shell.script(Json{{"appDataError", "gone"}}));
  auto unresolved = load_machine_id(app);
  ASSERT_FALSE(unresolved);
  EXPECT_EQ(unresolved.error().message, "Couldn’t save to this computer: gone");
}

TEST_F(AccountStorage, TheWriterMakesTheFolderAndAnOwnerOnlyFileWithNothingAdded) {
  auto path = app_data / "session";
  // Nothing has made the app data folder yet, so the writer has to create it itself.
  ASSERT_TRUE(write_file_atomic(path, "tok_1"));
  EXPECT_EQ(test::read_file(path), "tok_1");
  EXPECT_EQ(mode_of(path), 0600u);
  EXPECT_FALSE(fs::exists(app_data / "session.tmp"));
  // A second write replaces the first.
  ASSERT_TRUE(write_file_atomic(path, "tok_2"));
  EXPECT_EQ(test::read_file(path), "tok_2");
}

// Both cases put something at the temporary name before the write. Reusing it would leave the
// token readable by others, or send it through the link into another file.
TEST_F(AccountStorage, AStaleWideTemporaryFileOrALinkThereNeverReceivesTheToken) {
  auto path = app_data / "session";
  auto outside = dir / "outside.txt";
  test::write_file(outside, "keep me");

  struct Case {
    const char* what;
    bool link;
  } cases[] = {{"stale world-readable temporary file", false}, {"link to another file", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(app_data);
    fs::create_directories(app_data);
    if (c.link) {
      fs::create_symlink(outside, app_data / "session.tmp");
    } else {
      // These are 40 bytes against the 10 of "tok_secret". Writing over them without truncating
      // would leave 30 old bytes at the end.
      test::write_file(app_data / "session.tmp", "old bytes that are longer than the token");
      // Opening an existing file with a creation mode doesn't change its permissions, so a reused
      // file would stay 0644 and fail the 0600 check.
      fs::permissions(app_data / "session.tmp", fs::perms(0644));
    }
    ASSERT_TRUE(write_file_atomic(path, "tok_secret"));
    EXPECT_EQ(test::read_file(path), "tok_secret");
    EXPECT_EQ(mode_of(path), 0600u);
    // Renaming a link moves the link itself, so a writer that had kept it would leave one at the
    // final path.
    EXPECT_FALSE(fs::is_symlink(path));
    EXPECT_EQ(test::read_file(outside), "keep me");
  }
}

TEST_F(AccountStorage, AWriteThatFailsIsTheStorageErrorWithTheSystemsDescription) {
  fs::create_directories(dir / "support");
  test::write_file(app_data, "a file");
  auto written = write_file_atomic(app_data / "session", "tok");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().code, "storage");
  EXPECT_EQ(written.error().message.rfind("Couldn’t save to this computer: ", 0), 0u);
  // The system's error number has to be in the text along with the general prefix.
  EXPECT_NE(written.error().message.find("(os error "), std::string::npos) << written.error().message;
  EXPECT_EQ(written.error().message.find("tok"), std::string::npos);  // the bytes are never in the text
}

TEST_F(AccountStorage, TheQuietRemoverDeletesFilesAndIgnoresEverythingElse) {
  put("session", "tok");
  remove_file_quietly(app_data / "session");
  EXPECT_FALSE(fs::exists(app_data / "session"));
  remove_file_quietly(app_data / "session");          // already gone
  remove_file_quietly(dir / "no" / "such" / "file");  // no folder either
  fs::create_directories(app_data / "folder");
  remove_file_quietly(app_data / "folder");  // a folder is not a file
  // The folder is empty on purpose: std::filesystem::remove would delete an empty folder, so this
  // tells a file-only removal from a general one.
  EXPECT_TRUE(fs::is_directory(app_data / "folder"));
}

TEST_F(AccountStorage, TheSharedWriterStillTakesItsOwnBracedForm) {
  // Both writers share a name; the shared one is still chosen for its braced description.
  fs::create_directories(app_data);
  auto r = write_file_atomic({app_data / "x.json", app_data / "x.json.tmp", std::nullopt}, "{}");
  // The account writer's error has a code, a message and a status, while this one is a plain
  // string. Checking the type proves at compile time which of the two was chosen.
  static_assert(std::is_same_v<decltype(r), tl::expected<void, std::string>>);
  EXPECT_TRUE(r);
}

}  // namespace
}  // namespace vellomar
