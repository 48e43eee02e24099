// vellomar-pro-plugin session-start | pre-edit | mcp
#include <csignal>
#include <iostream>
#include <string>

#include "plugin/plugin.hpp"

int main(int argc, char** argv) {
  // A reader that goes away must not end us with a signal mid-answer.
  std::signal(SIGPIPE, SIG_IGN);
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "session-start") return vellomar::plugin::run_session_start_hook(std::cout);
  if (mode == "pre-edit") return vellomar::plugin::run_pre_edit_hook(std::cout);
  if (mode == "mcp") return vellomar::plugin::run_mcp_server(std::cout);
  std::cerr << "usage: vellomar-pro-plugin session-start | pre-edit | mcp\n";
  // Even when called wrongly from a hook, Claude Code carries on.
  return 0;
}
