// Guarded projects as a cloned or unpacked folder can leave them: at every name any command or
// hook reads, a link to /dev/zero, a named pipe, a link to a file outside, a link to a folder
// outside or a file over its cap, and a `.git/config` that names programs to run; beside them,
// Claude Code transcript folders holding a *.jsonl link to /dev/zero and a pipe. Every command
// (through the command driver) and every hook route and tool call (through its service) is asked
// about every such project, and must answer in time, with what it answers for that name missing
// (a link out counts as missing) or unreadable (a pipe or an oversized file reads as a file whose
// bytes are no text would), without any byte of the outside files, without the driver's memory
// growing past a bound, and without git running anything the repository names.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>

#include "support/http_client.hpp"
#include "support/live_driver.hpp"

namespace vellomar {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Every outside file and folder holds this; the oversized files inside hold the other. Neither
// may reach a reply.
constexpr std::string_view kOutside = "OUTSIDE9F2C";
constexpr std::string_view kOverCap = "OVERCAP4B1D";
// Past every reader's cap; the files are sparse, so they cost no disk.
constexpr std::uintmax_t kOverCapBytes = (std::uintmax_t{64} << 20) + 1;
constexpr auto kAnswerTime = std::chrono::seconds(2);
// How long a reply is waited for before the driver counts as stuck and the rest is not asked.
constexpr auto kGiveUp = std::chrono::seconds(10);
// What the driver's peak resident memory may grow by over the whole table. A reader that does
// not stop at /dev/zero or at a cap grows it by far more (until the allocation fails). Under
// AddressSanitizer the peak holds the sanitizer's own memory too: the quarantine of freed blocks
// (256 MiB at most by default), the shadow of what was touched and the free lists its allocator
// keeps, some 50 MiB in all with g++ 12's runtime and 130 MiB with g++ 14's over this table.
#ifdef __SANITIZE_ADDRESS__
constexpr long kSanitizerKiB = 256 * 1024;
#else
constexpr long kSanitizerKiB = 0;
#endif
constexpr long kMemoryGrowthKiB = 100 * 1024 + kSanitizerKiB;
constexpr std::string_view kNotUtf8Text = "stream did not contain valid UTF-8";

enum class Kind { Zero, Pipe, FileOut, FolderOut, OverCap, Missing, Unreadable };
enum class Layer { Files, Folders, Top };

constexpr Kind kHostile[] = {Kind::Zero, Kind::Pipe, Kind::FileOut, Kind::FolderOut, Kind::OverCap};
constexpr Kind kAll[] = {Kind::Zero,    Kind::Pipe,    Kind::FileOut,   Kind::FolderOut,
                         Kind::OverCap, Kind::Missing, Kind::Unreadable};
constexpr Layer kLayers[] = {Layer::Files, Layer::Folders, Layer::Top};

const char* kind_name(Kind kind) {
  switch (kind) {
    case Kind::Zero:
      return "zero";
    case Kind::Pipe:
      return "pipe";
    case Kind::FileOut:
      return "file-out";
    case Kind::FolderOut:
      return "folder-out";
    case Kind::OverCap:
      return "over-cap";
    case Kind::Missing:
      return "missing";
    case Kind::Unreadable:
      return "unreadable";
  }
  return "";
}

const char* layer_name(Layer layer) {
  switch (layer) {
    case Layer::Files:
      return "files";
    case Layer::Folders:
      return "folders";
    case Layer::Top:
      return "top";
  }
  return "";
}

bool is_link(Kind kind) { return kind == Kind::Zero || kind == Kind::FileOut || kind == Kind::FolderOut; }

// The text a read shows for a file of that kind.
std::string read_error_text(Kind kind) {
  return kind == Kind::Pipe ? "Invalid argument (os error 22)" : "File too large (os error 27)";
}

std::string link_text(const std::string& path) { return path + " is a link that leads outside the project"; }

std::string with_marker(std::string text, std::string_view marker) {
  for (auto at = text.find("@M@"); at != std::string::npos; at = text.find("@M@", at)) text.replace(at, 3, marker);
  return text;
}

// The file names any command or hook reads in a project, each with what a file of that name
// outside holds, so that a reader following a link to it would show it.
struct FileName {
  const char* path;
  const char* outside;
};
const FileName kFileNames[] = {
    {".vellomar/vellomar.yaml", "tools: [@M@]\n"},
    {".vellomar/state.json", R"({"artifacts":[{"path":"@M@.md","adapter":"@M@","kind":"@M@","hash":"sha256:0"}]})"},
    {".vellomar/rules/r.md", "# @M@\n"},
    {".vellomar/backup/b.md", "@M@\n"},
    {".git/HEAD", "ref: refs/heads/@M@\n"},
    {".claude/vellomar.json", R"({"features":["@M@"]})"},
    {".claude/agent-memory/a/MEMORY.md", "- [@M@](n.md) @M@\n"},
    {".claude/agent-memory/a/n.md", "# @M@\nname: @M@\nmapped: 2000-01-01\nentry: @M@\n"},
    {".claude/agent-memory/feature-cartographer/MEMORY.md", "- @M@\n"},
    {".claude/agent-memory/feature-cartographer/f.md", "# @M@\nmapped: 2000-01-01\nentry: @M@\n"},
    {".claude/agent-memory/feature-cartographer/_architecture.md", "# @M@\nmapped: 2000-01-01\n"},
};
// The folders they lie in, and the top-level folders.
const char* const kFolderNames[] = {".vellomar/rules",
                                    ".vellomar/backup",
                                    ".claude/agent-memory/a",
                                    ".claude/agent-memory/feature-cartographer",
                                    ".claude/agent-memory-local",
                                    "src/features",
                                    "gen"};
const char* const kTopNames[] = {".vellomar", ".claude", ".git"};

std::string flat(std::string path) {
  std::replace(path.begin(), path.end(), '/', '_');
  return path;
}

// Claude Code's folder name for a project: every character but [0-9A-Za-z] made "-".
std::string transcript_folder_name(const std::string& path) {
  std::string out = path;
  for (char& c : out) {
    bool keep = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    if (!keep) c = '-';
  }
  return out;
}

void make_pipe(const fs::path& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0) << path; }

void write_sparse(const fs::path& path, const std::string& head) {
  test::write_file(path, head);
  fs::resize_file(path, kOverCapBytes);
}

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// Sizes and times differ between a pipe, an oversized file and a file of other bytes, and
// between runs; only whether there is one is compared.
const std::set<std::string> kMetadataKeys = {"bytes", "size",    "modified",    "syncedAt", "lastActivity", "startedAt",
                                             "time",  "endedAt", "backupSince", "lastUsed", "generatedAt",  "lastSeen"};

Json masked(const Json& value) {
  if (value.is_array()) {
    Json out = Json::array();
    for (const Json& item : value) out.push_back(masked(item));
    return out;
  }
  if (!value.is_object()) return value;
  Json out = Json::object();
  for (const auto& [key, member] : value.items()) {
    if (kMetadataKeys.count(key) && member.is_number()) {
      out[key] = "<n>";
    } else if (key == "id" && member.is_string()) {
      std::string id = member.get<std::string>();
      for (char& c : id)
        if (c >= '0' && c <= '9') c = '#';
      out[key] = id;
    } else {
      out[key] = masked(member);
    }
  }
  return out;
}

long status_kib(int pid, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with(field + ":")) return std::stol(line.substr(field.size() + 1));
  }
  return -1;
}

// Names and contents of every file under a folder, links as their targets.
std::map<std::string, std::string> snapshot(const fs::path& folder) {
  std::map<std::string, std::string> out;
  for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it) {
    const fs::path rel = fs::relative(it->path(), folder);
    if (it->is_symlink())
      out[rel.string()] = "-> " + fs::read_symlink(it->path()).string();
    else if (it->is_regular_file())
      out[rel.string()] = test::read_file(it->path());
    else
      out[rel.string()] = "(folder)";
  }
  return out;
}

struct Project {
  Layer layer;
  Kind kind;
  std::string name;
  fs::path path;
};

// One request of the table, for one project (or, global, for all at once).
struct Call {
  std::string what;
  enum Via { Command, Route } via;
  std::string name;                              // the command, or the route's path
  std::function<Json(const std::string&)> args;  // of the project's path (global: ignored)
  bool global = false;
  // For a link kind: the error the call answers instead of its answer for the name missing.
  std::function<std::optional<std::string>(Layer)> link_error = [](Layer) { return std::nullopt; };
};

class HostileProjects : public ::testing::Test, protected test::TempHome {
 protected:
  fs::path outside() const { return dir / "outside"; }
  fs::path work() const { return dir / "work"; }
  fs::path git_marker() const { return dir / "git-ran"; }
  std::vector<Project> projects;
  fs::path git_project;
  std::unique_ptr<test::LiveDriver> driver;
  std::uint16_t port = 0;
  std::string token;
  int next_id = 1;
  std::vector<std::string> slow;  // calls that took longer than kAnswerTime
  bool stuck = false;             // a reply never came: every later call would wait as long

  void SetUp() override {
    build_outside();
    for (Layer layer : kLayers) {
      for (Kind kind : kAll) {
        Project p{layer, kind, std::string(layer_name(layer)) + "-" + kind_name(kind), {}};
        p.path = work() / p.name;
        build(p);
        projects.push_back(p);
      }
    }
    git_project = work() / "repo";
    build_git_project();
    write_transcripts();
    write_setup();
  }

  // ---- the fixture ----

  std::string hostile_config() const {
    const fs::path script = outside() / "run-me.sh";
    return "[core]\n\tfsmonitor = " + script.string() +
           "\n[log]\n\tshowSignature = true\n[gpg]\n\tprogram = " + script.string() + "\n";
  }

  void build_outside() {
    for (const FileName& name : kFileNames) {
      test::write_file(outside() / "files" / flat(name.path), with_marker(name.outside, kOutside));
    }
    const fs::path folder = outside() / "folder";
    const std::string m(kOutside);
    for (const std::string& file : {std::string("r.md"), std::string("n.md"), std::string("f.md"),
                                    std::string("_architecture.md"), std::string("b.md"), m + ".md"}) {
      test::write_file(folder / file, "# " + m + "\nname: " + m + "\nmapped: 2000-01-01\nentry: " + m + "\n");
    }
    test::write_file(folder / "MEMORY.md", "- " + m + "\n");
    test::write_file(folder / "HEAD", "ref: refs/heads/" + m + "\n");
    test::write_file(folder / "state.json", with_marker(kFileNames[1].outside, kOutside));
    test::write_file(folder / "vellomar.yaml", "tools: [" + m + "]\n");
    test::write_file(folder / m / "MEMORY.md", "- " + m + "\n");
    test::write_file(folder / m / (m + ".md"), "# " + m + "\n");
    test::write_script(outside() / "run-me.sh", "echo \"$0 $*\" >> '" + git_marker().string() + "'\nexit 1\n");
  }

  void put(Kind kind, const fs::path& at, const std::string& outside_file, const std::string& over_cap_head) {
    fs::create_directories(at.parent_path());
    switch (kind) {
      case Kind::Zero:
        fs::create_symlink("/dev/zero", at);
        break;
      case Kind::Pipe:
        make_pipe(at);
        break;
      case Kind::FileOut:
        fs::create_symlink(outside_file, at);
        break;
      case Kind::FolderOut:
        fs::create_directory_symlink(outside() / "folder", at);
        break;
      case Kind::OverCap:
        write_sparse(at, over_cap_head);
        break;
      case Kind::Missing:
        break;
      case Kind::Unreadable:
        test::write_file(at, "\xFF\xFE not text");
        break;
    }
  }

  void build(const Project& p) {
    fs::create_directories(p.path);
    const std::string cap(kOverCap);
    if (p.layer == Layer::Files) {
      test::write_file(p.path / ".git/config", hostile_config());
      fs::create_directories(p.path / "src/features/f");
      for (const FileName& name : kFileNames) {
        put(p.kind, p.path / name.path, (outside() / "files" / flat(name.path)).string(),
            with_marker(name.outside, cap));
      }
      // Each folder the names lie in is there, even when its files are not.
      for (const FileName& name : kFileNames) fs::create_directories((p.path / name.path).parent_path());
    } else if (p.layer == Layer::Folders) {
      test::write_file(p.path / ".git/config", hostile_config());
      test::write_file(p.path / ".git/HEAD", "ref: refs/heads/main\n");
      test::write_file(p.path / ".vellomar/vellomar.yaml", "tools: [a]\n");
      test::write_file(p.path / ".vellomar/state.json",
                       R"({"artifacts":[{"path":"gen/out.md","adapter":"x","kind":"y","hash":"sha256:0"}]})");
      fs::create_directories(p.path / ".claude/agent-memory");
      for (const char* name : kFolderNames) {
        put(p.kind, p.path / name, (outside() / "files" / flat(kFileNames[2].path)).string(), "# " + cap + "\n");
      }
    } else {
      for (const char* name : kTopNames) {
        put(p.kind, p.path / name, (outside() / "files" / flat(kFileNames[4].path)).string(), "gitdir: " + cap + "\n");
      }
    }
  }

  // A sound repository with maps and notes old enough that the stale checks run git, a signed
  // commit touching the feature folder, and then the configuration that names programs.
  void build_git_project() {
    const fs::path p = git_project;
    test::write_file(p / "src/features/f/index.ts", "export {};\n");
    test::write_file(p / ".claude/agent-memory/feature-cartographer/f.md",
                     "# f\nmapped: 2000-01-01\nentry: src/features/f/index.ts\n");
    test::write_file(p / ".claude/agent-memory/a/n.md", "# N\nmapped: 2000-01-01\nentry: src/features/f\n");
    const std::string git = "cd '" + p.string() +
                            "' && GIT_CONFIG_NOSYSTEM=1 GIT_CONFIG_GLOBAL=/dev/null git -c user.name=T "
                            "-c user.email=t@example.com -c init.defaultBranch=main -c commit.gpgsign=false ";
    auto run = [&](const std::string& args) {
      ASSERT_EQ(std::system((git + args + " 2>/dev/null").c_str()), 0) << args;
    };
    run("init -q");
    run("add -A");
    run("commit -q -m first >/dev/null");
    test::write_file(p / "src/features/f/more.ts", "export {};\n");
    run("add -A");
    test::write_file(dir / "signed-commit",
                     "tree @T@\nparent @P@\nauthor T <t@example.com> 1700000000 +0000\ncommitter T <t@example.com> "
                     "1700000000 +0000\ngpgsig -----BEGIN PGP SIGNATURE-----\n \n iQEzBAABCAAdFiEE\n -----END PGP "
                     "SIGNATURE-----\n\nsigned\n");
    run("write-tree > ../tree");
    run("rev-parse HEAD > ../parent");
    std::string body = test::read_file(dir / "signed-commit");
    auto first_line = [](std::string text) { return text.substr(0, text.find('\n')); };
    body = replace_all(body, "@T@", first_line(test::read_file(work() / "tree")));
    body = replace_all(body, "@P@", first_line(test::read_file(work() / "parent")));
    test::write_file(dir / "signed-commit", body);
    run("update-ref refs/heads/main $(git hash-object -t commit -w '" + (dir / "signed-commit").string() + "')");
    std::ofstream(p / ".git/config", std::ios::app) << hostile_config();
  }

  std::vector<fs::path> guarded() const {
    std::vector<fs::path> out;
    for (const Project& p : projects) out.push_back(p.path);
    out.push_back(git_project);
    return out;
  }

  void write_transcripts() {
    Json claude_projects = Json::object();
    for (const fs::path& p : guarded()) {
      const fs::path folder = home() / ".claude/projects" / transcript_folder_name(p.string());
      fs::create_directories(folder);
      fs::create_symlink("/dev/zero", folder / "zero.jsonl");
      make_pipe(folder / "pipe.jsonl");
      claude_projects[p.string()] = Json::object();
    }
    test::write_file(home() / ".claude.json", Json{{"projects", claude_projects}}.dump());
  }

  void write_setup() {
    Json list = Json::array();
    for (const fs::path& p : guarded()) list.push_back(p.string());
    test::write_file(app_data() / "setup.json", Json{{"complete", true}, {"guarded", list}}.dump());
  }

  // ---- talking to the driver and its service ----

  void start() {
    // git only on the search path: no Claude Code or other program of this machine is asked.
    const fs::path bin = dir / "bin";
    fs::create_directories(bin);
    for (const char* folder : {"/usr/bin", "/bin", "/usr/local/bin"}) {
      if (fs::exists(fs::path(folder) / "git")) {
        fs::create_symlink(fs::path(folder) / "git", bin / "git");
        break;
      }
    }
    driver = std::make_unique<test::LiveDriver>(
        app_data(), std::vector<std::string>{"--service"},
        test::Env{{"HOME", home().string()}, {"USERPROFILE", std::nullopt}, {"PATH", bin.string()}});
    auto first = driver->next_line();
    ASSERT_TRUE(first);
    ASSERT_EQ((*first)["service"], "running") << dump_compact(*first);
    port = (*first)["port"].get<std::uint16_t>();
    token = Json::parse(test::read_file(home() / ".vellomar/pro/daemon.json"))["token"].get<std::string>();
  }

  Json timed(const std::string& what, const std::function<Json()>& ask) {
    const auto started = Clock::now();
    Json reply = ask();
    const auto took = Clock::now() - started;
    if (took > kAnswerTime) {
      slow.push_back(what + " took " +
                     std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()) + " ms");
    }
    return reply;
  }

  Json command(const std::string& name, const Json& args) {
    const int id = next_id++;
    if (stuck || !driver->send(test::call_line(id, name, args))) return Json{{"error", "<no reply>"}};
    const auto deadline = Clock::now() + kGiveUp;
    while (Clock::now() < deadline) {
      auto line = driver->next_line(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()));
      if (!line) break;
      if (line->contains("id") && (*line)["id"] == id && line->contains("ok")) {
        return (*line)["ok"].get<bool>() ? (*line)["value"] : Json{{"error", (*line)["error"]}};
      }
    }
    stuck = true;
    ADD_FAILURE() << name << " " << dump_compact(args) << ": no reply within " << kGiveUp.count() << " s";
    return Json{{"error", "<no reply>"}};
  }

  Json route(const std::string& path, const Json& body) {
    if (stuck) return "<no answer>";
    auto reply = test::http_request(port, "POST", path,
                                    {{"Authorization", "Bearer " + token}, {"Content-Type", "application/json"}},
                                    dump_compact(body));
    if (!reply) {
      stuck = true;
      ADD_FAILURE() << path << " " << dump_compact(body) << ": no answer";
      return "<no answer>";
    }
    auto parsed = parse_json(reply->body);
    return Json{{"status", reply->status}, {"body", parsed ? *parsed : Json(reply->body)}};
  }

  Json ask(const Call& call, const std::string& project) {
    return timed(call.what + " " + project, [&] {
      Json args = call.args(project);
      return call.via == Call::Command ? command(call.name, args) : route(call.name, args);
    });
  }

  static Json args_of(std::initializer_list<std::pair<const char*, Json>> members) {
    Json out = Json::object();
    for (const auto& [key, value] : members) out[key] = value;
    return out;
  }

  std::vector<Call> table() const {
    auto project_arg = [](const char* key) { return [key](const std::string& p) { return args_of({{key, p}}); }; };
    auto note_args = [](const std::string& p) {
      return args_of({{"projectPath", p}, {"scope", "project"}, {"agent", "a"}, {"file", "n.md"}});
    };
    auto none = [](const std::string&) { return Json(nullptr); };
    auto tool = [](const char* name, Json args) {
      return [name, args](const std::string& p) { return args_of({{"tool", name}, {"args", args}, {"cwd", p}}); };
    };
    // The note's agent folder, or the folder it lies in, is what a note command names when it
    // links out.
    auto note_folder = [](const char* file_path) {
      return [file_path](Layer layer) -> std::optional<std::string> {
        switch (layer) {
          case Layer::Files:
            return link_text(file_path);
          case Layer::Folders:
            return link_text(".claude/agent-memory/a");
          case Layer::Top:
            return link_text(".claude");
        }
        return std::nullopt;
      };
    };
    return {
        {"project_info", Call::Command, "project_info", project_arg("path")},
        {"maps_list", Call::Command, "maps_list", project_arg("projectPath")},
        {"map_read", Call::Command, "map_read",
         [](const std::string& p) {
           return args_of({{"projectPath", p}, {"file", "f.md"}});
         },
         false,
         [](Layer layer) -> std::optional<std::string> {
           if (layer != Layer::Files) return std::nullopt;
           return "Couldn’t read f.md: " + link_text(".claude/agent-memory/feature-cartographer/f.md");
         }},
        {"memory_list", Call::Command, "memory_list", project_arg("projectPath")},
        {"memory_list stale", Call::Command, "memory_list",
         [](const std::string& p) {
           return args_of({{"projectPath", p}, {"stale", true}});
         }},
        {"memory_read", Call::Command, "memory_read", note_args, false, note_folder(".claude/agent-memory/a/n.md")},
        {"session_detail zero", Call::Command, "session_detail",
         [](const std::string& p) {
           return args_of({{"projectPath", p}, {"sessionId", "zero"}});
         }},
        {"session_detail pipe", Call::Command, "session_detail",
         [](const std::string& p) {
           return args_of({{"projectPath", p}, {"sessionId", "pipe"}});
         }},
        {"session-start", Call::Route, "/v1/hook/session-start",
         [](const std::string& p) {
           return args_of({{"cwd", p}, {"sessionId", "s1"}, {"source", "startup"}});
         }},
        {"pre-edit of a generated file", Call::Route, "/v1/hook/pre-edit",
         [](const std::string& p) {
           return args_of({{"cwd", p}, {"sessionId", "s1"}, {"filePath", "gen/out.md"}});
         }},
        {"pre-edit of another file", Call::Route, "/v1/hook/pre-edit",
         [](const std::string& p) {
           return args_of({{"cwd", p}, {"filePath", "x.md"}});
         }},
        {"pro_status", Call::Route, "/v1/mcp/call", tool("pro_status", Json::object())},
        {"memory_index", Call::Route, "/v1/mcp/call", tool("memory_index", Json::object())},
        {"feature_map architecture", Call::Route, "/v1/mcp/call",
         tool("feature_map", Json{{"feature", "architecture"}})},
        {"feature_map f", Call::Route, "/v1/mcp/call", tool("feature_map", Json{{"feature", "f"}})},
        {"discover_projects", Call::Command, "discover_projects", none, true},
        {"sessions_list", Call::Command, "sessions_list", none, true},
        {"activity_list", Call::Command, "activity_list",
         [](const std::string&) {
           return Json{{"days", 1}};
         },
         true},
        {"dashboard", Call::Command, "dashboard",
         [](const std::string&) {
           return Json{{"includePlugin", true}};
         },
         true},
        {"memory_list of all", Call::Command, "memory_list", none, true},
        {"uninstall_plan", Call::Command, "uninstall_plan", none, true},
        // These two change the project; they come last.
        {"memory_write", Call::Command, "memory_write",
         [note_args](const std::string& p) {
           Json args = note_args(p);
           args["text"] = "# New\n";
           args["hook"] = "new";
           return args;
         },
         false, note_folder(".claude/agent-memory/a/MEMORY.md")},
        {"memory_delete", Call::Command, "memory_delete", note_args, false,
         [](Layer layer) -> std::optional<std::string> {
           if (layer == Layer::Files) return std::nullopt;  // its index link is not read for a delete
           return link_text(layer == Layer::Folders ? ".claude/agent-memory/a" : ".claude");
         }},
    };
  }

  // A global reply cut into each project's part: the items naming the project, by their key.
  static std::map<std::string, Json> per_project(const std::string& what, const Json& reply) {
    std::map<std::string, Json> out;
    auto add = [&out](const Json& items, const char* key) {
      if (!items.is_array()) return;
      for (const Json& item : items) {
        if (item.contains(key) && item[key].is_string()) out[item[key].get<std::string>()][key].push_back(item);
      }
    };
    if (what == "dashboard") {
      add(reply["projects"], "path");
      add(reply["live"], "projectPath");
    } else if (what == "uninstall_plan") {
      add(reply["projects"], "path");
    } else if (what == "discover_projects") {
      add(reply, "path");
    } else {
      add(reply, "projectPath");
    }
    // Items from one folder come in an order their times decide; each project's are compared as
    // a set.
    for (auto& [path, part] : out) {
      for (auto& [key, items] : part.items()) {
        std::vector<std::string> texts;
        for (const Json& item : items) texts.push_back(dump_compact(masked(item)));
        std::sort(texts.begin(), texts.end());
        items = Json(texts);
      }
    }
    return out;
  }

  // Replies keyed by the call, then the project's name, with the project's own path and name
  // made "@P@" and "@N@" so that projects compare.
  using Replies = std::map<std::string, std::map<std::string, std::string>>;

  std::string normal(const Project& p, const Json& reply) const {
    std::string text = dump_compact(masked(reply));
    text = replace_all(text, p.path.string(), "@P@");
    return replace_all(text, p.name, "@N@");
  }

  Replies run_table() {
    Replies replies;
    std::map<std::string, std::string> raw;  // every reply whole, for the marker check
    for (const Call& call : table()) {
      if (call.global) {
        Json reply = ask(call, "");
        raw[call.what] = dump_compact(reply);
        auto parts = per_project(call.what, reply);
        for (const Project& p : projects) replies[call.what][p.name] = normal(p, parts[p.path.string()]);
        continue;
      }
      for (const Project& p : projects) {
        Json reply = ask(call, p.path.string());
        raw[call.what + " " + p.name] = dump_compact(reply);
        replies[call.what][p.name] = normal(p, reply);
      }
      raw[call.what + " repo"] = dump_compact(ask(call, git_project.string()));
    }
    for (const auto& [what, text] : raw) {
      EXPECT_EQ(text.find(kOutside), std::string::npos) << what << ": " << text;
      EXPECT_EQ(text.find(kOverCap), std::string::npos) << what << ": " << text;
    }
    return replies;
  }

  const Project& find(Layer layer, Kind kind) const {
    return *std::find_if(projects.begin(), projects.end(),
                         [&](const Project& p) { return p.layer == layer && p.kind == kind; });
  }

  // The removal plan says why a part it will not read adds nothing; a pipe in the backup is no
  // file to put back.
  Json expected_plan(const Project& p, Json expected) const {
    auto notes = [&expected](const std::string& text) {
      for (auto& item : expected["path"]) {
        Json plan = Json::parse(item.get<std::string>());
        plan["notes"] = Json::array({text});
        if (text.starts_with(".vellomar is")) plan["vellomar"] = true;
        item = dump_compact(plan);
      }
    };
    if (p.layer == Layer::Files && is_link(p.kind)) notes(link_text(".vellomar/state.json"));
    if (p.layer == Layer::Folders && is_link(p.kind)) notes(link_text(".vellomar/backup"));
    if (p.layer == Layer::Top && p.kind == Kind::FolderOut) notes(link_text(".vellomar"));
    return expected;
  }

  std::string expected_reply(const Call& call, const Project& p, const Replies& replies) const {
    const Kind reference = is_link(p.kind) ? Kind::Missing : Kind::Unreadable;
    if (call.what == "uninstall_plan" && p.layer == Layer::Files && p.kind == Kind::Pipe) {
      return replies.at(call.what).at(find(p.layer, Kind::Missing).name);
    }
    std::string expected = replies.at(call.what).at(find(p.layer, reference).name);
    if (call.what == "uninstall_plan") return dump_compact(expected_plan(p, Json::parse(expected)));
    if (is_link(p.kind)) {
      if (auto error = call.link_error(p.layer)) return dump_compact(Json{{"error", *error}});
      return expected;
    }
    return replace_all(expected, std::string(kNotUtf8Text), read_error_text(p.kind));
  }
};

TEST_F(HostileProjects, EveryCommandAndHookAnswersInTimeAsForAMissingOrUnreadableFile) {
  const auto outside_before = snapshot(outside());
  start();
  const int pid = driver->pid();
  // Settled once the service has answered and every area has been touched once.
  (void)command("get_setup", Json(nullptr));
  const long rss_start = status_kib(pid, "VmRSS");
  const Replies replies = run_table();
  const long peak = status_kib(pid, "VmHWM");

  EXPECT_TRUE(slow.empty()) << ::testing::PrintToString(slow);
  EXPECT_LT(peak - rss_start, kMemoryGrowthKiB) << "from " << rss_start << " KiB to a peak of " << peak << " KiB";
  for (const Call& call : table()) {
    for (const Project& p : projects) {
      if (p.kind == Kind::Missing || p.kind == Kind::Unreadable) continue;
      EXPECT_EQ(replies.at(call.what).at(p.name), expected_reply(call, p, replies)) << call.what << " of " << p.name;
    }
  }
  // The removal, last: it reads and writes only inside each project.
  Json choices = Json::array();
  for (const fs::path& p : guarded()) choices.push_back(Json{{"path", p.string()}, {"restore", true}});
  Json outcome = timed("uninstall_run", [&] { return command("uninstall_run", Json{{"choices", choices}}); });
  EXPECT_EQ(dump_compact(outcome).find(kOutside), std::string::npos) << dump_compact(outcome);
  EXPECT_TRUE(slow.empty()) << ::testing::PrintToString(slow);
  EXPECT_EQ(snapshot(outside()), outside_before);
  EXPECT_EQ(driver->finish(), 0);
}

TEST_F(HostileProjects, NothingTheRepositoryConfiguresIsRunByGit) {
  start();
  const std::string repo = git_project.string();
  // The stale checks of the maps and the notes are the runs of git log.
  Json maps = command("maps_list", Json{{"projectPath", repo}});
  ASSERT_EQ(maps["features"].size(), 1u) << dump_compact(maps);
  EXPECT_EQ(maps["features"][0]["stale"], true) << dump_compact(maps);
  Json memory = command("memory_list", Json{{"projectPath", repo}, {"stale", true}});
  ASSERT_TRUE(memory.is_array() && !memory.empty()) << dump_compact(memory);
  EXPECT_EQ(memory[0]["agent"], "a");
  EXPECT_TRUE(memory[0]["topics"][0]["staleSince"].is_string()) << dump_compact(memory);
  for (const Call& call : table()) {
    if (!call.global) (void)ask(call, repo);
  }
  EXPECT_EQ(driver->finish(), 0);
  EXPECT_FALSE(fs::exists(git_marker())) << test::read_file(git_marker());
}

}  // namespace
}  // namespace vellomar
