// Malformed and hostile input: after each request of the corpus, and while slow clients hold
// connections open, the service answers the next good request; nothing leaks.
#include <dirent.h>
#include <gtest/gtest.h>

#include <future>
#include <sstream>
#include <thread>

#include "service_fixture.hpp"

namespace vellomar::test {
namespace {

std::size_t entries_in(const char* folder) {
  std::size_t n = 0;
  if (DIR* dir = ::opendir(folder)) {
    while (::readdir(dir)) ++n;
    ::closedir(dir);
  }
  return n;
}

std::size_t open_descriptors() { return entries_in("/proc/self/fd"); }
std::size_t threads() { return entries_in("/proc/self/task"); }

// Waits until the count is back to `expected` or below (connections close on their own tasks,
// and one left by an earlier case may close meanwhile).
bool settles_to(std::size_t (*count)(), std::size_t expected) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (count() > expected) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

bool good_request_answered() {
  auto answer = get_health({{"Authorization", bearer()}});
  return answer && answer->status == 200 && answer->body == R"({"ok":true,"paused":false,"version":"0.1.0"})";
}

struct Malformed {
  std::string name;
  std::string bytes;
};

// The corpus file holds each request as a JSON text whose code points below 256 are its bytes.
std::vector<Malformed> corpus() {
  std::vector<Malformed> out;
  std::istringstream in(read_file(fixture("service/malformed-requests.jsonl")));
  std::string line;
  while (std::getline(in, line)) {
    auto item = parse_json(line);
    if (!item) continue;
    std::string text = (*item)["bytes"].get<std::string>();
    std::string bytes;
    for (std::size_t i = 0; i < text.size(); ++i) {
      auto c = static_cast<unsigned char>(text[i]);
      if (c < 0x80) {
        bytes += static_cast<char>(c);
      } else {  // two-byte UTF-8 for U+0080..U+00FF
        bytes += static_cast<char>(((c & 0x1f) << 6) | (static_cast<unsigned char>(text[++i]) & 0x3f));
      }
    }
    out.push_back({(*item)["name"].get<std::string>(), bytes});
  }
  // Generated ones, too large for the file.
  out.push_back({"huge_header_line", "GET /v1/health HTTP/1.1\r\nX-Pad: " + std::string(64 * 1024, 'a') + "\r\n\r\n"});
  std::string many = "GET /v1/health HTTP/1.1\r\n";
  for (int i = 0; i < 4000; ++i) many += "X-" + std::to_string(i) + ": y\r\n";
  out.push_back({"many_headers", many + "\r\n"});
  out.push_back({"huge_target", "GET /" + std::string(100 * 1024, 'x') + " HTTP/1.1\r\n\r\n"});
  std::string deep = std::string(200'000, '[') + std::string(200'000, ']');
  out.push_back({"deep_nesting", "POST /v1/mcp/call HTTP/1.1\r\nContent-Type: application/json\r\nContent-Length: " +
                                     std::to_string(deep.size()) + "\r\n\r\n" + deep});
  std::string objects;
  for (int i = 0; i < 100'000; ++i) objects += "{\"a\":";
  objects += "1" + std::string(100'000, '}');
  out.push_back(
      {"deep_objects", "POST /v1/hook/pre-edit HTTP/1.1\r\nContent-Type: application/json\r\nContent-Length: " +
                           std::to_string(objects.size()) + "\r\n\r\n" + objects});
  return out;
}

TEST(BadInput, ServiceAnswersTheNextGoodRequestAfterEachMalformedOne) {
  ASSERT_TRUE(good_request_answered());
  const std::size_t fds = open_descriptors();
  const std::size_t thread_count = threads();
  auto items = corpus();
  ASSERT_GT(items.size(), 30u);
  for (const Malformed& item : items) {
    {
      HttpConnection connection(test_service().port);
      ASSERT_TRUE(connection.connected()) << item.name;
      connection.send(item.bytes);
      // Whatever comes back, the connection ends or goes quiet; an answer is never a success
      // for a request the service could not read.
      while (auto answer = connection.answer(std::chrono::milliseconds(3000))) {
        if (item.name != "http10_keep_alive" && item.name != "body_on_get" && item.name != "length_smaller_than_body" &&
            item.name != "absolute_target") {
          EXPECT_GE(answer->status, 400) << item.name;
        }
      }
    }
    EXPECT_TRUE(good_request_answered()) << "after " << item.name;
  }
  EXPECT_TRUE(settles_to(&open_descriptors, fds)) << open_descriptors() << " descriptors, " << fds << " before";
  EXPECT_TRUE(settles_to(&threads, thread_count)) << threads() << " threads, " << thread_count << " before";
}

TEST(BadInput, SlowClientsDoNotHoldTheServiceAndAreCutOff) {
  ASSERT_TRUE(good_request_answered());
  const std::size_t fds = open_descriptors();
  std::vector<std::unique_ptr<HttpConnection>> slow;
  const std::vector<std::string> partial = {
      "",  // connects and says nothing
      "GET /v1/hea",
      "POST /v1/hook/pre-edit HTTP/1.1\r\nContent-Type: application/json\r\n",
      "POST /v1/hook/pre-edit HTTP/1.1\r\nContent-Type: application/json\r\nContent-Length: 50\r\n\r\n{\"cwd\":",
      "POST /v1/hook/pre-edit HTTP/1.1\r\nContent-Type: application/json\r\nTransfer-Encoding: "
      "chunked\r\n\r\n5\r\n{\"cw",
  };
  for (int round = 0; round < 8; ++round) {
    for (const std::string& bytes : partial) {
      slow.push_back(std::make_unique<HttpConnection>(test_service().port));
      ASSERT_TRUE(slow.back()->connected());
      if (!bytes.empty()) slow.back()->send(bytes);
    }
  }
  EXPECT_TRUE(good_request_answered());
  // The read and idle deadlines end every one of them.
  for (auto& connection : slow) EXPECT_TRUE(connection->closed_by_peer(std::chrono::seconds(10)));
  slow.clear();
  EXPECT_TRUE(good_request_answered());
  EXPECT_TRUE(settles_to(&open_descriptors, fds)) << open_descriptors() << " descriptors, " << fds << " before";
}

TEST(BadInput, ABurstOfConnectionsIsServed) {
  ASSERT_TRUE(good_request_answered());
  constexpr int kClients = 16;
  constexpr int kEach = 25;
  std::vector<std::future<int>> clients;
  for (int c = 0; c < kClients; ++c) {
    clients.push_back(std::async(std::launch::async, [] {
      int ok = 0;
      for (int i = 0; i < kEach; ++i) ok += good_request_answered() ? 1 : 0;
      return ok;
    }));
  }
  int ok = 0;
  for (auto& client : clients) ok += client.get();
  EXPECT_EQ(ok, kClients * kEach);
}

}  // namespace
}  // namespace vellomar::test
