/*
 * Closes a held descriptor once and writes a buffer to its end, whatever the size of the single
 * writes.
 */
#include "core/base/descriptor.hpp"

#include <unistd.h>

#include <cerrno>

namespace vellomar {

void UniqueFd::reset(int fd) noexcept {
  if (m_fd >= 0) ::close(m_fd);
  m_fd = fd;
}

tl::expected<void, int> UniqueFd::close() {
  // release() empties the owner first, so a failed close is not tried again by the destructor.
  if (::close(release()) != 0) return tl::unexpected(errno);
  return {};
}

tl::expected<void, int> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return tl::unexpected(errno);
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace vellomar
