#pragma once
// Self-update from a signed release manifest: update_check asks whether a newer release exists,
// update_install downloads it, checks its minisign signature against the build's key, puts it in
// place of the installed application folder and restarts the program. Nothing is installed
// before the signature over the exact downloaded bytes has been checked. Network and file work
// runs on the run time's blocking pool.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "core/base/result.hpp"
#include "core/commands/commands.hpp"

namespace vellomar {

namespace update {
// The application folder that update_install replaces: the folder that holds the running
// bin/vellomar-pro, accepted only when it holds release.json naming this program (so it was
// installed from a release archive). The failure says why this copy has none. Reads files.
Result<std::filesystem::path> installed_app_folder();
}  // namespace update

boost::asio::awaitable<ReplyValue> cmd_update_check(App& app, Args args);
boost::asio::awaitable<ReplyValue> cmd_update_install(App& app, Args args);

namespace testing_seams {
// The application folder to replace (none: the one that holds the running program).
void set_update_app_folder(std::optional<std::filesystem::path> folder);
// What a restart does (none: end the program through the shell's exit, with its exit steps,
// and run the new program in this process's place once it has ended).
using UpdateRestart = std::function<void(App&, const std::filesystem::path& program)>;
void set_update_restart(std::optional<UpdateRestart> restart);
}  // namespace testing_seams

}  // namespace vellomar
