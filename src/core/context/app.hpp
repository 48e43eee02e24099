#pragma once
// The application handle every command and helper receives: the shell, the run time and the
// settings of the build (which the command driver may override for tests).
#include <string>

#include "core/runtime/runtime.hpp"
#include "shell/shell.hpp"

namespace vellomar {

struct Settings {
  std::string version;
  std::string marketplace_source;
  std::string account_base;
  std::string manifest_url;
  std::string updater_key;

  // The settings compiled into this build.
  static Settings built_in();
};

struct App {
  shell::Shell& shell;
  Runtime& runtime;
  Settings settings = Settings::built_in();
};

}  // namespace vellomar
