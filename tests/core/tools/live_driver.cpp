/*
 * Runs the command driver as a child process with pipes on its standard input and output, so a
 * test can exchange JSON lines with it while it keeps running. The constructor starts it, send
 * writes a line, and next_line cuts complete lines out of m_buffer, which holds what was read too
 * far. call builds on both and matches replies by id, putting other lines in `seen`. finish closes
 * the input for good, so it comes after the last call. A small HTTP client for the driver's
 * service follows at the end.
 */
#include "live_driver.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>

extern char** environ;

namespace vellomar::test {

LiveDriver::LiveDriver(const fs::path& app_data, std::vector<std::string> extra_args,
                       const std::map<std::string, std::optional<std::string>>& env) {
  std::vector<std::string> argv_items = {VELLOMAR_DRIVER_PATH, "--app-data", app_data.string()};
  argv_items.insert(argv_items.end(), extra_args.begin(), extra_args.end());
  // Starts from the test program's own environment and then applies `env`: a value sets or
  // replaces a variable, and an empty optional removes it from what the child sees.
  std::map<std::string, std::string> merged;
  for (char** e = environ; *e; ++e) {
    std::string item(*e);
    auto eq = item.find('=');
    if (eq != std::string::npos) merged[item.substr(0, eq)] = item.substr(eq + 1);
  }
  for (const auto& [name, value] : env) {
    if (value)
      merged[name] = *value;
    else
      merged.erase(name);
  }
  std::vector<std::string> env_items;
  for (const auto& [name, value] : merged) env_items.push_back(name + "=" + value);
  // Takes the strings by reference because the pointers lead into them: argv_items and env_items
  // must stay alive and unchanged until the spawn. The null at the end marks where each list
  // stops.
  auto c_strings = [](std::vector<std::string>& items) {
    std::vector<char*> out;
    for (auto& s : items) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
  };
  auto argv = c_strings(argv_items);
  auto envp = c_strings(env_items);

  int in_pipe[2], out_pipe[2];
  // O_CLOEXEC keeps the original pipe ends out of the child, while the copies made by dup2 as 0
  // and 1 stay open. A child holding the write end of its own input would never see that input
  // end.
  if (::pipe2(in_pipe, O_CLOEXEC) != 0 || ::pipe2(out_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  int spawned = posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(in_pipe[0]);
  ::close(out_pipe[1]);
  // By now the parent has closed the child's ends. If it still held the write end of the output,
  // reading m_out would not reach the end after the driver exits.
  m_in = in_pipe[1];
  m_out = out_pipe[0];
  if (spawned != 0) throw std::runtime_error("could not start the driver");
}

// finish sets m_pid to -1, so a test that has already called it doesn't wait a second time here.
// m_out is closed last because finish still reads from it.
LiveDriver::~LiveDriver() {
  if (m_pid > 0) finish();
  if (m_out >= 0) ::close(m_out);
}

// Looks in the buffer before looking at the clock, so a line that has already arrived is given
// even when no time is left.
std::optional<Json> LiveDriver::next_line(std::chrono::milliseconds wait) {
  auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    auto newline = m_buffer.find('\n');
    if (newline != std::string::npos) {
      std::string line = m_buffer.substr(0, newline);
      m_buffer.erase(0, newline + 1);
      return Json::parse(line);
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd p{m_out, POLLIN, 0};
    // A timeout and an interrupted poll both go round again; the deadline check above decides
    // whether to stop.
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char chunk[4096];
    ssize_t n = ::read(m_out, chunk, sizeof chunk);
    if (n <= 0) return std::nullopt;
    m_buffer.append(chunk, static_cast<std::size_t>(n));
  }
}

void LiveDriver::send(const std::string& line) {
  std::string bytes = line + "\n";
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(m_in, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw std::runtime_error("driver input closed");
    done += static_cast<std::size_t>(n);
  }
}

// The wait of next_line applies to each line read, not to the whole call. Without a reply the
// caller gets one of the same shape with `ok` false, so it can read the keys as usual.
Json LiveDriver::call(int id, const std::string& command, const std::optional<Json>& args) {
  send(call_line(id, command, args));
  while (auto line = next_line()) {
    if (line->is_object() && line->contains("id") && (*line)["id"] == id) return *line;
    seen.push_back(*line);
  }
  return Json{{"id", id}, {"ok", false}, {"error", "<no reply>"}};
}

void LiveDriver::set_now(std::uint64_t secs) {
  // This line carries no id, so there is no reply to match it by. The sync ids start at 1000000 to
  // stay clear of the small ids that tests use.
  send(dump_compact(Json{{"now", secs}}));
  // The driver reads its input on its own time: a reply to a later line shows the clock is set
  // before the test goes on to talk to the service.
  call(m_sync_id++, "get_setup");
}

// Closing the input tells the driver to end. Its remaining output is read before the wait, since a
// driver blocked on a full pipe could not exit. A driver ended by a signal gives -1.
int LiveDriver::finish() {
  if (m_in >= 0) {
    ::close(m_in);
    m_in = -1;
  }
  while (auto line = next_line(std::chrono::seconds(20))) seen.push_back(*line);
  int status = 0;
  if (m_pid > 0) ::waitpid(m_pid, &status, 0);
  m_pid = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Each request names its own Content-Length, 0 for an empty body, so callers leave that header out
// of `headers`.
std::optional<HttpReply> http_request(std::uint16_t port, const std::string& method, const std::string& path,
                                      const std::vector<std::pair<std::string, std::string>>& headers,
                                      const std::string& body) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  timeval timeout{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return std::nullopt;
  }
  std::string request = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
  for (const auto& [name, value] : headers) request += name + ": " + value + "\r\n";
  request += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  for (std::size_t done = 0; done < request.size();) {
    ssize_t n = ::send(fd, request.data() + done, request.size() - done, MSG_NOSIGNAL);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  std::string in;
  char chunk[65536];
  for (;;) {
    ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) break;
    in.append(chunk, static_cast<std::size_t>(n));
    // Stop once the whole body named by Content-Length is here.
    auto end = in.find("\r\n\r\n");
    if (end == std::string::npos) continue;
    auto at = in.find("Content-Length: ");
    // A match behind the blank line belongs to the body and doesn't count, so the lower-case
    // spelling is tried next.
    if (at == std::string::npos || at > end) at = in.find("content-length: ");
    if (at != std::string::npos && at < end) {
      std::size_t length = std::stoul(in.substr(at + 16));
      if (in.size() >= end + 4 + length) break;
    }
  }
  ::close(fd);
  if (in.size() < 12 || !in.starts_with("HTTP/1.1 ")) return std::nullopt;
  HttpReply reply;
  reply.status = std::stoi(in.substr(9, 3));
  auto end = in.find("\r\n\r\n");
  // Without a blank line in the answer the status is still given and the body stays empty.
  if (end != std::string::npos) reply.body = in.substr(end + 4);
  return reply;
}

}  // namespace vellomar::test
