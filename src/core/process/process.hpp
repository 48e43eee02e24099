#pragma once
// Running other programs (claude, the vellomar tool or npx, git) with a time-out, never through a
// shell, and finding them on an extended search list, since a program started from the desktop
// inherits a short PATH. run_program blocks: call it from the run time's blocking pool.
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "core/base/files.hpp"
#include "core/base/result.hpp"

namespace vellomar {

struct ProgramOutput {
  std::string stdout_text;  // empty when the stream was not valid UTF-8 as a whole
  std::string stderr_text;
  bool success = false;     // exited by itself with code 0
  bool output_cut = false;  // a stream ran past kMaxStreamBytes: its text is the first part only
};

// The most kept of each output stream of a child. The tools we run print far less; one that
// prints without end is still read to its end (so that it never stalls on a full pipe), but what
// passes this is dropped rather than filling memory until its time limit.
inline constexpr std::size_t kMaxStreamBytes = std::size_t{16} << 20;

// The inherited PATH (empty entries kept), five folders under the home folder, the bin folder of
// each nvm-installed node, then /opt/homebrew/bin and /usr/local/bin. Built afresh on each call.
std::vector<std::string> program_search_path();

// The first folder/name (folders outer, names inner) that is a regular file after links.
std::optional<fs::path> find_in_dirs(const std::vector<std::string>& folders, const std::vector<std::string>& names);
std::optional<fs::path> which(const std::string& name);

struct RunOptions {
  std::optional<fs::path> working_folder;
  std::chrono::seconds timeout{20};
  // "NAME=value" entries the child gets in place of any inherited variable of that name.
  std::vector<std::string> environment = {};
};

// Runs the program with the arguments. Failures are texts: the path-joining text, "couldn’t
// start {program}: {error}", a failed poll's system text, and "`{program} {args}` timed out
// after {n}s and was stopped" (or the quit's text, see stop_children). A non-zero exit is no failure: `success` is
// false.
Result<ProgramOutput> run_program(const std::string& program, const std::vector<std::string>& args,
                                  const RunOptions& options);

// What run_child gives: both outputs as run_program reads them, and how the child ended.
struct ChildRun {
  std::string stdout_text;
  std::string stderr_text;
  std::optional<int> exit_code;  // when it exited by itself; none when a signal ended it
  bool timed_out = false;        // killed at the deadline
  bool output_cut = false;       // as in ProgramOutput
};

// The runner under run_program, for callers that need the exit code: the same start, reading
// and deadline (the child's whole process group is killed, and reading after the end is
// bounded); a time-out is a result here, not a failure.
Result<ChildRun> run_child(const std::string& program, const std::vector<std::string>& args, const RunOptions& options);

// For the program's quit: from now on no child starts, and each running one is stopped (its
// process group gets SIGTERM, then SIGKILL a second later); the runs fail with "`{program}
// {args}` was stopped as Vellomar Pro quit". Returns at once; the runs end within the grace.
void stop_children();

// The last three non-blank lines of standard error (of standard output when standard error is
// blank), joined by line feeds.
std::string error_tail(const ProgramOutput& output);

namespace testing_seams {
// How long run_program keeps reading after the child has ended, for output that a grandchild
// still holds open. Tests shorten it.
void set_output_grace(std::chrono::milliseconds grace);
// Lets children start again after stop_children, for the next test in the same process.
void allow_children();
}  // namespace testing_seams

}  // namespace vellomar
