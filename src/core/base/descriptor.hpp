#pragma once
// An open file descriptor with one owner, closed when its owner goes, and the whole write that
// every writer of descriptors uses.
#include <string_view>
#include <tl/expected.hpp>

namespace vellomar {

// Move-only: a copy would close the descriptor twice. -1 holds nothing.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) noexcept : m_fd(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : m_fd(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const { return m_fd; }
  bool valid() const { return m_fd >= 0; }
  // Gives the descriptor up to the caller, who closes it from then on.
  int release() {
    int fd = m_fd;
    m_fd = -1;
    return fd;
  }
  // Closes the one held, whose close can no longer fail anyone, and holds `fd` instead.
  void reset(int fd = -1) noexcept;
  // Closes the one held now, for writers to whom close's own failure matters (a write's delayed
  // error shows there): the errno when it fails. It holds nothing afterwards either way.
  tl::expected<void, int> close();

 private:
  int m_fd = -1;
};

// Writes all of `bytes`, going on after a short write and after a signal; the errno of the
// write that failed.
tl::expected<void, int> write_all(int fd, std::string_view bytes);

}  // namespace vellomar
