// maps_list and memory_list over a generated project: 500 feature folders, 50 of them with dated
// maps (so 50 git runs), and 300 memory notes. Printed beside a baseline measured in the same
// run: a plain recursive listing of the same tree plus 50 bare `git log -1` runs.
//   bench_maps [rounds]
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// Builds a throwaway project in a temporary folder, times five workloads over it one after another
// and prints their mean times and ratios. generate must finish first, commit included, since the
// git runs read that history. Each workload goes through seconds_per_call as a lambda that leaves
// its count in a captured variable, so the printed counts are those of the last round. The folder
// is removed at the end.
extern char** environ;
#include <fcntl.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/maps/maps.hpp"
#include "core/memory/memory.hpp"
#include "core/process/process.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kFeatures = 500;
constexpr int kDatedMaps = 50;
constexpr int kNotes = 300;

// The stream is a temporary, so the file is flushed and closed when the statement ends, before git
// adds it.
void write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

fs::path generate(const fs::path& root) {
  const fs::path project = root / "project";
  for (int i = 0; i < kFeatures; ++i) {
    std::string name = "feature-" + std::to_string(1000 + i);
    write(project / "src/features" / name / "index.ts", "export const x = " + std::to_string(i) + ";\n");
    write(project / "src/features" / name / "view.ts", "export {};\n");
  }
  const fs::path maps = project / ".claude/agent-memory/feature-cartographer";
  write(maps / "_architecture.md", "---\nmapped: 2026-01-01\n---\n# Architecture\n");
  std::string index;
  for (int i = 0; i < kDatedMaps; ++i) {
    // Maps cover every tenth feature: i = 3 gives feature-1030 and i = 49 gives feature-1490,
    // inside the 1000 to 1499 range created above. More than 50 dated maps would name entry files
    // that do not exist.
    std::string name = "feature-" + std::to_string(1000 + i * 10);
    write(maps / (name + ".md"),
          "---\nmapped: 2026-01-01\nentry: src/features/" + name + "/index.ts\n---\n# " + name + "\n");
    index += "- " + name + "\n";
  }
  write(maps / "MEMORY.md", index);
  for (int i = 0; i < kNotes; ++i) {
    // Deals the notes out in turn, so 300 notes give each of the three agents 100.
    const char* agent = i % 3 == 0 ? "builder" : i % 3 == 1 ? "reviewer" : "tester";
    write(project / ".claude/agent-memory" / agent / ("note-" + std::to_string(i) + ".md"),
          "---\nname: Note " + std::to_string(i) +
              "\nmapped: 2026-01-01\nentry: src/features/feature-1000\n---\n"
              "# Note " +
              std::to_string(i) + "\n\nSome text about the code.\n");
  }
  // Both config settings keep the machine's own git configuration out of the run, which is why the
  // commit brings its own name and email. The fixed commit time falls one day after the mapped
  // date in the maps and notes.
  std::string git = "cd '" + project.string() +
                    "' && export GIT_AUTHOR_DATE=2026-01-02T00:00:00Z GIT_COMMITTER_DATE=2026-01-02T00:00:00Z "
                    "GIT_CONFIG_GLOBAL=/dev/null GIT_CONFIG_NOSYSTEM=1 && git init -q && git add -A && "
                    "git -c user.name=Bench -c user.email=bench@example.com commit -q -m init";
  if (std::system(git.c_str()) != 0) std::fprintf(stderr, "git setup failed\n");
  return project;
}

std::size_t plain_listing(const fs::path& project) {
  std::size_t entries = 0;
  for (auto it = fs::recursive_directory_iterator(project); it != fs::recursive_directory_iterator(); ++it) {
    if (it->path().filename() == ".git") {
      // Keeps the iterator from descending into git's own files, which would otherwise add to the
      // count and the time.
      it.disable_recursion_pending();
      continue;
    }
    ++entries;
  }
  return entries;
}

// One `git log -1` started directly and waited for, output to the null device: the floor under
// what the program runner adds (its pipes, its 50 ms checks of the child).
void bare_git(const std::string& git, const fs::path& project) {
  // Held in a named string because argv keeps a bare pointer into it until the spawn.
  std::string dir = project.string();
  const char* argv[] = {git.c_str(), "-C", dir.c_str(), "log", "-1", nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  // Waits only after a successful spawn: with pid still -1, waitpid would wait for any child.
  if (posix_spawn(&pid, git.c_str(), &actions, nullptr, const_cast<char* const*>(argv), environ) == 0)
    ::waitpid(pid, nullptr, 0);
  posix_spawn_file_actions_destroy(&actions);
}

// Gives the mean, not the median, so one slow round raises the result. rounds must be at least 1,
// which main ensures.
template <class F>
double seconds_per_call(int rounds, F work) {
  auto start = Clock::now();
  for (int i = 0; i < rounds; ++i) work();
  return std::chrono::duration<double>(Clock::now() - start).count() / rounds;
}

}  // namespace

int main(int argc, char** argv) {
  // atoi gives 0 for text that is not a number, and the lower bound turns that into one round.
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  char folder[] = "/tmp/bench-maps-XXXXXX";
  if (!::mkdtemp(folder)) return 1;
  const fs::path root = folder;
  const fs::path project = generate(root);
  // bare_git uses posix_spawn, which does not search PATH, so the full path is needed.
  const auto git = vellomar::which("git");
  if (!git) {
    std::fprintf(stderr, "git not found\n");
    return 1;
  }

  std::size_t stale = 0;
  // Despite its name, stale receives the number of mapped features.
  double maps = seconds_per_call(rounds, [&] { stale = vellomar::list_maps(project.string()).coverage_mapped; });
  std::size_t agents = 0;
  double memory = seconds_per_call(
      rounds, [&] { agents = vellomar::list_memory({project.string()}, vellomar::Staleness::Skip).size(); });
  std::size_t entries = 0;
  double listing = seconds_per_call(rounds, [&] { entries = plain_listing(project); });
  // One round is the whole set of 50 runs, so the figure stands against a single list_maps call.
  double bare_runs = seconds_per_call(rounds, [&] {
    for (int i = 0; i < kDatedMaps; ++i) bare_git(git->string(), project);
  });
  double git_runs = seconds_per_call(rounds, [&] {
    vellomar::RunOptions options;
    options.working_folder = project;
    options.timeout = std::chrono::seconds(10);
    for (int i = 0; i < kDatedMaps; ++i) (void)vellomar::run_program(git->string(), {"log", "-1"}, options);
  });

  std::printf("generated: %d feature folders, %d dated maps, %d notes (%zu entries listed, %zu agents)\n", kFeatures,
              kDatedMaps, kNotes, entries, agents);
  std::printf("maps_list:            %8.1f ms per call (%zu features mapped)\n", maps * 1e3, stale);
  std::printf("memory_list:          %8.1f ms per call\n", memory * 1e3);
  std::printf("baseline listing:     %8.1f ms\n", listing * 1e3);
  std::printf("baseline 50 git runs: %8.1f ms through the program runner, %.1f ms spawned bare\n", git_runs * 1e3,
              bare_runs * 1e3);
  // With maps at 0.30 s, listing at 0.02 s and the git runs at 0.28 s, this prints 1.00: no cost
  // beyond the baseline.
  std::printf("maps_list / (listing + 50 git runs): %.2f\n", maps / (listing + git_runs));
  std::printf("maps_list / (listing + 50 bare runs): %.2f\n", maps / (listing + bare_runs));
  std::printf("memory_list / listing:               %.2f\n", memory / listing);
  fs::remove_all(root);
  return 0;
}
