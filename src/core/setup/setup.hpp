#pragma once
// The user's setup (SetupState) in setup.json in the app data folder: the one loader every area
// uses (load_setup, no cache), the writer and remover behind save_setup and reset_setup, the
// login-item switch, and the three setup commands.
#include <optional>
#include <string>
#include <vector>

#include "core/base/files.hpp"
#include "core/commands/commands.hpp"

namespace vellomar {

struct SetupState {
  bool complete = false;
  std::optional<std::string> method;
  std::optional<std::string> account;
  std::vector<std::string> guarded;
  bool open_at_login = false;
  std::optional<std::string> completed_at;

  bool operator==(const SetupState&) const = default;
};

// Reads an object with any of the six keys, or an array of up to six values in field order.
Complaint read_value(const Json& v, SetupState& out);
// The six keys in declared order.
Json to_json(const SetupState& state);

Result<fs::path> setup_file_path(App& app);
// Never fails: every problem gives the default state.
SetupState load_setup(App& app);
Status store_setup(App& app, const SetupState& state);
Status remove_setup(App& app);
Status apply_open_at_login(App& app, bool on);

ReplyValue cmd_get_setup(App& app, const Args& args);
ReplyValue cmd_save_setup(App& app, const Args& args);
ReplyValue cmd_reset_setup(App& app, const Args& args);

}  // namespace vellomar
