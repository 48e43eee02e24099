#pragma once
// An App on the fake shell over a temporary folder, and a runner for task commands.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <future>
#include <string>

#include "core/commands/commands.hpp"
#include "core/context/app.hpp"
#include "shell/fake/fake_shell.hpp"
#include "support/support.hpp"

namespace vellomar::test {

// Runs a task command the way the dispatcher does, on the App's run time, while the test plays
// the main thread: a command that asks the main thread for something (the login item, an event)
// gets its answer instead of waiting for ever.
inline ReplyValue run_task(App& app, shell::FakeShell& fake, TaskCommand command, const std::string& name, Json args) {
  Args parsed(name, std::move(args));
  auto done = boost::asio::co_spawn(app.runtime.io(), command(app, std::move(parsed)), boost::asio::use_future);
  while (done.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
    fake.run_one(std::chrono::milliseconds(5));
  }
  fake.run_pending();
  return done.get();
}

// The App's app data folder is dir / "app-data"; it has no resources or downloads folder.
struct FakeApp {
  TempDir dir;
  shell::FakeShell fake{{dir / "app-data", {}, {}}};
  Runtime runtime;
  App app{fake, runtime};
};

}  // namespace vellomar::test
