// The setup commands through the command driver, with an app data folder of the test's own.
#include <gtest/gtest.h>

#include "support/support.hpp"

namespace vellomar {
namespace {

using test::call_line;
namespace fs = std::filesystem;

// What get_setup answers when no setup can be read, as compact text. The tests compare it as a
// string, so the order of the keys counts as well as their values.
const char* kDefault =
    R"({"complete":false,"method":null,"account":null,"guarded":[],"openAtLogin":false,"completedAt":null})";

// GoogleTest builds a new fixture for each test, so no setup.json carries over from one test to
// the next. Within a test the folder outlives a run: a second drive() finds what the first one
// wrote.
class SetupCommands : public ::testing::Test {
 protected:
  test::TempDir dir;
  // A path only; nothing in the fixture creates the folder.
  fs::path app_data() const { return dir / "app-data"; }
  fs::path setup_json() const { return app_data() / "setup.json"; }

  // HOME points into the test's own folder, so a driver that looks for a home folder doesn't find
  // the real one of whoever runs the tests. Replies are picked out afterwards by the id given to
  // call_line.
  test::DriverRun drive(const std::vector<std::string>& input) {
    return test::run_driver({app_data(), {}, {{"HOME", dir.path().string()}}}, input);
  }
  // Turns a reply into comparable text: `value` when `ok` is true, otherwise `error`, both as
  // compact JSON. A string therefore keeps its quotes, and a command without a result gives the
  // word null. A missing reply gives <no reply>, which has no quotes and so can't be mistaken for
  // a string value.
  static std::string value_of(const test::DriverRun& run, int id) {
    const Json* r = run.reply(id);
    if (!r) return "<no reply>";
    return dump_compact((*r)[(*r)["ok"].get<bool>() ? "value" : "error"]);
  }
};

TEST_F(SetupCommands, AnEmptyAppDataFolderGivesTheDefaultStateInDeclaredKeyOrder) {
  auto run = drive({call_line(1, "get_setup")});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(value_of(run, 1), kDefault);
  // Reading must not create the file: a get on an empty folder leaves nothing on disk.
  EXPECT_FALSE(fs::exists(setup_json()));
}

TEST_F(SetupCommands, SaveThenGetRoundTripsAndTheFileIsTwoSpacePrettyJson) {
  // The keys are given in another order than the one expected back, with completedAt first, so the
  // reply and the file show that the order doesn't depend on the caller.
  Json state{{"completedAt", "2026-12-15T10:00:00Z"}, {"guarded", {"/w/a", "/w/b"}}, {"complete", false},
             {"method", "email"}, {"account", "ann@example.com"}, {"openAtLogin", true}};
  auto run = drive({call_line(1, "save_setup", Json{{"state", state}}), call_line(2, "get_setup")});
  EXPECT_EQ(value_of(run, 1), "null");
  EXPECT_EQ(value_of(run, 2),
            R"({"complete":false,"method":"email","account":"ann@example.com","guarded":["/w/a","/w/b"],)"
            R"("openAtLogin":true,"completedAt":"2026-12-15T10:00:00Z"})");
  // Compared byte for byte: two spaces for each level, one list item to a line and no line break
  // after the last brace.
  EXPECT_EQ(test::read_file(setup_json()),
            "{\n"
            "  \"complete\": false,\n"
            "  \"method\": \"email\",\n"
            "  \"account\": \"ann@example.com\",\n"
            "  \"guarded\": [\n"
            "    \"/w/a\",\n"
            "    \"/w/b\"\n"
            "  ],\n"
            "  \"openAtLogin\": true,\n"
            "  \"completedAt\": \"2026-12-15T10:00:00Z\"\n"
            "}");
  EXPECT_TRUE(run.shell_calls().empty());  // complete is false: the login item stays as it was
}

TEST_F(SetupCommands, AnEmptyListIsWrittenOnTheLineOfItsKey) {
  // Only `complete` is sent. The other keys are filled with their defaults and still written out,
  // the null ones included, so a saved file names all six.
  auto run = drive({call_line(1, "save_setup", Json{{"state", Json{{"complete", true}}}})});
  EXPECT_EQ(value_of(run, 1), "null");
  EXPECT_EQ(test::read_file(setup_json()),
            "{\n  \"complete\": true,\n  \"method\": null,\n  \"account\": null,\n  \"guarded\": [],\n"
            "  \"openAtLogin\": false,\n  \"completedAt\": null\n}");
}

TEST_F(SetupCommands, TheArrayFormReadsInFieldOrder) {
  // Values are matched to fields by position: true is complete, "email" is method, null is account
  // and the inner list is guarded. Four of the six are given, so openAtLogin and completedAt fall
  // back to false and null.
  auto run = drive({call_line(1, "save_setup", Json{{"state", Json::array({true, "email", nullptr, {"/p"}})}}),
                    call_line(2, "get_setup")});
  EXPECT_EQ(value_of(run, 2),
            R"({"complete":true,"method":"email","account":null,"guarded":["/p"],"openAtLogin":false,"completedAt":null})");
}

TEST_F(SetupCommands, TheLoginItemFollowsOpenAtLoginOnlyWhenTheSetupIsComplete) {
  struct Case {
    bool complete;
    bool open_at_login;
    std::vector<Json> calls;
  };
  // An incomplete setup makes no shell call whichever way openAtLogin is set. A complete one makes
  // exactly one call carrying that value, so false switches the login item off instead of being
  // skipped.
  const Case cases[] = {
      {false, true, {}},
      {false, false, {}},
      {true, false, {Json{{"shell", "login_item"}, {"on", false}}}},
      {true, true, {Json{{"shell", "login_item"}, {"on", true}}}},
  };
  for (const auto& c : cases) {
    auto run = drive({call_line(1, "save_setup",
                                Json{{"state", Json{{"complete", c.complete}, {"openAtLogin", c.open_at_login}}}})});
    EXPECT_EQ(value_of(run, 1), "null");
    // On failure the two flags are printed side by side: 10 means complete without openAtLogin.
    EXPECT_EQ(run.shell_calls(), c.calls) << c.complete << c.open_at_login;
  }
}

TEST_F(SetupCommands, AFailingLoginItemRejectsButLeavesTheFileWritten) {
  // The script line has to come before the call it affects. The save answers with the login item's
  // error although the file with /p is already on disk, so an error from save_setup doesn't mean
  // that nothing was saved.
  auto run = drive({R"({"script":{"loginItemError":"launch agent refused"}})",
                    call_line(1, "save_setup", Json{{"state", Json{{"complete", true}, {"guarded", {"/p"}}}}})});
  EXPECT_EQ(value_of(run, 1), "\"launch agent refused\"");
  EXPECT_NE(test::read_file(setup_json()).find("\"/p\""), std::string::npos);
}

TEST_F(SetupCommands, DamagedFilesReadAsTheDefaultAndStayUntouchedUntilTheNextSave) {
  // One damaged part discards the whole file: several entries hold a readable `complete` of true,
  // and still the default false comes back. The length 22 is spelled out because a plain C string
  // would end at the NUL: 17 bytes of JSON, the NUL and 4 bytes of text.
  const std::string damaged[] = {
      "{\"complete\": true",                             // cut short
      "{\"complete\": true} trailing",                   // text after the value
      std::string("{\"complete\":true}\0junk", 22),      // a NUL, then text
      "{\"guarded\": [], \"guarded\": [\"/x\"]}",        // a key twice
      "{\"guarded\": [1]}",                              // a number where a text belongs
      "[true, null, null, [], false, null, 7]",          // a seventh value
      "{\"complete\": true, \"account\": \"caf\xff\"}",  // not UTF-8
      "",
  };
  for (const auto& bytes : damaged) {
    test::write_file(setup_json(), bytes);
    auto run = drive({call_line(1, "get_setup")});
    EXPECT_EQ(value_of(run, 1), kDefault) << bytes;
    EXPECT_EQ(test::read_file(setup_json()), bytes);
  }
  // The loop leaves the empty file behind; after a save over it the next get answers with saved
  // values again.
  auto run = drive({call_line(1, "save_setup", Json{{"state", Json{{"complete", true}}}}), call_line(2, "get_setup")});
  EXPECT_NE(value_of(run, 2).find("\"complete\":true"), std::string::npos);
}

TEST_F(SetupCommands, PartialAndArrayFilesReadAsWritten) {
  // White space around the value is accepted, where other text after it counts as damage in the
  // test above. The unknown key `extra` is ignored, and the keys left out get their defaults.
  test::write_file(setup_json(), "  {\"complete\": true, \"extra\": {\"nested\": [1]}}\n");
  EXPECT_EQ(value_of(drive({call_line(1, "get_setup")}), 1),
            R"({"complete":true,"method":null,"account":null,"guarded":[],"openAtLogin":false,"completedAt":null})");
  // All six values by position; one more would make the file unreadable, as the damaged list with
  // a seventh value shows.
  test::write_file(setup_json(), "[true, \"email\", \"a@b.c\", [\"/p\"], true, \"t\"]");
  EXPECT_EQ(value_of(drive({call_line(1, "get_setup")}), 1),
            R"({"complete":true,"method":"email","account":"a@b.c","guarded":["/p"],"openAtLogin":true,"completedAt":"t"})");
  test::write_file(setup_json(), "{}");
  EXPECT_EQ(value_of(drive({call_line(1, "get_setup")}), 1), kDefault);
}

TEST_F(SetupCommands, ResetRemovesTheFileAndAMissingFileIsNoError) {
  test::write_file(setup_json(), "{\"complete\": true}");
  // The first reset removes the file and the second finds none. Both answer null, so a caller may
  // reset without checking for the file first.
  auto run = drive({call_line(1, "reset_setup"), call_line(2, "reset_setup"), call_line(3, "get_setup")});
  EXPECT_EQ(value_of(run, 1), "null");
  EXPECT_EQ(value_of(run, 2), "null");
  EXPECT_EQ(value_of(run, 3), kDefault);
  EXPECT_FALSE(fs::exists(setup_json()));
  EXPECT_TRUE(run.shell_calls().empty());  // reset never touches the login item
}

TEST_F(SetupCommands, AFolderWhereTheFileShouldBeFailsWithTheFileSystemsText) {
  // setup.json becomes a folder with something in it, so it can be neither replaced by a file nor
  // removed as one.
  fs::create_directories(setup_json() / "inside");
  auto run = drive({call_line(1, "save_setup", Json{{"state", Json{{"complete", true}}}}), call_line(2, "reset_setup"),
                    call_line(3, "get_setup")});
  // Save and reset pass on the system's error, while the get falls back to the default and reports
  // nothing.
  EXPECT_EQ(value_of(run, 1), "\"Is a directory (os error 21)\"");
  EXPECT_EQ(value_of(run, 2), "\"Is a directory (os error 21)\"");
  EXPECT_EQ(value_of(run, 3), kDefault);
  EXPECT_TRUE(run.shell_calls().empty());  // the failed save leaves the login item alone
  // A failed save must not leave its temporary file behind either.
  EXPECT_FALSE(fs::exists(app_data() / "setup.json.tmp"));
}

// A reader that has the old file open goes on reading it whole: the new one is written as
// setup.json.tmp beside it and renamed over it, never written into it.
TEST_F(SetupCommands, ASaveReplacesTheFileThroughItsTemporaryName) {
  const std::string old = "{\"complete\": false}";
  test::write_file(setup_json(), old);
  // A hard link is a second name for the same file on disk. Writing into setup.json would change
  // what held-open reads; renaming another file over the name leaves the old content reachable
  // through the link.
  fs::create_hard_link(setup_json(), dir / "held-open");
  auto run = drive({call_line(1, "save_setup", Json{{"state", Json{{"complete", true}}}})});
  EXPECT_EQ(value_of(run, 1), "null");
  EXPECT_EQ(test::read_file(dir / "held-open"), old);
  const std::string saved = test::read_file(setup_json());
  EXPECT_NE(saved.find("\"complete\": true"), std::string::npos);

  // A folder now sits on the temporary name, so the save fails before it reaches the real file.
  // The empty state would have been written with complete false, so equal text proves that the
  // earlier save is still in place.
  fs::create_directories(app_data() / "setup.json.tmp");
  run = drive({call_line(1, "save_setup", Json{{"state", Json::object()}})});
  EXPECT_EQ(value_of(run, 1), "\"Is a directory (os error 21)\"");
  EXPECT_EQ(test::read_file(setup_json()), saved);
}

TEST_F(SetupCommands, SavingMakesTheMissingFolders) {
  // Three levels are missing here: deep, er and app-data. run_driver is called directly because
  // drive() would pass the fixture's own app data path.
  fs::path nested = dir / "deep/er/app-data";
  auto run = test::run_driver({nested, {}, {}}, {call_line(1, "save_setup", Json{{"state", Json::object()}})});
  EXPECT_EQ(value_of(run, 1), "null");
  EXPECT_TRUE(fs::is_regular_file(nested / "setup.json"));
}

TEST_F(SetupCommands, AnAppDataFolderThatCannotBeResolvedFailsSaveAndReset) {
  // The script makes the lookup of the app data folder fail for the calls after it. Save and reset
  // pass that text on, but get answers the default, just as it does for a file it can't read.
  auto run = drive({R"({"script":{"appDataError":"no application support folder"}})",
                    call_line(1, "save_setup", Json{{"state", Json::object()}}), call_line(2, "reset_setup"),
                    call_line(3, "get_setup")});
  EXPECT_EQ(value_of(run, 1), "\"no application support folder\"");
  EXPECT_EQ(value_of(run, 2), "\"no application support folder\"");
  EXPECT_EQ(value_of(run, 3), kDefault);
}

TEST_F(SetupCommands, BadArgumentsGetTheArgumentErrorAndChangeNothing) {
  // A valid file is put in place first, so the last check can show that none of the refused calls
  // rewrote or removed it.
  test::write_file(setup_json(), "{\"complete\": true}");
  struct Case {
    std::string line;
    std::string error;
  };
  // The prefix names the argument and the command even when `args` as a whole has the wrong shape,
  // such as 5 or a list.
  const std::string pre = "invalid args `state` for command `save_setup`: ";
  const std::string route = "invalid args `route` for command `open_in_main`: ";
  // The lines are written out raw because a Json object built for call_line can't hold the same
  // key twice. An absent `state` and a null one give different errors, and a null inside `guarded`
  // is refused although `account` may be null.
  const Case cases[] = {
      {R"({"id":1,"command":"save_setup"})", pre + "missing required key `state`"},
      {R"({"id":1,"command":"save_setup","args":{}})", pre + "missing required key `state`"},
      {R"({"id":1,"command":"save_setup","args":{"state":null}})", pre + "invalid type: null, expected struct SetupState"},
      {R"({"id":1,"command":"save_setup","args":{"state":5}})", pre + "invalid type: integer `5`, expected struct SetupState"},
      {R"({"id":1,"command":"save_setup","args":{"state":{"complete":"yes"}}})", pre + "invalid type: string \"yes\", expected a boolean"},
      {R"({"id":1,"command":"save_setup","args":{"state":{"method":1}}})", pre + "invalid type: integer `1`, expected a string"},
      {R"({"id":1,"command":"save_setup","args":{"state":{"account":[]}}})", pre + "invalid type: sequence, expected a string"},
      {R"({"id":1,"command":"save_setup","args":{"state":{"guarded":"/p"}}})", pre + "invalid type: string \"/p\", expected a sequence"},
      {R"({"id":1,"command":"save_setup","args":{"state":{"guarded":[null]}}})", pre + "invalid type: null, expected a string"},
      {R"({"id":1,"command":"save_setup","args":{"state":{"openAtLogin":0}}})", pre + "invalid type: integer `0`, expected a boolean"},
      {R"({"id":1,"command":"save_setup","args":{"state":{"completedAt":false}}})", pre + "invalid type: boolean `false`, expected a string"},
      {R"({"id":1,"command":"save_setup","args":{"state":{"complete":true,"complete":false}}})", pre + "duplicate field `complete`"},
      {R"({"id":1,"command":"save_setup","args":{"state":{},"state":{}}})", pre + "duplicate field `state`"},
      {R"({"id":1,"command":"save_setup","args":{"state":[true,null,null,[],false,null,1]}})", pre + "invalid length 7, expected struct SetupState with 6 elements"},
      {R"({"id":1,"command":"save_setup","args":5})", pre + "invalid type: integer `5`, expected a map"},
      {R"({"id":1,"command":"save_setup","args":[{}]})", pre + "invalid type: sequence, expected a map"},
      {R"({"id":1,"command":"open_in_main"})", route + "missing required key `route`"},
      {R"({"id":1,"command":"open_in_main","args":{"route":5}})", route + "invalid type: integer `5`, expected a string"},
      {R"({"id":1,"command":"open_in_main","args":{"route":null}})", route + "invalid type: null, expected a string"},
      {R"({"id":1,"command":"open_in_main","args":{"route":"#/a","route":"#/b"}})", route + "duplicate field `route`"},
      {R"({"id":1,"command":"open_in_main","args":"#/a"})", route + "invalid type: string \"#/a\", expected a map"},
  };
  for (const auto& c : cases) {
    auto run = drive({c.line});
    // The expected text goes through Json as well, so that quotes inside a message, as in string
    // "yes", are escaped the same way as in the reply.
    EXPECT_EQ(value_of(run, 1), dump_compact(Json(c.error))) << c.line;
    EXPECT_TRUE(run.shell_calls().empty()) << c.line;
  }
  EXPECT_EQ(test::read_file(setup_json()), "{\"complete\": true}");
}

TEST_F(SetupCommands, CommandsWithoutArgumentsIgnoreWhatTheyAreGiven) {
  // These two commands take no arguments, so an unknown key and a null `args` both pass without an
  // argument error.
  auto run = drive({R"({"id":1,"command":"get_setup","args":{"x":1}})", R"({"id":2,"command":"reset_setup","args":null})"});
  EXPECT_EQ(value_of(run, 1), kDefault);
  EXPECT_EQ(value_of(run, 2), "null");
}

TEST_F(SetupCommands, AnUnknownNameGetsTheNotFoundReplyWhateverItsLength) {
  // Near misses of get_setup: one letter longer, the same nine characters with a capital at the
  // end, and the empty name. `quit` is answered like the others, so it is no way to end the
  // driver.
  auto run = drive({call_line(1, "get_setupx"), call_line(2, "get_setuP"), call_line(3, ""), call_line(4, "quit")});
  for (int id = 1; id <= 4; ++id) {
    const Json* r = run.reply(id);
    // Stops the test before a missing reply is dereferenced, which also covers the use of reply(1)
    // after the loop.
    ASSERT_TRUE(r);
    EXPECT_EQ((*r)["notFound"], true);
  }
  EXPECT_EQ((*run.reply(1))["error"], "command get_setupx not found");
  EXPECT_FALSE(fs::exists(setup_json()));
}

}  // namespace
}  // namespace vellomar
