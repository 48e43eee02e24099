/*
 * Decides by a file lock which copy of the program stays, and carries one short request to it from
 * a later copy over a socket. acquire() readies the folder, then tries the lock without waiting:
 * the winner clears the old socket name, binds and listens, while a loser goes to hand_over(),
 * which retries until the winner listens. The lock must be held before the socket's name is
 * touched, since it alone tells which copy may remove or bind that name. Afterwards accept_one()
 * serves one connection per call, and both ends check the peer's user id before a line passes.
 */
#include "shell/gtk/single_instance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "core/base/descriptor.hpp"
#include "core/base/files.hpp"
#include "core/base/result.hpp"

namespace vellomar::shell {

namespace {

constexpr const char* kShowRequest = "show\n";
constexpr const char* kShowAnswer = "ok\n";
// How long a peer has to send its request, and how long a second copy waits for the answer.
constexpr int kPeerTimeoutMs = 500;
// Longer than the peer's time-out, because the answer comes only after the running copy's
// `on_show` has returned.
constexpr int kAnswerTimeoutMs = 3000;
// How long a second copy keeps trying while the first one is still binding its socket.
constexpr auto kConnectPatience = std::chrono::seconds(3);

std::string errno_text() { return os_error_text(errno); }

// The size test keeps room for the closing null byte: with Linux's 108-byte sun_path, 107
// characters fit and 108 are refused rather than cut short.
Result<sockaddr_un> socket_address(const fs::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string& text = path.native();
  if (text.size() >= sizeof addr.sun_path) return tl::unexpected("the socket path is too long: " + text);
  std::memcpy(addr.sun_path, text.c_str(), text.size() + 1);
  return addr;
}

// Compares the user id the kernel recorded for the other end, which the peer can't choose in its
// message. A failed query counts as another user.
bool same_user(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
  return cred.uid == ::geteuid();
}

// Reads up to `limit` bytes until a line ends, within the time-out.
std::string read_line(int fd, int timeout_ms, std::size_t limit) {
  std::string out;
  // One deadline covers the whole line, so a peer that sends single bytes can't stretch the wait.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (out.size() < limit && out.find('\n') == std::string::npos) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // This also keeps a negative time from poll, which would wait without end.
    if (left.count() <= 0) break;
    pollfd p{fd, POLLIN, 0};
    int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    char buf[64];
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  // The text may be empty or partial after a time-out, an error or a closed connection; callers
  // compare it whole, newline included.
  return out;
}

// MSG_NOSIGNAL turns a closed peer into an error instead of a SIGPIPE that would end the program.
// Failure isn't reported: hand_over() notices it as a missing answer.
void send_all(int fd, const char* text) {
  std::size_t len = std::strlen(text), sent = 0;
  while (sent < len) {
    ssize_t n = ::send(fd, text + sent, len - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    sent += static_cast<std::size_t>(n);
  }
}

// A second copy: asks the running one to show itself.
Status hand_over(const fs::path& socket) {
  auto addr = socket_address(socket);
  VELLOMAR_TRY(addr);
  auto give_up = std::chrono::steady_clock::now() + kConnectPatience;
  std::string last_error;
  while (true) {
    // Each attempt gets a new socket, since one whose connect failed can't be relied on for
    // another.
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd.valid()) return tl::unexpected(errno_text());
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) == 0) {
      if (!same_user(fd.get())) return tl::unexpected(std::string("the running copy's socket belongs to another user"));
      send_all(fd.get(), kShowRequest);
      std::string answer = read_line(fd.get(), kAnswerTimeoutMs, 16);
      fd.reset();
      if (answer != kShowAnswer) return tl::unexpected(std::string("the running copy did not answer"));
      return {};
    }
    // Taken before the reset, as closing the descriptor may change errno.
    last_error = errno_text();
    fd.reset();
    if (std::chrono::steady_clock::now() >= give_up) {
      return tl::unexpected("couldn’t reach the running copy: " + last_error);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace

Status ensure_private_folder(const fs::path& folder) {
  if (auto made = create_folders(folder.parent_path()); !made) return made;
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return tl::unexpected(errno_text());
  // The checks and the mode change go through this descriptor, so they concern the same folder
  // even if the path is replaced meanwhile.
  UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) return tl::unexpected(folder.string() + ": " + errno_text());
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return tl::unexpected(errno_text());
  if (st.st_uid != ::geteuid()) return tl::unexpected(folder.string() + " belongs to another user");
  // A mode of 0755 leaves 055 under the mask and is cut to 0700; 0700 leaves 0 and is not touched.
  if ((st.st_mode & 077) != 0 && ::fchmod(fd.get(), 0700) != 0) {
    return tl::unexpected(folder.string() + ": " + errno_text());
  }
  return {};
}

// `role` is written only on success, and HandedOver comes with a null guard, so callers must look
// at the role before using the pointer.
Result<std::unique_ptr<InstanceGuard>> InstanceGuard::acquire(const fs::path& folder, Role& role) {
  VELLOMAR_TRY(ensure_private_folder(folder));
  fs::path lock_path = folder / "instance.lock";
  fs::path socket = folder / "instance.sock";
  auto addr = socket_address(socket);
  VELLOMAR_TRY(addr);

  // The lock lasts as long as the open file, so a crash frees it and a leftover lock file blocks
  // nobody. O_CLOEXEC keeps started programs from inheriting it and holding it on.
  UniqueFd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!lock.valid()) return tl::unexpected(lock_path.string() + ": " + errno_text());
  if (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
    int err = errno;
    lock.reset();
    if (err != EWOULDBLOCK) return tl::unexpected(lock_path.string() + ": " + os_error_text(err));
    VELLOMAR_TRY(hand_over(socket));
    role = Role::HandedOver;
    return nullptr;
  }

  // The lock is ours, so a socket left at the path is a dead copy's.
  ::unlink(socket.c_str());
  // Non-blocking, so that accept_one() returns at once when the waiting connection has already
  // gone.
  UniqueFd listen_fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!listen_fd.valid() || ::bind(listen_fd.get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) != 0 ||
      ::listen(listen_fd.get(), 8) != 0) {
    return tl::unexpected(socket.string() + ": " + errno_text());
  }
  role = Role::Primary;
  return std::unique_ptr<InstanceGuard>(new InstanceGuard(std::move(lock), std::move(listen_fd), socket));
}

// The socket's name goes first, while the lock still keeps a second copy from binding it anew;
// the members then close the listener before the lock.
InstanceGuard::~InstanceGuard() { ::unlink(m_socket.c_str()); }

void InstanceGuard::accept_one(const std::function<void()>& on_show) {
  UniqueFd fd(::accept4(m_listen.get(), nullptr, nullptr, SOCK_CLOEXEC));
  if (!fd.valid()) return;
  // The user check comes first, so no time is spent waiting on another user's peer.
  if (same_user(fd.get()) && read_line(fd.get(), kPeerTimeoutMs, 16) == kShowRequest) {
    on_show();
    send_all(fd.get(), kShowAnswer);
  }
}

}  // namespace vellomar::shell
