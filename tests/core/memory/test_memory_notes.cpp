// memory_read, memory_write and memory_delete through the command driver, on a small project
// made per test.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "helpers.hpp"

namespace vellomar {
namespace {

using test::call_line;
using test::reply_text;
namespace fs = std::filesystem;

// Runs memory_read, memory_write and memory_delete one command at a time and checks both the reply
// and what is left on disk. Each test starts with a guarded, empty project; address builds the
// four arguments that locate a note, and call starts a fresh driver run for them, so state passes
// from one command to the next only through files. The tests cover the order of the argument
// checks, how the index follows its notes, links that lead outside, and what stays in place when a
// step fails.
Json quoted(const std::string& text) { return Json(text); }

class MemoryNotes : public ::testing::Test, protected test::TempHome {
 protected:
  fs::path project() const { return dir / "work/app"; }
  fs::path builder() const { return project() / ".claude/agent-memory/builder"; }

  // The project has no .claude folder at the start, so whatever appears there was made by a
  // command or by the test itself.
  void SetUp() override {
    fs::create_directories(project());
    test::write_guarded(app_data(), {project().string()});
  }

  Json address(const std::string& agent, const std::string& file, const std::string& scope = "project") const {
    return Json{{"projectPath", project().string()}, {"scope", scope}, {"agent", agent}, {"file", file}};
  }

  // One command's reply (value or error) as compact text.
  std::string call(const std::string& command, const Json& args) {
    // With one call per run the id is always 1. A command without a result replies "null", and an
    // error comes back as a quoted string.
    auto run = test::run_with_home(app_data(), home(), {call_line(1, command, args)});
    return reply_text(run, 1);
  }
};

// The checks run in the order guarded, folder present, scope, agent, file. The first and last
// cases have several bad arguments at once and expect only the earliest complaint.
TEST_F(MemoryNotes, AddressesAreCheckedInOrderBeforeAnyFileIsTouched) {
  fs::create_directories(dir / "work/gone");
  test::write_guarded(app_data(), {project().string(), (dir / "work/gone").string()});
  // Removed after it was listed, so the path passes the guarded check and fails at the next one.
  fs::remove(dir / "work/gone");
  struct Case {
    const char* name;
    Json args;
    std::string error;
  };
  // Changes one member of an otherwise valid address, so no other check can be the one that
  // answers.
  auto with = [&](const char* key, const std::string& value) {
    Json a = address("builder", "note.md");
    a[key] = value;
    return a;
  };
  const std::string agent_text = "Not a valid agent name.";
  const std::string note_text = "A note is a .md file, not MEMORY.md, with a plain name.";
  const Case cases[] = {
      {"not guarded, and every other argument bad",
       Json{{"projectPath", (dir / "work").string()}, {"scope", "x"}, {"agent", "a/b"}, {"file", "MEMORY.md"}},
       "That folder isn’t one of your guarded projects."},
      {"guarded folder gone", with("projectPath", (dir / "work/gone").string()), "That folder no longer exists."},
      {"scope of another case", with("scope", "Project"), "scope must be project or local"},
      {"scope empty", with("scope", ""), "scope must be project or local"},
      {"agent with a slash", with("agent", "a/b"), agent_text},
      {"agent with a blank", with("agent", "a b"), agent_text},
      {"agent with two dots", with("agent", "a..b"), agent_text},
      {"agent dot", with("agent", "."), agent_text},
      {"agent empty", with("agent", ""), agent_text},
      {"agent not ASCII", with("agent", "bü"), agent_text},
      {"index as note", with("file", "MEMORY.md"), note_text},
      {"index-like stem", with("file", "MEMORY.old.md"), note_text},
      {"not Markdown", with("file", "note.txt"), note_text},
      {"upper-case extension", with("file", "note.MD"), note_text},
      {"path in the name", with("file", "../note.md"), note_text},
      {"bad scope before bad agent",
       Json{{"projectPath", project().string()}, {"scope", "shared"}, {"agent", "a b"}, {"file", "x"}},
       "scope must be project or local"},
  };
  for (const Case& c : cases) {
    for (const char* command : {"memory_read", "memory_delete"}) {
      EXPECT_EQ(call(command, c.args), dump_compact(quoted(c.error))) << command << ": " << c.name;
    }
    // The write gets a valid text, because a missing one would be reported before any of the
    // checks tested here.
    Json write = c.args;
    write["text"] = "# T\n";
    EXPECT_EQ(call("memory_write", write), dump_compact(quoted(c.error))) << c.name;
  }
  // None of the refused writes may have made a folder on its way to the error.
  EXPECT_FALSE(fs::exists(project() / ".claude"));
}

TEST_F(MemoryNotes, WriteReadsEveryArgumentFirst) {
  // Two things are wrong: the project is not guarded and the text is missing. The reply names the
  // text, so all arguments are read before the folder is looked at.
  Json args = address("builder", "note.md");
  args["projectPath"] = "/nowhere";
  EXPECT_EQ(call("memory_write", args),
            dump_compact(quoted("invalid args `text` for command `memory_write`: missing required key `text`")));
}

// Neither the scope folder nor the agent folder exists yet, and the write has to make both.
TEST_F(MemoryNotes, WritingANewNoteMakesTheFoldersAndAnIndexOfOneEntry) {
  Json args = address("builder", "auth-flow.md", "local");
  args["text"] = "---\nname: auth\n---\n# Auth flow\nBody\n";
  EXPECT_EQ(call("memory_write", args), "null");
  fs::path folder = project() / ".claude/agent-memory-local/builder";
  EXPECT_EQ(test::read_file(folder / "auth-flow.md"), "---\nname: auth\n---\n# Auth flow\nBody\n");
  // The heading wins over the name in the front matter, and without a hook the title stands on
  // both sides of the dash.
  EXPECT_EQ(test::read_file(folder / "MEMORY.md"), "- [Auth flow](auth-flow.md) — Auth flow\n");
  // Both files are written under a temporary name first; after a successful write no such name may
  // be left.
  EXPECT_FALSE(fs::exists(folder / "auth-flow.md.tmp"));
  EXPECT_FALSE(fs::exists(folder / "MEMORY.md.tmp"));

  EXPECT_EQ(call("memory_read", address("builder", "auth-flow.md", "local")),
            R"j({"text":"---\nname: auth\n---\n# Auth flow\nBody\n","indexed":true})j");
}

// A hook is trimmed and its lines are joined by single blanks, so "  first\\nsecond\\n " becomes
// "first second"; a blank or null hook gives way to the title. Blank lines at the end of the index
// go before the new entry is added. If the stem already occurs anywhere in the index, as "zq" does
// in "pre-zq-post.md", the index stays as it is, byte for byte.
TEST_F(MemoryNotes, TheIndexEntry) {
  struct Case {
    const char* name;
    std::string index;  // before; "<none>" for no file
    std::string text;
    Json hook;
    std::string expected;  // the index after
  };
  // The stem "zq" occurs in no other text here.
  const Case cases[] = {
      {"hook of several lines becomes one", "<none>", "# Title\n", "  first\nsecond\n ",
       "- [Title](zq.md) — first second\n"},
      {"blank hook gives the title", "<none>", "# Title\n", " \n\t", "- [Title](zq.md) — Title\n"},
      {"null hook gives the title", "<none>", "# Title\n", nullptr, "- [Title](zq.md) — Title\n"},
      {"title from name", "<none>", "name: named\n", "why", "- [named](zq.md) — why\n"},
      {"title from the stem", "<none>", "plain\n", nullptr, "- [zq](zq.md) — zq\n"},
      {"trailing blank lines go, one break before the entry", "# Index\n- [A](a.md) — a\n\n\n  \n", "# T\n", "h",
       "# Index\n- [A](a.md) — a\n- [T](zq.md) — h\n"},
      {"an index of blanks only", "\n \n", "# T\n", "h", "- [T](zq.md) — h\n"},
      {"stem already inside another name: unchanged", "- [X](pre-zq-post.md) — x", "# T\n", "h",
       "- [X](pre-zq-post.md) — x"},
  };
  for (const Case& c : cases) {
    // Each case starts without a folder, so an entry left by the case before can't count as
    // already present.
    fs::remove_all(builder());
    if (c.index != "<none>") test::write_file(builder() / "MEMORY.md", c.index);
    Json args = address("builder", "zq.md");
    args["text"] = c.text;
    args["hook"] = c.hook;
    EXPECT_EQ(call("memory_write", args), "null") << c.name;
    EXPECT_EQ(test::read_file(builder() / "MEMORY.md"), c.expected) << c.name;
    EXPECT_EQ(test::read_file(builder() / "zq.md"), c.text) << c.name;
  }
}

TEST_F(MemoryNotes, ReadFailuresAreTheSystemsText) {
  test::write_file(builder() / "bytes.md", "\xFF\xFE");
  test::write_file(builder() / "plain.md", "hi");
  // The index names none of the notes, which is why the two readable ones report "indexed":false.
  test::write_file(builder() / "MEMORY.md", "- nothing\n");
  // The name passes the check for note names, so the failure comes from reading.
  fs::create_directories(builder() / "folder.md");
  // No one ever writes to this pipe, so an ordinary open for reading would hang the test.
  ASSERT_EQ(::mkfifo((builder() / "pipe.md").c_str(), 0600), 0);
  test::write_file(dir / "outside.md", "secret");
  fs::create_symlink(dir / "outside.md", builder() / "out.md");
  // A link whose target stays inside the project is followed and gives the text of plain.md.
  fs::create_symlink("plain.md", builder() / "alias.md");
  struct Case {
    const char* file;
    std::string reply;
  };
  const Case cases[] = {
      {"missing.md", R"j("No such file or directory (os error 2)")j"},
      {"bytes.md", R"j("stream did not contain valid UTF-8")j"},
      {"folder.md", R"j("Is a directory (os error 21)")j"},
      {"pipe.md", R"j("Invalid argument (os error 22)")j"},  // opened without blocking, so never waited on
      {"out.md", R"j(".claude/agent-memory/builder/out.md is a link that leads outside the project")j"},
      {"alias.md", R"j({"text":"hi","indexed":false})j"},
      {"plain.md", R"j({"text":"hi","indexed":false})j"},
  };
  for (const Case& c : cases) EXPECT_EQ(call("memory_read", address("builder", c.file)), c.reply) << c.file;
}

TEST_F(MemoryNotes, AnAgentFolderLinkedOutOfTheProjectIsRefused) {
  fs::path outside = dir / "elsewhere";
  test::write_file(outside / "keep.md", "keep");
  fs::create_directories(project() / ".claude/agent-memory");
  // Here the agent folder is the link while its scope folder is real, so the error names the agent
  // folder.
  fs::create_symlink(outside, builder());
  fs::create_symlink(outside, project() / ".claude/agent-memory-local");
  const std::string denied = R"j(".claude/agent-memory/builder is a link that leads outside the project")j";
  Json write = address("builder", "new.md");
  write["text"] = "x";
  EXPECT_EQ(call("memory_write", write), denied);
  // The file does exist behind the link, so the refusal can't be mistaken for a missing note.
  EXPECT_EQ(call("memory_delete", address("builder", "keep.md")), denied);
  EXPECT_EQ(call("memory_read", address("builder", "keep.md")), denied);
  // The agent "any" doesn't exist in the linked folder. Making it before checking the scope folder
  // would leave a new folder outside the project.
  write["scope"] = "local";
  write["agent"] = "any";
  // The scope folder is the link here, so it is the one named.
  EXPECT_EQ(call("memory_write", write), R"j(".claude/agent-memory-local is a link that leads outside the project")j");
  // Nothing outside may have changed: the old note is intact, and no note, agent folder or index
  // was added.
  EXPECT_EQ(test::read_file(outside / "keep.md"), "keep");
  EXPECT_FALSE(fs::exists(outside / "new.md"));
  EXPECT_FALSE(fs::exists(outside / "any"));
  EXPECT_FALSE(fs::exists(outside / "MEMORY.md"));
}

// A reader that has the old note or index open goes on reading it whole: each new file is
// written as <name>.tmp beside it and renamed over it, never written into it.
TEST_F(MemoryNotes, ANoteAndItsIndexAreReplacedNotWrittenInto) {
  struct Case {
    const char* file;
    std::string old;
    std::string now;
  };
  // One write replaces both: the index does not name the stem "zq" yet.
  const Case cases[] = {
      {"zq.md", "# Old\n", "# New\n"},
      {"MEMORY.md", "# Index\n", "# Index\n- [New](zq.md) — New\n"},
  };
  for (const Case& c : cases) {
    test::write_file(builder() / c.file, c.old);
    // A second hard link keeps hold of the old file. Writing into the file would change the text
    // seen through both names, while a rename gives only the original name a new file.
    fs::create_hard_link(builder() / c.file, dir / (std::string(c.file) + ".held"));
  }
  Json args = address("builder", "zq.md");
  args["text"] = "# New\n";
  EXPECT_EQ(call("memory_write", args), "null");
  for (const Case& c : cases) {
    EXPECT_EQ(test::read_file(dir / (std::string(c.file) + ".held")), c.old) << c.file;
    EXPECT_EQ(test::read_file(builder() / c.file), c.now) << c.file;
  }

  // The new text goes to that temporary name, never to the file's own name first: with a folder
  // where the temporary file belongs, the write fails and the file keeps what it held. The note
  // "zr.md" is written over an old one that the index does not name yet, so the index is rewritten
  // too.
  test::write_file(builder() / "zr.md", "# Old zr\n");
  // Read after the write above, so it already holds the entry for zq.md. It still lacks "zr",
  // which makes the coming writes change the index as well.
  const std::string index = test::read_file(builder() / "MEMORY.md");
  // The first round blocks the temporary file of the note, the second that of the index. In the
  // second round the note itself is already replaced when the error comes, so only the index is
  // compared with its old text.
  const std::pair<const char*, std::string> kept[] = {{"zr.md", "# Old zr\n"}, {"MEMORY.md", index}};
  for (const auto& [file, old] : kept) {
    const fs::path temporary = builder() / (std::string(file) + ".tmp");
    fs::create_directories(temporary);
    Json again = address("builder", "zr.md");
    again["text"] = "# Zr\n";
    EXPECT_EQ(call("memory_write", again), "\"Is a directory (os error 21)\"") << file;
    EXPECT_EQ(test::read_file(builder() / file), old) << file;
    // The folder has to go before the next round, or the note would fail again and the index would
    // never be reached.
    fs::remove(temporary);
  }
}

TEST_F(MemoryNotes, AStaleTemporaryLinkIsReplacedNotFollowed) {
  test::write_file(dir / "target", "untouched");
  fs::create_directories(builder());
  // A leftover with the temporary name, here a link to a file outside the project. Opening it for
  // writing would put the note's text into the target.
  fs::create_symlink(dir / "target", builder() / "n.md.tmp");
  Json args = address("builder", "n.md");
  args["text"] = "# N\n";
  EXPECT_EQ(call("memory_write", args), "null");
  EXPECT_EQ(test::read_file(dir / "target"), "untouched");
  EXPECT_EQ(test::read_file(builder() / "n.md"), "# N\n");
}

// An entry line goes if it holds the stem anywhere, so deleting auth.md also takes the indented
// line for old-auth.md. Lines that are not entries stay even when they contain the word.
TEST_F(MemoryNotes, DeletingANoteRemovesItsEntryLines) {
  // Only the last case sets the file; the others delete auth.md.
  struct Case {
    const char* name;
    std::string index;     // "<none>" for no file
    std::string expected;  // "<none>": still no file
    std::string file = "auth.md";
  };
  const Case cases[] = {
      {"entries of longer names holding the stem go too; headings and text stay",
       "# auth notes\n- [Auth](auth.md) — a\n  - [Old auth](old-auth.md) — b\n- [Keep](keep.md) — k\nsee auth\n",
       "# auth notes\n- [Keep](keep.md) — k\nsee auth\n"},
      {"CR LF becomes LF and is rewritten even with nothing dropped", "# Index\r\n- [K](keep.md) — k\r\n",
       "# Index\n- [K](keep.md) — k\n"},
      {"every line dropped gives an empty index", "- [Auth](auth.md) — a\n", ""},
      {"kept blank lines stay", "\n\n- [Auth](auth.md)\n", "\n\n"},
      {"no index: none made", "<none>", "<none>"},
      // The stem of ".md" is empty, and an empty text lies inside every line.
      {"an empty stem drops only the entries naming the note", "- [A](auth.md) — a\n- [Dot](.md) — d\n- [B](b.md)\n",
       "- [A](auth.md) — a\n- [B](b.md)\n", ".md"},
  };
  for (const Case& c : cases) {
    fs::remove_all(builder());
    // The note must exist, because deleting a missing one fails before the index is looked at.
    test::write_file(builder() / c.file, "# Auth\n");
    if (c.index != "<none>") test::write_file(builder() / "MEMORY.md", c.index);
    EXPECT_EQ(call("memory_delete", address("builder", c.file)), "null") << c.name;
    EXPECT_FALSE(fs::exists(builder() / c.file)) << c.name;
    if (c.expected == "<none>")
      EXPECT_FALSE(fs::exists(builder() / "MEMORY.md")) << c.name;
    else
      EXPECT_EQ(test::read_file(builder() / "MEMORY.md"), c.expected) << c.name;
  }
}

// Reading such an index as empty and writing it back would lose every line it holds.
TEST_F(MemoryNotes, AnIndexThatCannotBeReadAsTextIsNeverRewritten) {
  const std::string bytes = "- [Old](old.md) \xFF\xFE kept\n";
  // Two ways in which an index can be present and still not give text: wrong bytes and a pipe.
  enum Index { NotUtf8, Pipe };
  struct Case {
    Index index;
    const char* command;
    std::string reply;
  };
  // A delete stops at an index it cannot read: the note goes, the index stays as it was.
  const Case cases[] = {
      {NotUtf8, "memory_write", R"j("stream did not contain valid UTF-8")j"},
      {Pipe, "memory_write", R"j("Invalid argument (os error 22)")j"},
      {NotUtf8, "memory_delete", "null"},
      {Pipe, "memory_delete", "null"},
  };
  for (const Case& c : cases) {
    fs::remove_all(builder());
    // Made explicitly because mkfifo does not create the folders above it.
    fs::create_directories(builder());
    const bool pipe = c.index == Pipe;
    const std::string name = std::string(c.command) + (pipe ? " over a pipe" : " over bytes that are not UTF-8");
    if (pipe)
      ASSERT_EQ(::mkfifo((builder() / "MEMORY.md").c_str(), 0600), 0);
    else
      test::write_file(builder() / "MEMORY.md", bytes);
    test::write_file(builder() / "new.md", "# Before\n");
    Json args = address("builder", "new.md");
    // Set for both commands; the delete is sent the text as well and still succeeds.
    args["text"] = "# New\n";
    EXPECT_EQ(call(c.command, args), c.reply) << name;
    // The type is asked for without opening the pipe, since reading it with no writer would block.
    // It also shows that no ordinary file was renamed over it.
    if (pipe)
      EXPECT_EQ(fs::symlink_status(builder() / "MEMORY.md").type(), fs::file_type::fifo) << name;
    else
      EXPECT_EQ(test::read_file(builder() / "MEMORY.md"), bytes) << name;
    // The note itself is written (or removed) before the index is read, and stays so.
    if (std::string_view(c.command) == "memory_write")
      EXPECT_EQ(test::read_file(builder() / "new.md"), "# New\n") << name;
    else
      EXPECT_FALSE(fs::exists(builder() / "new.md")) << name;
    // The temporary file of an index may not be left behind either, so the new index was not half
    // made when the command stopped.
    EXPECT_FALSE(fs::exists(builder() / "MEMORY.md.tmp")) << name;
  }
}

TEST_F(MemoryNotes, DeletingAMissingNoteFailsAndLeavesTheIndex) {
  // The index does name the note and ends in CR LF. Any rewrite would drop the entry or turn the
  // break into LF, so the unchanged bytes show that the failed delete never reached the index.
  test::write_file(builder() / "MEMORY.md", "- [Gone](gone.md) — g\r\n");
  EXPECT_EQ(call("memory_delete", address("builder", "gone.md")), R"j("No such file or directory (os error 2)")j");
  EXPECT_EQ(test::read_file(builder() / "MEMORY.md"), "- [Gone](gone.md) — g\r\n");
}

}  // namespace
}  // namespace vellomar
