/*
 * Binds each command name the page can call to the function that answers it. The dispatcher looks
 * a name up here and runs what the row holds, so adding a command means adding a row. The second
 * column is for functions that reply at once on the main thread, the third for coroutines that may
 * take long, such as activity_list, which reads transcripts on the blocking pool.
 */
#include "core/account/account.hpp"
#include "core/claude/claude.hpp"
#include "core/dashboard/dashboard.hpp"
#include "core/dispatch/dispatch.hpp"
#include "core/feed/feed.hpp"
#include "core/maps/maps.hpp"
#include "core/memory/memory.hpp"
#include "core/projects/projects.hpp"
#include "core/removal/removal.hpp"
#include "core/service/service.hpp"
#include "core/sessions/session_detail.hpp"
#include "core/sessions/sessions.hpp"
#include "core/setup/setup.hpp"
#include "core/update/update.hpp"
#include "core/vellomar/vellomar.hpp"
#include "core/windows/windows.hpp"

namespace vellomar {

// Each row fills exactly one of its two function columns. The dispatcher tests the quick one first
// and otherwise calls the task unchecked, so a row with neither would call a null pointer, and in
// a row with both the task would never run. Names must differ, since the lookup stops at the first
// match.
std::span<const CommandDef> command_table() {
  // Static because the returned span and the row pointers held by running tasks refer to it after
  // this function returns.
  static const CommandDef table[] = {
      {"get_setup", &cmd_get_setup, nullptr},
      {"save_setup", &cmd_save_setup, nullptr},
      {"reset_setup", &cmd_reset_setup, nullptr},
      {"open_in_main", &cmd_open_in_main, nullptr},
      {"quit_app", &cmd_quit_app, nullptr},
      {"startup_checks", nullptr, &cmd_startup_checks},
      {"pro_plugin_status", nullptr, &cmd_pro_plugin_status},
      {"install_plugin", nullptr, &cmd_install_plugin},
      {"discover_projects", nullptr, &cmd_discover_projects},
      {"pick_folder", nullptr, &cmd_pick_folder},
      {"project_open", &cmd_project_open, nullptr},
      {"project_info", nullptr, &cmd_project_info},
      {"sessions_list", nullptr, &cmd_sessions_list},
      {"session_detail", nullptr, &cmd_session_detail},
      {"activity_list", nullptr, &cmd_activity_list},
      {"activity_record", &cmd_activity_record, nullptr},
      {"vellomar_init", nullptr, &cmd_vellomar_init},
      {"vellomar_run", nullptr, &cmd_vellomar_run},
      {"dashboard", nullptr, &cmd_dashboard},
      {"maps_list", nullptr, &cmd_maps_list},
      {"map_read", &cmd_map_read, nullptr},
      {"memory_list", nullptr, &cmd_memory_list},
      {"memory_read", &cmd_memory_read, nullptr},
      {"memory_write", &cmd_memory_write, nullptr},
      {"memory_delete", &cmd_memory_delete, nullptr},
      {"service_status", &cmd_service_status, nullptr},
      {"service_pause", &cmd_service_pause, nullptr},
      {"playbooks_list", &cmd_playbooks_list, nullptr},
      {"playbook_text", &cmd_playbook_text, nullptr},
      {"uninstall_plan", nullptr, &cmd_uninstall_plan},
      {"uninstall_run", nullptr, &cmd_uninstall_run},
      {"update_check", nullptr, &cmd_update_check},
      {"update_install", nullptr, &cmd_update_install},
      {"auth_start", nullptr, &cmd_auth_start},
      {"auth_verify", nullptr, &cmd_auth_verify},
      {"account_get", nullptr, &cmd_account_get},
      {"account_set_name", nullptr, &cmd_account_set_name},
      {"sign_out", nullptr, &cmd_sign_out},
      {"account_delete", nullptr, &cmd_account_delete},
      {"account_export", nullptr, &cmd_account_export},
  };
  return table;
}

}  // namespace vellomar
