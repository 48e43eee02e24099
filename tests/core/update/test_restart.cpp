// The restart without the seam, in a forked child so that the test program itself is never
// replaced: the shell is asked to exit first, and the new program runs in the child's place
// once the child ends.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "core/update/internal.hpp"
#include "core/update/update.hpp"
#include "shell/fake/fake_shell.hpp"
#include "support/support.hpp"

namespace vellomar {
namespace {

namespace fs = std::filesystem;

TEST(UpdateRestart, TheShellExitsFirstAndTheNewProgramTakesTheProcessOver) {
  test::TempDir dir;
  fs::path program = dir / "bin/vellomar-pro";
  fs::path marker = dir / "ran";
  test::write_script(program, "echo \"$0 $#\" > '" + marker.string() + "'\nexit 7\n");

  std::fflush(nullptr);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    testing_seams::set_update_restart(std::nullopt);
    shell::FakeShell fake{{dir / "app-data", {}, {}}};
    Runtime runtime(1, 1);
    App app{fake, runtime};
    update::request_restart(app, program);
    // Nothing happens before the main thread runs the exit.
    if (fake.exit_code() || std::filesystem::exists(marker)) ::_exit(90);
    fake.run_pending();
    if (fake.exit_code() != 0) ::_exit(91);
    std::exit(0);  // the program's end: the new program replaces the process here
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 7);
  EXPECT_EQ(test::read_file(marker), program.string() + " 0\n");
}

}  // namespace
}  // namespace vellomar
