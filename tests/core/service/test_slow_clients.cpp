// Clients that begin a request and send the rest of its head, or of its body, a byte at a time, far
// more of them than the service has slots: a health call made while they run is answered all the
// same, and the service holds no more connections than its cap meanwhile.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <memory>

#include "service_fixture.hpp"

namespace vellomar::test {
namespace {

// The service's cap on open connections.
constexpr std::size_t kCap = 256;

// Lets the connection tasks go however the case ends.
struct Hold {
  explicit Hold(bool held) : m_held(held) { testing_seams::hold_service_connections(held); }
  ~Hold() { release(); }
  void release() {
    if (m_held) testing_seams::hold_service_connections(false);
    m_held = false;
  }

 private:
  bool m_held;
};

// The soft limit on descriptors, raised for the case and put back after it.
class DescriptorLimit {
 public:
  explicit DescriptorLimit(rlim_t wanted) {
    ::getrlimit(RLIMIT_NOFILE, &m_own);
    rlimit raised = m_own;
    if (m_own.rlim_cur < wanted && (m_own.rlim_max == RLIM_INFINITY || m_own.rlim_max >= wanted))
      raised.rlim_cur = wanted;
    m_ok = raised.rlim_cur >= wanted && ::setrlimit(RLIMIT_NOFILE, &raised) == 0;
  }
  ~DescriptorLimit() { ::setrlimit(RLIMIT_NOFILE, &m_own); }
  bool ok() const { return m_ok; }

 private:
  rlimit m_own{};
  bool m_ok = false;
};

std::string health_request() { return request_bytes("GET", "/v1/health", {{"Authorization", bearer()}}); }

// A hook call's whole head, with a token that is not the service's (its body is checked first), and
// the start of a body that is to come.
std::string slow_body_request(const std::string& framing, const std::string& body) {
  return "POST /v1/hook/pre-edit HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer not-the-token\r\n"
         "Content-Type: application/json\r\n" +
         framing + "\r\n\r\n" + body;
}

// How the slow clients come.
enum class Coming {
  // All at once, their first bytes sent only once the service has taken every one it will take
  // before a slot is free, while the connection tasks are held back: each byte has come by the
  // time a task looks at its connection.
  AtOnce,
  // One after another, each once the service has begun to read the one before (or has closed it,
  // or takes no more for now), each sending its first byte at once.
  OneByOne,
};

struct Shape {
  const char* name;
  std::size_t clients;
  Coming coming;
  std::string request;  // what each slow client sends
  std::size_t opening;  // how much of it it sends first; the rest comes a byte at a time
};

// Opens the slow clients as the shape says, then asks for health while they dribble.
void run_shape(const Shape& shape) {
  const std::uint16_t port = test_service().port;
  const std::string& slow_request = shape.request;
  constexpr std::size_t kDribbles = 3;
  DescriptorLimit limit(open_descriptors() + shape.clients + kCap + 256);
  if (!limit.ok()) GTEST_SKIP() << "too few descriptors here";
  // Whatever came before has let go of its slots.
  ASSERT_TRUE(eventually([] { return get_health({{"Authorization", bearer()}}).has_value(); }));
  const std::size_t descriptors_before = open_descriptors();
  std::vector<std::unique_ptr<HttpConnection>> slow;
  std::size_t sent = 0;  // bytes of the request each slow client has sent
  auto dribble = [&] {
    for (auto& client : slow) client->send(slow_request.substr(sent, 1));
    ++sent;
  };
  // The service holds its share at most, beside the test's own ends of every connection.
  auto within_cap = [&](std::size_t health_clients) {
    EXPECT_LE(open_descriptors(), descriptors_before + slow.size() + health_clients + kCap)
        << "the service holds more than its cap, " << sent << " bytes in";
  };
  Hold hold(shape.coming == Coming::AtOnce);

  if (shape.coming == Coming::AtOnce) {
    const std::size_t taken_before = testing_seams::service_accepts().taken;
    for (std::size_t i = 0; i < shape.clients; ++i) slow.push_back(std::make_unique<HttpConnection>(port));
    ASSERT_TRUE(eventually([&] {
      auto accepts = testing_seams::service_accepts();
      return accepts.taken == taken_before + slow.size() || accepts.waiting_for_room;
    }));
    for (auto& client : slow) client->send(slow_request.substr(0, shape.opening));
    sent = shape.opening;
  } else {
    for (std::size_t i = 0; i < shape.clients; ++i) {
      const std::size_t begun_before = testing_seams::service_accepts().reads_begun;
      slow.push_back(std::make_unique<HttpConnection>(port));
      ASSERT_TRUE(slow.back()->send(slow_request.substr(0, shape.opening)));
      ASSERT_TRUE(eventually(
          [&] {
            auto accepts = testing_seams::service_accepts();
            return accepts.reads_begun > begun_before || accepts.waiting_for_room ||
                   slow.back()->closed_by_peer(std::chrono::milliseconds(1));
          },
          kPatience, std::chrono::milliseconds(1)))
          << "client " << i << " of " << shape.clients;
    }
    sent = shape.opening;
  }
  for (const auto& client : slow) ASSERT_TRUE(client->connected());

  // Comes while every slot may be taken by the slow clients.
  HttpConnection first(port);
  ASSERT_TRUE(first.send(health_request()));
  within_cap(1);
  hold.release();
  auto answer = first.answer(kPatience);
  ASSERT_TRUE(answer) << "closed unanswered";
  EXPECT_EQ(answer->status, 200);

  // The slow clients go on, a byte each; a health call after every round.
  for (std::size_t round = 0; round < kDribbles; ++round) {
    dribble();
    HttpConnection health(port);
    ASSERT_TRUE(health.send(health_request()));
    auto next = health.answer(kPatience);
    ASSERT_TRUE(next) << "closed unanswered, " << sent << " bytes in";
    EXPECT_EQ(next->status, 200);
    within_cap(2);
  }
  slow.clear();
  EXPECT_TRUE(get_health({{"Authorization", bearer()}}));
}

TEST(SlowClients, HealthIsAnsweredWhileMoreSlowRequestsThanSlotsDribble) {
  const std::string length_body = slow_body_request("Content-Length: 2000", "{" + std::string(1999, ' '));
  const std::string chunked_body = slow_body_request("Transfer-Encoding: chunked", "1\r\n{\r\n1\r\n \r\n1\r\n \r\n");
  const std::size_t whole_head = length_body.find("\r\n\r\n") + 4;
  const Shape shapes[] = {
      {"heads: a thousand at once, their first bytes after", 1000, Coming::AtOnce, health_request(), 1},
      {"heads: three hundred one by one, each with its first byte", 300, Coming::OneByOne, health_request(), 1},
      {"bodies of a length: three hundred one by one, each with its whole head and a byte", 300, Coming::OneByOne,
       length_body, whole_head + 1},
      {"chunked bodies: three hundred one by one, each with its whole head and a chunk's size", 300,
       Coming::OneByOne, chunked_body, chunked_body.find("\r\n\r\n") + 5},
  };
  for (const Shape& shape : shapes) {
    SCOPED_TRACE(shape.name);
    run_shape(shape);
  }
}

}  // namespace
}  // namespace vellomar::test
