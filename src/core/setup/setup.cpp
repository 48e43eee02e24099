/*
 * Carries the setup between its JSON file, its in-memory form and the commands. Saving runs from
 * the command's argument through to_json to an atomic write, and loading runs back through
 * read_value. Nothing is held in memory between calls, so each command works on what the disk
 * holds at that moment. The file's path is worked out anew each time through the app's shell.
 */
#include "core/setup/setup.hpp"

#include <unistd.h>
#include <cerrno>

#include "core/base/files.hpp"
#include "core/base/result.hpp"

namespace vellomar {

Complaint read_value(const Json& v, SetupState& out) {
  // Filled apart from out, so a failed read leaves the caller's state untouched.
  SetupState state;
  auto read = read_record(v, "struct SetupState",
                          {field("complete", state.complete), field("method", state.method),
                           field("account", state.account), field("guarded", state.guarded),
                           field("openAtLogin", state.open_at_login), field("completedAt", state.completed_at)},
                          ArrayForm::Allowed);
  if (!read) return read;
  out = std::move(state);
  return {};
}

Json to_json(const SetupState& state) {
  Json out = Json::object();
  out["complete"] = state.complete;
  out["method"] = or_null(state.method);
  out["account"] = or_null(state.account);
  out["guarded"] = state.guarded;
  out["openAtLogin"] = state.open_at_login;
  out["completedAt"] = or_null(state.completed_at);
  return out;
}

Result<fs::path> setup_file_path(App& app) {
  auto folder = app.shell.app_data_folder();
  VELLOMAR_TRY(folder);
  return *folder / "setup.json";
}

SetupState load_setup(App& app) {
  auto path = setup_file_path(app);
  // No path, no readable file and bad JSON all end in the default, where complete is false.
  if (!path) return {};
  auto text = read_text_file(*path);
  if (!text) return {};
  auto state = read_json_text<SetupState>(*text);
  return state ? *state : SetupState{};
}

Status store_setup(App& app, const SetupState& state) {
  auto path = setup_file_path(app);
  VELLOMAR_TRY(path);
  if (auto made = create_folders(path->parent_path()); !made) return made;
  fs::path temporary = *path;
  // Turns setup.json into setup.json.tmp, in the same folder as the target.
  temporary.replace_extension("json.tmp");
  return write_file_atomic({*path, temporary, std::nullopt}, dump_pretty(to_json(state)));
}

Status remove_setup(App& app) {
  auto path = setup_file_path(app);
  VELLOMAR_TRY(path);
  // A file already gone counts as removed, so a second reset succeeds.
  if (::unlink(path->c_str()) != 0 && errno != ENOENT) return tl::unexpected(os_error_text(errno));
  return {};
}

Status apply_open_at_login(App& app, bool on) { return app.shell.set_login_item(on); }

ReplyValue cmd_get_setup(App& app, const Args&) { return to_json(load_setup(app)); }

ReplyValue cmd_save_setup(App& app, const Args& args) {
  auto state = args.required<SetupState>("state");
  VELLOMAR_TRY(state);
  // Stored before the login item changes: if that switch fails, the command reports an error but
  // the new state is already on disk.
  VELLOMAR_TRY(store_setup(app, *state));
  if (state->complete) {
    VELLOMAR_TRY(apply_open_at_login(app, state->open_at_login));
  }
  return reply_null();
}

ReplyValue cmd_reset_setup(App& app, const Args&) {
  VELLOMAR_TRY(remove_setup(app));
  return reply_null();
}

}  // namespace vellomar
