/*
 * Checks the owner of a file descriptor and the loop that writes a whole buffer to one. Ownership
 * is tested by asking the kernel whether the number is still open after the owner has gone. The
 * loop is tested through a pipe, with a second thread writing while the main thread reads and
 * interrupts it.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <thread>

#include "core/base/descriptor.hpp"

namespace vellomar {
namespace {

// F_GETFD changes nothing and fails with -1 on a closed number.
bool is_open(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

TEST(UniqueFd, ClosesExactlyWhenItsLastOwnerLetsGo) {
  struct Case {
    const char* name;
    // Takes the holder of a fresh descriptor; gives whether it should still be open at the end.
    std::function<bool(UniqueFd)> run;
  };
  const Case cases[] = {
      {"the end of its scope closes it", [](UniqueFd) { return false; }},
      {"release hands it on open",
       [](UniqueFd fd) {
         fd.release();
         return true;
       }},
      {"a move keeps it open for the new owner",
       [](UniqueFd fd) {
         UniqueFd other;
         other = std::move(fd);
         other.release();
         return true;
       }},
      {"reset closes the one held",
       [](UniqueFd fd) {
         fd.reset();
         return false;
       }},
      {"moving onto a holder closes what that one held",
       [](UniqueFd fd) {
         int target = fd.release();
         UniqueFd held(target);
         // The new descriptor gets another number because the target is still open at this point.
         // The assignment then closes the target, which is the number checked afterwards.
         held = UniqueFd(::open("/dev/null", O_RDONLY | O_CLOEXEC));
         return false;
       }},
  };
  for (const Case& c : cases) {
    int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    bool open_after = c.run(UniqueFd(fd));
    EXPECT_EQ(is_open(fd), open_after) << c.name;
    // A released descriptor has no owner left, so the test closes it.
    if (open_after) ::close(fd);
  }
}

TEST(UniqueFd, CloseTellsWhyItFailed) {
  UniqueFd none;
  auto closed = none.close();
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error(), EBADF);
}

void on_signal(int) {}

TEST(WriteAll, WritesEveryByteThroughShortWritesAndSignals) {
  struct sigaction action {};
  action.sa_handler = &on_signal;  // no SA_RESTART: a blocked write comes back early
  struct sigaction before {};
  ASSERT_EQ(::sigaction(SIGUSR1, &action, &before), 0);
  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  UniqueFd read_end(ends[0]);
  // 4 MiB is far more than a pipe holds by default, so the writer has to block and wait for the
  // reader.
  const std::string bytes(std::size_t{4} << 20, 'v');
  std::atomic<bool> done{false};
  tl::expected<void, int> written;
  std::thread writer([&] {
    // Owned inside the thread, so the end closes when the thread finishes. The reader sees end of
    // file only then.
    UniqueFd write_end(ends[1]);
    written = write_all(write_end.get(), bytes);
    done = true;
  });
  std::string got;
  char buffer[4096];
  for (;;) {
    if (!done) ::pthread_kill(writer.native_handle(), SIGUSR1);
    ssize_t n = ::read(read_end.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got.append(buffer, static_cast<std::size_t>(n));
  }
  // The result may be read only after the join, since the other thread assigns it.
  writer.join();
  ::sigaction(SIGUSR1, &before, nullptr);
  EXPECT_TRUE(written);
  EXPECT_EQ(got.size(), bytes.size());
  EXPECT_EQ(got, bytes);
}

TEST(WriteAll, GivesTheErrnoOfTheWriteThatFailed) {
  // A descriptor opened only for reading makes write fail with EBADF.
  UniqueFd read_only(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  auto written = write_all(read_only.get(), "x");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), EBADF);
}

}  // namespace
}  // namespace vellomar
