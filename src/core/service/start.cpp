#include <unistd.h>
#include <boost/asio/ip/tcp.hpp>

#include "core/base/clock.hpp"
#include "core/base/result.hpp"
#include "core/service/internal.hpp"
#include "core/windows/windows.hpp"

namespace vellomar {

namespace {

using boost::asio::ip::tcp;
using namespace service_detail;

std::atomic<std::uint16_t> g_first_port{kServicePort};
std::atomic<bool> g_launch_held{false};
std::atomic<bool> g_launched{false};

// The system's text of an error from the socket layer, like os_error_text.
std::string socket_error_text(const boost::system::error_code& ec) {
  if (ec.category() == boost::system::system_category()) return os_error_text(ec.value());
  return ec.message();
}

tl::expected<void, boost::system::error_code> listen_on(tcp::acceptor& listener, std::uint16_t port) {
  boost::system::error_code ec;
  tcp::endpoint at(boost::asio::ip::address_v4::loopback(), port);
  if (listener.is_open()) listener.close(ec);
  listener.open(at.protocol(), ec);
  // As usual for a listener: a port whose old connections linger in TIME_WAIT can be taken again
  // (a port another program listens on still cannot).
  if (!ec) listener.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) listener.bind(at, ec);
  if (!ec) listener.listen(boost::asio::socket_base::max_listen_connections, ec);
  if (ec) return tl::unexpected(ec);
  return {};
}

// The discovery file, written so that no reader ever sees half of it. Its temporary name is
// made afresh (a stale file or a link of that name removed first, then created exclusively,
// 0600 on the descriptor), so a daemon.tmp left with wider rights never exposes the token.
Status write_daemon_file(const fs::path& path, const std::string& content) {
  auto fail = [&](const std::string& why) { return tl::unexpected("couldn’t write " + path.string() + ": " + why); };
  if (auto made = create_folders(path.parent_path()); !made) return fail(made.error());
  fs::path temporary = path;
  temporary.replace_extension("tmp");
  if (auto written = write_file_atomic({path, temporary, mode_t{0600}}, content); !written) {
    return fail(written.error());
  }
  return {};
}

// The start, up to the point where the service counts as running; the error is the start-error
// cell's text.
Result<std::shared_ptr<ServiceState>> start(App& app, tcp::acceptor& listener) {
  if (!listen_on(listener, g_first_port.load())) {
    if (auto second = listen_on(listener, 0); !second) return tl::unexpected(socket_error_text(second.error()));
  }
  boost::system::error_code ec;
  tcp::endpoint bound = listener.local_endpoint(ec);
  if (ec) return tl::unexpected(socket_error_text(ec));

  auto state = std::make_shared<ServiceState>(app, make_token(), now_unix_secs(), bound.port());
  auto path = daemon_file_path();
  if (!path) return tl::unexpected(std::string("no home folder"));
  auto content = daemon_file_content(*state, static_cast<std::uint32_t>(::getpid()));
  VELLOMAR_TRY(write_daemon_file(*path, content));
  return state;
}

}  // namespace

asio::awaitable<void> start_service(App& app) {
  tcp::acceptor listener(app.runtime.io());
  std::shared_ptr<ServiceState> state;
  try {
    // The discovery file is file work, so the whole start runs on the blocking pool.
    auto work = [&app, &listener] { return start(app, listener); };
    auto started = co_await run_blocking(app.runtime, work);
    if (!started) {
      set_start_error(started.error());
      co_return;
    }
    state = std::move(*started);
  } catch (const std::exception& e) {
    set_start_error(e.what());
    co_return;
  }
  set_running(state);
  co_await serve(listener, std::move(state));
}

void launch_service(App& app) {
  if (g_launch_held.load()) return;
  if (g_launched.exchange(true)) return;
  add_exit_step([](App&) { remove_daemon_file(); });
  app.runtime.spawn(start_service(app));
}

namespace testing_seams {
void set_service_first_port(std::uint16_t port) { g_first_port.store(port); }
void hold_service_launch(bool held) { g_launch_held.store(held); }
}  // namespace testing_seams

}  // namespace vellomar
