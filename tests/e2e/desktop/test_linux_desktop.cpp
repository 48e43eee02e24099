/*
 * Checks how the Linux desktop helpers turn environment variables and small files into folders, a
 * login item and a terminal, and how a second copy of the program hands over to the first. The
 * folder tests pass the environment in as a function, so the process's own variables play no part.
 * Whatever touches the disk works under a temporary folder that the test makes for itself. The
 * instance tests use real sockets and file modes, and one needs a second thread to play the
 * running copy.
 */
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <thread>

#include "shell/gtk/linux_desktop.hpp"
#include "shell/gtk/single_instance.hpp"
#include "support/support.hpp"

namespace vellomar::shell {
namespace {

namespace fs = std::filesystem;
namespace ld = linux_desktop;

// The lookup holds its own copy of the map, so it can outlive the temporary it was built from. A
// variable set to an empty string reads as unset.
ld::Env env_of(std::map<std::string, std::string> values) {
  return [values](const char* name) -> std::optional<std::string> {
    auto it = values.find(name);
    if (it == values.end() || it->second.empty()) return std::nullopt;
    return it->second;
  };
}

TEST(LinuxFolders, AppDataFollowsXdgDataHomeWhenAbsolute) {
  const std::string id = "dev.vellomar.pro";
  EXPECT_EQ(*ld::app_data_folder(env_of({{"HOME", "/h"}, {"XDG_DATA_HOME", "/x/data"}}), id),
            "/x/data/dev.vellomar.pro");
  EXPECT_EQ(*ld::app_data_folder(env_of({{"HOME", "/h"}}), id), "/h/.local/share/dev.vellomar.pro");
  // A relative XDG_DATA_HOME is passed over as if unset, and the answer falls back to HOME. With
  // neither variable there is no folder at all.
  EXPECT_EQ(*ld::app_data_folder(env_of({{"HOME", "/h"}, {"XDG_DATA_HOME", "rel/data"}}), id),
            "/h/.local/share/dev.vellomar.pro");
  EXPECT_FALSE(ld::app_data_folder(env_of({}), id));
}

TEST(LinuxFolders, DownloadsComeFromUserDirsElseTheHomesDownloads) {
  test::TempDir dir;
  fs::path home = dir / "home";
  fs::create_directories(home / ".config");
  auto env = env_of({{"HOME", home.string()}});
  // Nothing creates Downloads here: the answer is a path and does not depend on the folder being
  // there.
  EXPECT_EQ(*ld::download_folder(env), home / "Downloads");

  test::write_file(home / ".config" / "user-dirs.dirs",
                   "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
                   "XDG_DOWNLOAD_DIR=\"$HOME/Téléchargements\"\n");
  EXPECT_EQ(*ld::download_folder(env), home / "Téléchargements");

  fs::create_directories(dir / "cfg");
  test::write_file(dir / "cfg" / "user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"/srv/dl\"\n");
  // The file under HOME's .config still names Téléchargements, so this also shows that
  // XDG_CONFIG_HOME replaces that folder rather than adding to it.
  EXPECT_EQ(*ld::download_folder(env_of({{"HOME", home.string()}, {"XDG_CONFIG_HOME", (dir / "cfg").string()}})),
            "/srv/dl");
}

TEST(LinuxFolders, UserDirsLinesThatDoNotNameAFolderAreSkipped) {
  // An expected nullopt means the line is skipped: commented out, unquoted, relative, or a longer
  // key that merely starts with the wanted one. In the accepted lines $HOME becomes /h and an
  // escaped quote becomes a plain one.
  struct Case {
    const char* text;
    std::optional<fs::path> expected;
  };
  const Case cases[] = {
      {"XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"", fs::path("/h/Downloads")},
      {"  XDG_DOWNLOAD_DIR=\"$HOME/My \\\"DL\\\"\"  ", fs::path("/h/My \"DL\"")},
      {"#XDG_DOWNLOAD_DIR=\"/x\"", std::nullopt},
      {"XDG_DOWNLOAD_DIR=$HOME/Downloads", std::nullopt},
      {"XDG_DOWNLOAD_DIR=\"relative/dl\"", std::nullopt},
      {"XDG_DOWNLOAD_DIRS=\"/x\"", std::nullopt},
      {"XDG_DOWNLOAD_DIR=\"$HOME\"", fs::path("/h")},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(ld::parse_user_dir(c.text, "XDG_DOWNLOAD_DIR", "/h"), c.expected) << c.text;
}

TEST(LinuxFolders, ResourcesBesideTheInstalledBinaryElseTheBuildTree) {
  test::TempDir dir;
  fs::create_directories(dir / "prefix" / "bin");
  fs::create_directories(dir / "tree" / "resources");
  // The prefix has a bin but no share yet, so the build tree answers. Once
  // prefix/share/vellomar-pro exists, it wins although the build tree is still there.
  EXPECT_EQ(*ld::resource_folder(dir / "prefix" / "bin" / "vellomar-pro", dir / "tree" / "resources"),
            dir / "tree" / "resources");
  fs::create_directories(dir / "prefix" / "share" / "vellomar-pro");
  EXPECT_EQ(*ld::resource_folder(dir / "prefix" / "bin" / "vellomar-pro", dir / "tree" / "resources"),
            dir / "prefix" / "share" / "vellomar-pro");
  EXPECT_FALSE(ld::resource_folder(dir / "none" / "bin" / "vellomar-pro", dir / "none"));
}

TEST(LoginItem, AnAutostartEntryInTheConfigFolder) {
  test::TempDir dir;
  auto env = env_of({{"HOME", (dir / "home").string()}});
  auto entry = ld::autostart_entry(env, "dev.vellomar.pro");
  ASSERT_TRUE(entry);
  EXPECT_EQ(*entry, dir / "home" / ".config" / "autostart" / "dev.vellomar.pro.desktop");
  EXPECT_EQ(*ld::autostart_entry(env_of({{"HOME", "/h"}, {"XDG_CONFIG_HOME", "/c"}}), "dev.vellomar.pro"),
            "/c/autostart/dev.vellomar.pro.desktop");

  // A missing entry is a plain "off", not an error.
  EXPECT_FALSE(*ld::login_item_enabled(*entry));
  // Neither home nor .config/autostart exists yet, so switching on has to create the folders too.
  // The space in the program's path is why Exec must be quoted.
  ASSERT_TRUE(ld::set_login_item(*entry, true, "Vellomar Pro", "/opt/Vellomar Pro/bin/vellomar-pro"));
  EXPECT_TRUE(*ld::login_item_enabled(*entry));
  std::string text = test::read_file(*entry);
  EXPECT_NE(text.find("[Desktop Entry]\nType=Application\nName=Vellomar Pro\n"), std::string::npos);
  EXPECT_NE(text.find("\nExec=\"/opt/Vellomar Pro/bin/vellomar-pro\"\n"), std::string::npos);
  ASSERT_TRUE(ld::set_login_item(*entry, false, "Vellomar Pro", "/x"));
  EXPECT_FALSE(fs::exists(*entry));
  EXPECT_TRUE(ld::set_login_item(*entry, false, "Vellomar Pro", "/x"));  // already off
}

TEST(LoginItem, AnEntryTheDesktopSwitchedOffCountsAsOff) {
  test::TempDir dir;
  fs::path entry = dir / "dev.vellomar.pro.desktop";
  // Either key alone turns the item off while its file stays in place, so the file's presence is
  // not enough to call it on.
  for (const char* off : {"Hidden=true", "X-GNOME-Autostart-enabled=false"}) {
    test::write_file(entry, std::string("[Desktop Entry]\nType=Application\nExec=/x\n") + off + "\n");
    EXPECT_FALSE(*ld::login_item_enabled(entry)) << off;
  }
  test::write_file(entry, "[Desktop Entry]\nType=Application\nExec=/x\nHidden=false\n");
  EXPECT_TRUE(*ld::login_item_enabled(entry));
}

TEST(LoginItem, ExecQuotingKeepsReservedCharactersLiteral) {
  // Exec is escaped in two layers, so a$b is written with two backslashes before the dollar. A
  // percent sign would start a field code, so e%f becomes e%%f.
  std::string text = ld::autostart_text("Vellomar Pro", "/o/a$b`c\\d\"e%f/vellomar-pro");
  EXPECT_NE(text.find("Exec=\"/o/a\\\\$b\\\\`c\\\\\\d\\\\\"e%%f/vellomar-pro\"\n"), std::string::npos) << text;
}

TEST(LoginItem, AFolderInThePlaceOfTheEntryIsAnError) {
  test::TempDir dir;
  fs::path entry = dir / "autostart" / "dev.vellomar.pro.desktop";
  // The inner folder keeps the entry from being empty; an empty folder could be deleted like a
  // file, and the error would not show.
  fs::create_directories(entry / "inside");
  EXPECT_FALSE(ld::set_login_item(entry, false, "Vellomar Pro", "/x"));
}

TEST(Terminal, XTerminalEmulatorOnThePathElseTerminal) {
  test::TempDir dir;
  fs::create_directories(dir / "bin");
  EXPECT_EQ(ld::terminal_program(env_of({{"PATH", (dir / "bin").string()}})), std::nullopt);
  // TERMINAL comes back whole, argument included, and need not be found on the PATH.
  EXPECT_EQ(ld::terminal_program(env_of({{"PATH", (dir / "bin").string()}, {"TERMINAL", "kitty --single"}})),
            fs::path("kitty --single"));
  test::write_script(dir / "bin" / "x-terminal-emulator", "exit 0\n");
  // The search goes on past a PATH folder that does not exist, and a match there beats TERMINAL.
  EXPECT_EQ(ld::terminal_program(env_of({{"PATH", "/nowhere:" + (dir / "bin").string()}, {"TERMINAL", "kitty"}})),
            dir / "bin" / "x-terminal-emulator");
}

TEST(InstanceFolder, TheRuntimeFolderElseTheAppDataFolder) {
  EXPECT_EQ(*ld::instance_folder(env_of({{"HOME", "/h"}, {"XDG_RUNTIME_DIR", "/run/user/5"}}), "dev.vellomar.pro"),
            "/run/user/5/dev.vellomar.pro");
  // The fallback adds an instance subfolder, which keeps the socket apart from the app's data.
  EXPECT_EQ(*ld::instance_folder(env_of({{"HOME", "/h"}}), "dev.vellomar.pro"),
            "/h/.local/share/dev.vellomar.pro/instance");
}

TEST(InstanceGuard, TheFirstCopyListensAndASecondOneHandsOver) {
  test::TempDir dir;
  fs::path folder = dir / "run" / "dev.vellomar.pro";
  InstanceGuard::Role role{};
  auto first = InstanceGuard::acquire(folder, role);
  ASSERT_TRUE(first) << first.error();
  ASSERT_EQ(role, InstanceGuard::Role::Primary);
  struct stat st {};
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(::stat((*first)->socket_path().c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));

  int shown = 0;
  // The second acquire below runs on the test's own thread, so the first copy must answer from
  // another. The poll gives up after 5 seconds, so the join returns even if nobody connects.
  std::thread answer([&] {
    pollfd p{(*first)->listen_fd(), POLLIN, 0};
    if (::poll(&p, 1, 5000) > 0) (*first)->accept_one([&] { ++shown; });
  });
  InstanceGuard::Role second_role{};
  auto second = InstanceGuard::acquire(folder, second_role);
  // Joined before any assertion: a failing ASSERT returns from the test, and destroying a thread
  // that is still joinable ends the process. It also makes reading shown free of a race.
  answer.join();
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(second_role, InstanceGuard::Role::HandedOver);
  EXPECT_EQ(shown, 1);

  // Once the first copy is gone, the next one takes over, a stale socket notwithstanding.
  first->reset();
  // A plain file now sits at the socket's path, and acquire must get past it to become Primary.
  test::write_file(folder / "instance.sock", "stale");
  auto third = InstanceGuard::acquire(folder, role);
  ASSERT_TRUE(third) << third.error();
  EXPECT_EQ(role, InstanceGuard::Role::Primary);
}

TEST(InstanceGuard, AFolderOpenToOthersIsClosedAndALinkIsRefused) {
  test::TempDir dir;
  fs::create_directories(dir / "open");
  ::chmod((dir / "open").c_str(), 0777);
  // The folder was opened to 0777 by an explicit chmod, since the umask may trim the mode at
  // creation. An existing folder is narrowed to 0700, not refused.
  ASSERT_TRUE(ensure_private_folder(dir / "open"));
  struct stat st {};
  ASSERT_EQ(::stat((dir / "open").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  fs::create_directories(dir / "elsewhere");
  // The link leads to a real folder of the same user, so the refusal is about the link itself.
  fs::create_symlink(dir / "elsewhere", dir / "link");
  EXPECT_FALSE(ensure_private_folder(dir / "link"));
  test::write_file(dir / "file", "x");
  EXPECT_FALSE(ensure_private_folder(dir / "file"));
}

}  // namespace
}  // namespace vellomar::shell
