#pragma once
// The single-instance guard: a Unix-domain socket in a folder only the user can enter (mode
// 0700, owned by the user; never the abstract namespace, where another local user could take
// the name first). The first copy holds a lock file beside it and listens; a later copy finds
// the lock held, connects, asks the running copy to show itself and ends. Only peers of the same
// user id are answered.
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "core/base/descriptor.hpp"
#include "core/base/result.hpp"

namespace vellomar::shell {

namespace fs = std::filesystem;

class InstanceGuard {
 public:
  enum class Role { Primary, HandedOver };

  // Primary: this copy now holds the guard and listens. HandedOver: a running copy was asked to
  // show itself. An error: the folder is unsafe or unusable, or the running copy did not answer.
  static Result<std::unique_ptr<InstanceGuard>> acquire(const fs::path& folder, Role& role);

  ~InstanceGuard();
  InstanceGuard(const InstanceGuard&) = delete;
  InstanceGuard& operator=(const InstanceGuard&) = delete;

  // The listening socket, for the event loop to watch.
  int listen_fd() const { return m_listen.get(); }
  // Takes one waiting connection; when it comes from the same user and asks to be shown, calls
  // `on_show`. Never blocks for long: a peer gets a short time to send its request.
  void accept_one(const std::function<void()>& on_show);

  const fs::path& socket_path() const { return m_socket; }

 private:
  InstanceGuard(UniqueFd lock, UniqueFd listen, fs::path socket)
      : m_lock(std::move(lock)), m_listen(std::move(listen)), m_socket(std::move(socket)) {}
  // Declared in this order so that the listener closes before the lock is let go.
  UniqueFd m_lock;
  UniqueFd m_listen;
  fs::path m_socket;
};

// Makes the folder (0700) or checks the one that is there: a real folder, not a link, owned by
// this user, with no access for others (access for others is taken away when it is ours).
Status ensure_private_folder(const fs::path& folder);

}  // namespace vellomar::shell
