/*
 * Runs real child processes through run_program, most of them by way of the small helper sh, and
 * checks the captured text, exit state, error wording and elapsed time. A run gives a
 * ProgramOutput even when the child failed, and an error string when it could not start, ran out
 * of time or was stopped by a quit. Environment variables and the testing_seams settings are state
 * shared by the whole process, so a test that triggers a quit must allow children again before the
 * next run. The closing tests check program lookup and the error tail by direct calls.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "core/process/process.hpp"
#include "support/support.hpp"

namespace vellomar {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The script travels as one argument after -c, so pipes and redirections are the shell's work, not
// the runner's. No working folder is set.
tl::expected<ProgramOutput, std::string> sh(const std::string& script, std::chrono::seconds timeout = 10s) {
  return run_program("/bin/sh", {"-c", script}, RunOptions{std::nullopt, timeout});
}

TEST(RunProgram, CollectsBothStreamsAndTheExitState) {
  struct Case {
    const char* script;
    const char* out;
    const char* err;
    bool success;
  };
  // In the third script $$ is the shell's own pid: death by signal still yields an output, with
  // success false, not an error. In the last, \377 is the byte 0xFF, which UTF-8 never contains,
  // so the letters before it are dropped too while standard error is kept.
  const Case cases[] = {
      {"echo out; echo err >&2", "out\n", "err\n", true},
      {"echo partial; exit 3", "partial\n", "", false},
      {"kill -9 $$", "", "", false},
      {"printf 'bad\\377'; echo fine >&2", "", "fine\n", true},  // not UTF-8 as a whole: empty
  };
  for (const auto& c : cases) {
    auto r = sh(c.script);
    ASSERT_TRUE(r) << c.script << ": " << r.error();
    EXPECT_EQ(r->stdout_text, c.out) << c.script;
    EXPECT_EQ(r->stderr_text, c.err) << c.script;
    EXPECT_EQ(r->success, c.success) << c.script;
  }
}

TEST(RunProgram, ReadsLargeOutputOnBothStreamsWithoutBlocking) {
  // Standard output stays open while the shell fills standard error. A runner that waited for the
  // exit before reading, or read one stream to its end before the other, would leave the child
  // blocked on a full pipe until the deadline.
  auto r = sh("head -c 3000000 /dev/zero | tr '\\0' a; head -c 3000000 /dev/zero | tr '\\0' b >&2");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->stdout_text.size(), 3000000u);
  EXPECT_EQ(r->stderr_text.size(), 3000000u);
}

TEST(RunProgram, KeepsTheFirstSixteenMebibytesOfEachStreamAndSaysWhenItCut) {
  struct Case {
    const char* what;
    std::string script;
    std::size_t out;
    std::size_t err;
    bool cut;
  };
  // tr turns the zero bytes into letters, one byte each, so the sizes can be compared exactly.
  const std::string exactly = "head -c " + std::to_string(kMaxStreamBytes) + " /dev/zero | tr '\\0' a";
  const std::string short_one = "head -c " + std::to_string(kMaxStreamBytes - 1) + " /dev/zero | tr '\\0' a";
  // Reaching the limit is not a cut; only going past it is. The 5 bytes in the second case are
  // "done\n", written after 40000000 bytes of standard output, so the runner has to go on draining
  // what it no longer keeps, or the shell would never reach that echo.
  const Case cases[] = {
      {"exactly the limit", exactly, kMaxStreamBytes, 0, false},
      {"much more on standard output", "yes | head -c 40000000; echo done >&2", kMaxStreamBytes, 5, true},
      {"much more on standard error", "yes | head -c 40000000 >&2", 0, kMaxStreamBytes, true},
      // The limit falls inside a two-byte character, which is dropped whole: the text stays UTF-8.
      {"a character across the limit", short_one + "; printf '\\303\\251'", kMaxStreamBytes - 1, 0, true},
  };
  for (const auto& c : cases) {
    auto r = sh(c.script);
    ASSERT_TRUE(r) << c.what << ": " << r.error();
    EXPECT_TRUE(r->success) << c.what;
    EXPECT_EQ(r->stdout_text.size(), c.out) << c.what;
    EXPECT_EQ(r->stderr_text.size(), c.err) << c.what;
    EXPECT_EQ(r->output_cut, c.cut) << c.what;
  }
}

TEST(RunProgram, AMissingProgramCannotStart) {
  // HOME is a prefix of the program's path, which is why the message shows ~. The bare name below
  // has no folder to shorten and appears as given.
  test::ScopedEnv home("HOME", "/tmp/vellomar-home");
  auto r = run_program("/tmp/vellomar-home/bin/nothing", {}, {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "couldn’t start ~/bin/nothing: No such file or directory (os error 2)");
  auto bare = run_program("vellomar-no-such-program", {}, {});
  ASSERT_FALSE(bare);
  EXPECT_EQ(bare.error(), "couldn’t start vellomar-no-such-program: No such file or directory (os error 2)");
}

TEST(RunProgram, GivenEnvironmentEntriesTakeThePlaceOfInheritedOnes) {
  test::ScopedEnv replaced("VELLOMAR_TEST_VALUE", "inherited");
  // This name starts with the overridden one, so matching by prefix rather than by the whole name
  // would lose it.
  test::ScopedEnv longer("VELLOMAR_TEST_VALUE_2", "kept");
  RunOptions options;
  options.environment = {"VELLOMAR_TEST_VALUE=given", "VELLOMAR_TEST_EMPTY="};
  // Byte order puts "=" before "_", so VALUE=given comes ahead of VALUE_2 whatever the machine's
  // locale.
  auto r = run_program("/bin/sh", {"-c", "env | grep '^VELLOMAR_TEST_' | LC_ALL=C sort"}, options);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->stdout_text, "VELLOMAR_TEST_EMPTY=\nVELLOMAR_TEST_VALUE=given\nVELLOMAR_TEST_VALUE_2=kept\n");
}

TEST(RunProgram, AMissingWorkingFolderCannotStart) {
  auto r = run_program("/bin/true", {}, RunOptions{fs::path("/nonexistent/folder"), 5s});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "couldn’t start /bin/true: No such file or directory (os error 2)");
}

TEST(RunProgram, RunsInTheWorkingFolder) {
  test::TempDir dir;
  auto r = run_program("/bin/pwd", {}, RunOptions{dir.path(), 5s});
  ASSERT_TRUE(r);
  // pwd prints the resolved path, so the expected one is resolved too, in case the temporary
  // folder is reached through a link.
  EXPECT_EQ(r->stdout_text, fs::canonical(dir.path()).string() + "\n");
}

TEST(RunProgram, StopsAChildAtTheDeadline) {
  test::ScopedEnv home("HOME", "/nonexistent-home");
  auto start = Clock::now();
  auto r = run_program("/bin/sleep", {"5"}, RunOptions{std::nullopt, 1s});
  auto took = Clock::now() - start;
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "`/bin/sleep 5` timed out after 1s and was stopped");
  // The lower bound catches a child stopped too early, which would give the same message.
  EXPECT_GE(took, 1s);
  // Well before the child would end by itself, with room for a busy machine.
  EXPECT_LT(took, 3s);
}

TEST(RunProgram, AGrandchildHoldingThePipesCannotHangTheRunPastItsDeadline) {
  auto start = Clock::now();
  // The background sleep inherits the shell's output pipes, so killing the shell alone does not
  // bring them to end of file.
  auto r = sh("sleep 30 & sleep 30", 1s);
  ASSERT_FALSE(r);
  // The deadline and the reading after it, far from the grandchild's 30 s.
  EXPECT_LT(Clock::now() - start, 5s);
}

TEST(RunProgram, AGrandchildLeftBehindByAFinishedChildDoesNotHoldTheRun) {
  // The shell exits at once here, but its background sleep keeps the pipes open. The short grace
  // bounds the wait for them, and the text already read is returned with the shell's own exit
  // state.
  testing_seams::set_output_grace(200ms);
  auto start = Clock::now();
  auto r = sh("sleep 30 & echo done");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->stdout_text, "done\n");
  EXPECT_TRUE(r->success);
  EXPECT_LT(Clock::now() - start, 5s);
}

TEST(RunProgram, AQuitStopsRunningChildrenWithTheirGroupsAndStartsNoMore) {
  // Each case runs while the quit comes; the runs report the quit, whatever their time limit, and
  // end within the time given from the quit on: a child that ends at the terminate signal well
  // before the second of grace after which it would be killed, one that ignores it once killed
  // after that grace rather than at its 60 s limit.
  struct Case {
    const char* name;
    const char* script;  // writes the pid of what it leaves behind to $1
    std::chrono::milliseconds within;
  };
  // The empty trap makes the shell ignore the signal, and the background sleep inherits that, so
  // neither ends before the kill.
  const Case cases[] = {
      {"a child that ends at the terminate signal", "sleep 30 & echo $! > \"$1\"; wait", 1s},
      {"a child that ignores it is killed after the grace", "trap '' TERM; sleep 30 & echo $! > \"$1\"; wait; wait",
       10s},
  };
  for (const auto& c : cases) {
    test::TempDir dir;
    const fs::path left = dir / "left";
    // Clears the quit of the previous pass, after which no run would start.
    testing_seams::allow_children();
    Clock::time_point quit_at;
    // Waits for content and not just for the file, because the redirection creates it before echo
    // writes the pid.
    std::thread quit([&] {
      while (!fs::exists(left) || test::read_file(left).empty()) std::this_thread::sleep_for(10ms);
      quit_at = Clock::now();
      stop_children();
    });
    // The word sh after the script becomes $0, so the path arrives as $1.
    auto r = run_program("/bin/sh", {"-c", c.script, "sh", left.string()}, RunOptions{std::nullopt, 60s});
    // The join also orders the other thread's write of quit_at before the read below.
    quit.join();
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error(),
              "`/bin/sh -c " + std::string(c.script) + " sh " + left.string() + "` was stopped as Vellomar Pro quit")
        << c.name;
    EXPECT_LT(Clock::now() - quit_at, c.within) << c.name;
    const pid_t grandchild = std::stoi(test::read_file(left));
    // A kill is sent, not waited for: the grandchild may take a moment to go.
    EXPECT_TRUE(test::eventually([&] { return !test::process_alive(grandchild); }))
        << c.name << ": what it left behind still runs";
    auto later = run_program("/bin/true", {}, RunOptions{std::nullopt, 5s});
    ASSERT_FALSE(later) << c.name;
    // The blank before the closing backtick is the separator followed by an empty argument list.
    EXPECT_EQ(later.error(), "`/bin/true ` was stopped as Vellomar Pro quit") << c.name;
  }
  testing_seams::allow_children();
}

TEST(RunProgram, TheChildGetsTheSearchListColourSwitchesAndNoInput) {
  test::ScopedEnv path("PATH", "/usr/bin:/bin"), home("HOME", "/h"), color("NO_COLOR", "0");
  // NO_COLOR goes in as 0 and comes out as 1, so the runner's value wins. cat returns only at end
  // of input; with an open input, "end" would not be printed before the timeout.
  auto r = sh("echo \"$PATH|$NO_COLOR|$FORCE_COLOR\"; cat; echo end");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->stdout_text,
            "/usr/bin:/bin:/h/.local/bin:/h/.claude/local:/h/.npm-global/bin:/h/.bun/bin:/h/.volta/bin:"
            "/opt/homebrew/bin:/usr/local/bin|1|0\nend\n");
}

TEST(RunProgram, ArgumentsReachTheChildAsTheyAreWithNoShellBetween) {
  // printf repeats its format for each argument, so five arguments make five lines, the empty one
  // included.
  auto r = run_program("printf", {"%s\\n", "a; rm -rf /nothing", "$(echo hi)", "`id`", "two words", ""}, {});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->stdout_text, "a; rm -rf /nothing\n$(echo hi)\n`id`\ntwo words\n\n");
}

TEST(RunProgram, ASearchFolderHoldingTheSeparatorIsRefusedBeforeAnythingStarts) {
  test::TempDir dir;
  // Home folders join a colon-separated list, where this value would read as two entries. The
  // untouched file shows the shell did not run.
  test::ScopedEnv home("HOME", "/h:odd");
  auto r = run_program("/bin/sh", {"-c", "touch " + (dir / "ran").string()}, {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "path segment contains separator `:`");
  EXPECT_FALSE(fs::exists(dir / "ran"));
}

TEST(ProgramSearchPath, WithNeitherPathNorHomeOnlyTheTwoFixedFolders) {
  test::ScopedEnv path("PATH", std::nullopt), home("HOME", std::nullopt), profile("USERPROFILE", std::nullopt);
  EXPECT_EQ(program_search_path(), (std::vector<std::string>{"/opt/homebrew/bin", "/usr/local/bin"}));
}

TEST(ProgramSearchPath, InheritedEntriesThenHomeFoldersThenNodeVersionsThenFixedFolders) {
  test::TempDir home;
  fs::create_directories(home / ".nvm/versions/node/v20.1.0");
  test::write_file(home / ".nvm/versions/node/stray-file", "");
  // The empty entry between the two colons is kept. With HOME unset, USERPROFILE supplies the home
  // folder.
  test::ScopedEnv path("PATH", "/a::/b"), h("HOME", std::nullopt), profile("USERPROFILE", home.path().string());
  auto list = program_search_path();
  std::vector<std::string> head(list.begin(), list.begin() + 3);
  EXPECT_EQ(head, (std::vector<std::string>{"/a", "", "/b"}));
  EXPECT_EQ(list[3], (home / ".local/bin").string());
  EXPECT_EQ(list[7], (home / ".volta/bin").string());
  // Three inherited entries, five home folders, two nvm entries and two fixed folders make 12.
  ASSERT_EQ(list.size(), 12u);  // two nvm entries, whatever their kind, in listing order
  std::vector<std::string> nvm(list.begin() + 8, list.begin() + 10);
  std::sort(nvm.begin(), nvm.end());
  EXPECT_EQ(nvm[0], (home / ".nvm/versions/node/stray-file/bin").string());
  EXPECT_EQ(nvm[1], (home / ".nvm/versions/node/v20.1.0/bin").string());
  EXPECT_EQ(list[10], "/opt/homebrew/bin");
  EXPECT_EQ(list[11], "/usr/local/bin");
}

TEST(Which, SkipsAFolderOfTheNameAndFollowsALinkToAFile) {
  test::TempDir dir;
  fs::create_directories(dir / "first/tool");
  test::write_script(dir / "real/tool-real", "exit 0\n");
  fs::create_directories(dir / "second");
  fs::create_symlink(dir / "real/tool-real", dir / "second/tool");
  fs::create_symlink(dir / "nowhere", dir / "first/dangling");
  test::ScopedEnv path("PATH", (dir / "first").string() + ":" + (dir / "second").string());
  // The folder first/tool comes earlier in PATH but is passed over, and the link's own path is
  // returned, not its target.
  EXPECT_EQ(which("tool"), dir / "second/tool");
  EXPECT_EQ(which("dangling"), std::nullopt);
  EXPECT_EQ(find_in_dirs({(dir / "first").string(), (dir / "second").string()}, {"missing", "tool"}),
            dir / "second/tool");
}

TEST(ErrorTail, LastThreeNonBlankLinesOfTheChosenStream) {
  struct Case {
    const char* out;
    const char* err;
    const char* tail;
  };
  // Standard output is used only when standard error has no non-blank line, as in the second case.
  // Carriage returns are dropped, while other spaces within a kept line stay.
  const Case cases[] = {
      {"o1\n", "e1\ne2\n\n  \ne3\ne4\n", "e2\ne3\ne4"},
      {"1\n2\n3\n4\n5\n", " \n\t\n", "3\n4\n5"},
      {"", "", ""},
      {"x\r\n  y  \r\n", "", "x\n  y  "},
      {"ignored\n", "only\n", "only"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_tail(ProgramOutput{c.out, c.err, false}), c.tail) << c.out << "|" << c.err;
  }
}

}  // namespace
}  // namespace vellomar
