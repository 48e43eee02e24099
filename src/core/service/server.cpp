// The HTTP side of the service: the accept loop, one task per connection, and the path of one
// request (routing, reading the body, the caller check, the handler), each with its limits.
#include <fcntl.h>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include <list>
#include <mutex>
#include <vector>

#include "core/base/result.hpp"
#include "core/base/text.hpp"
#include "core/service/internal.hpp"

namespace vellomar::service_detail {

namespace {

namespace beast = boost::beast;
using boost::asio::ip::tcp;
using boost::system::error_code;
using Response = http::response<http::string_body>;

// Limits of one request. A header block larger than this is refused whole; a body larger than
// the body limit is refused before it is buffered (Content-Length) or as soon as it grows past
// it (chunked). A chunked body counts as it comes over the wire: its chunk size lines, their
// extensions and its trailer count toward the limit as well as the chunk data.
constexpr std::uint32_t kHeaderLimit = 16 * 1024;
constexpr std::uint64_t kBodyLimit = 2 * 1024 * 1024;
// A chunk size line (with its extensions) or a trailer line longer than this is refused as soon
// as this much of it has come, and so is a trailer larger than a header block may be: a chunk
// size line is a few hex digits, and the parser keeps what is unfinished of either in the buffer
// until its end arrives.
constexpr std::size_t kChunkLineLimit = 4096;
constexpr std::size_t kTrailerLimit = kHeaderLimit;
// How much a connection reads at once while it waits for the next request, and while it reads
// a body.
constexpr std::size_t kFirstRead = 4096;
constexpr std::size_t kBodyRead = 16 * 1024;
// At most this many connections are open at once. The service shares the process's descriptors
// (often no more than 1024) with the windows, the web view, child processes and project files;
// Claude Code's hooks and tool server keep a few connections each, so 256 serves many sessions
// at once and leaves three quarters of the usual limit to the rest of the program.
constexpr std::size_t kMaxConnections = 256;
// Once this many are open, each new connection closes one that only waits, or one whose request
// (its head or its body) is still coming, once each has had its grace below, so that neither idle
// nor slow clients, however many are opened, shut out the next hook call. It closes ahead of need:
// a close takes effect only once the connection's task runs, which on a busy machine may be long
// after, and the quarter above the share is room for the closes in flight. Those that have waited
// longest for a request go first, then those whose request has been coming longest. A connection
// whose task has not looked at it yet is never chosen: its request may be on its way. One chosen
// whose request has come whole by the time its task looks is served after all; one with part of a
// request is closed. At the cap, the accept loop takes no new connection (the kernel holds it in
// the listen queue) until one of those closed is gone, or until the first grace runs out; only
// when every slot is busy with a request that has come is a new connection closed at once.
constexpr std::size_t kIdleShare = kMaxConnections * 3 / 4;
// A connection that waits for a request keeps its place this long from when its task began to
// wait (a new one: from when its task first looks at it, however late that is), so that a hook
// program that connected and was descheduled before its one write still has its call answered;
// on a busy machine that is a matter of milliseconds. Short, as the connections behind it in the
// listen queue wait while the slots are full of those within it: the slots turn over once a grace.
constexpr auto kWaitGrace = std::chrono::milliseconds(100);
// The hook and tool programs send each request whole, in one write. A request whose head or body
// is still coming this long after it began to be read is no hook call; until the slots run short
// it keeps its place all the same, within the read deadline. Short beside the hook programs' own
// limit on a call (2.5 s), as a hook call that finds every slot so taken waits in the listen queue.
constexpr auto kReadGrace = std::chrono::seconds(1);
// The lingering close's bounds.
constexpr auto kLinger = std::chrono::seconds(1);
constexpr std::size_t kLingerBytes = 8 * 1024 * 1024;
// After a failed accept (out of descriptors, say), wait this long before the next one.
constexpr auto kAcceptRetry = std::chrono::milliseconds(50);

std::atomic<std::int64_t> g_idle_ms{30'000};
std::atomic<std::int64_t> g_read_ms{10'000};
std::atomic<std::int64_t> g_wait_grace_ms{std::chrono::milliseconds(kWaitGrace).count()};

// What the tests see of the accept loop, and the hold they put on the connection tasks.
std::atomic<std::size_t> g_taken{0};
std::atomic<bool> g_waiting_for_room{false};
std::atomic<std::size_t> g_reads_begun{0};
std::atomic<std::size_t> g_looked{0};
std::atomic<bool> g_held{false};
std::mutex g_held_lock;
std::vector<std::shared_ptr<boost::asio::steady_timer>> g_held_tasks;  // under the lock

// Where the tests hold a connection's task back: it waits here until they let go.
boost::asio::awaitable<void> held_back() {
  if (!g_held.load(std::memory_order_relaxed)) co_return;
  auto gate = std::make_shared<boost::asio::steady_timer>(co_await boost::asio::this_coro::executor,
                                                          std::chrono::steady_clock::time_point::max());
  {
    std::lock_guard lock(g_held_lock);
    if (!g_held.load()) co_return;
    g_held_tasks.push_back(gate);
  }
  // The release cancels the wait on this task's strand, so never before the wait has begun.
  error_code ignored;
  co_await gate->async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, ignored));
}

constexpr const char* kNeedsJsonText = "Expected request with `Content-Type: application/json`";
constexpr const char* kBufferText = "Failed to buffer the request body: ";
constexpr const char* kSyntaxText = "Failed to parse the request body as JSON: ";
constexpr const char* kRecordText = "Failed to deserialize the JSON body into the target type: ";
constexpr const char* kChunkLineText = "chunk size line or trailer line too long";
constexpr const char* kTrailerText = "trailer too large";

template <class In, boost::asio::awaitable<Json> (*Run)(ServiceState&, const In&)>
Result<Handler> bind_record(const Json* body) {
  In in{};
  VELLOMAR_TRY(read_value(*body, in));
  return Handler([in = std::move(in)](ServiceState& state) { return Run(state, in); });
}

Result<Handler> bind_health(const Json*) { return Handler(&health); }

const Route kRoutes[] = {
    {http::verb::get, "/v1/health", &bind_health},
    {http::verb::post, "/v1/hook/session-start", &bind_record<SessionStartIn, &session_start>},
    {http::verb::post, "/v1/hook/pre-edit", &bind_record<PreEditIn, &pre_edit>},
    {http::verb::post, "/v1/mcp/call", &bind_record<McpIn, &tool_call>},
};

// The replies, one builder per kind.
Response empty_reply(http::status status, unsigned version) { return Response(status, version); }

Response text_reply(http::status status, unsigned version, std::string text) {
  Response res(status, version);
  res.set(http::field::content_type, "text/plain; charset=utf-8");
  res.body() = std::move(text);
  return res;
}

Response json_reply(unsigned version, const Json& value) {
  Response res(http::status::ok, version);
  res.set(http::field::content_type, "application/json");
  res.body() = dump_compact(value);
  return res;
}

// application/json, or a JSON type of another name (application/…+json), parameters allowed.
bool is_json_content_type(std::string_view value) {
  std::string mime = ascii_lower(trim(value.substr(0, value.find(';'))));
  if (mime == "application/json") return true;
  return mime.starts_with("application/") && mime.ends_with("+json");
}

struct Answer {
  Response response;
  bool keep_alive = false;
};

// A failure of the HTTP syntax itself, as opposed to the peer going away or the deadline.
bool is_malformed(const error_code& ec) {
  return ec.category() == http::make_error_code(http::error::bad_method).category() &&
         ec != http::error::end_of_stream && ec != http::error::partial_message;
}

const Route* find_route(std::string_view path, http::verb method, bool& path_known) {
  path_known = false;
  for (const Route& route : kRoutes) {
    if (route.path != path) continue;
    path_known = true;
    if (route.method == method) return &route;
  }
  return nullptr;
}

// The deadlines of one connection. Giving every read and write a timer of its own costs a
// timer-queue update and a cancellation each, a fifth of what a small request costs; instead
// the connection moves one deadline by storing a time, and a single timer looks at it a few
// times per deadline and closes the socket once it has passed, which ends whatever read or
// write is waiting. A deadline is therefore kept to within an eighth of its length. Everything
// runs on the connection's strand.
class Watchdog : public std::enable_shared_from_this<Watchdog> {
 public:
  Watchdog(tcp::socket& socket, std::chrono::milliseconds period)
      : m_socket(socket), m_timer(socket.get_executor()), m_period(period) {}

  void start() { arm(); }
  void expires_after(std::chrono::steady_clock::duration after) {
    m_deadline = std::chrono::steady_clock::now() + after;
  }
  // The socket may be gone once this returns; the timer never touches it again.
  void stop() {
    m_stopped = true;
    m_timer.cancel();
  }

 private:
  void arm() {
    m_timer.expires_after(m_period);
    m_timer.async_wait([self = shared_from_this()](const error_code&) { self->check(); });
  }

  void check() {
    if (m_stopped) return;
    if (std::chrono::steady_clock::now() >= m_deadline) {
      error_code ignored;
      m_socket.close(ignored);
      return;
    }
    arm();
  }

  tcp::socket& m_socket;
  boost::asio::steady_timer m_timer;
  std::chrono::milliseconds m_period;
  std::chrono::steady_clock::time_point m_deadline = std::chrono::steady_clock::time_point::max();
  bool m_stopped = false;
};

std::chrono::milliseconds watchdog_period(const Deadlines& limits) {
  auto shortest = std::min({limits.idle, limits.read, std::chrono::duration_cast<std::chrono::milliseconds>(kLinger)});
  return std::max(shortest / 8, std::chrono::milliseconds(5));
}

// The open connections, and which of them could be closed to make room: those that wait for a
// request, longest first, and those whose request has been coming longest, each once past its
// grace. The accept loop admits each new one; a connection's own task says when it waits, when it
// reads a request and when it works on one, and leaves at its end. A connection chosen to make
// room has its wait cancelled on its own strand; its task closes it unless its request has come
// whole meanwhile.
class Connections : public std::enable_shared_from_this<Connections> {
 public:
  enum class Place { Fresh, Working, Idle, Reading };
  struct Slot {
    explicit Slot(boost::asio::any_io_executor executor) : executor(std::move(executor)) {}
    boost::asio::any_io_executor executor;
    tcp::socket* socket = nullptr;  // set and cleared by the connection's task, on its strand
    // The fields below are under the lock.
    Place place = Place::Fresh;
    std::list<std::shared_ptr<Slot>>::iterator at;  // its place in the list of `place`
    using Time = std::chrono::steady_clock::time_point;
    Time waiting_since;  // while Idle: when it began to wait
    Time reading_since;  // from the request's first wait for more of it until the next wait
    bool evicted = false;  // chosen to make room
  };

  // The accept loop's strand, where it waits for room.
  explicit Connections(boost::asio::any_io_executor loop) : m_room(std::move(loop)) {}

  // On the accept loop's strand, before each accept. Returns once a new connection can have a
  // slot, or when every open one is busy with a request that has come (admit then refuses it). At
  // the cap nothing is closed before the next connection is there to take the room: the one
  // accepted last may be a hook call whose request is on its way. Then, while those closed to make
  // room are still open, or while every one that could be closed is within its grace, the loop
  // waits for one to go or for the first grace to run out.
  boost::asio::awaitable<void> room(tcp::acceptor& listener) {
    for (;;) {
      {
        std::lock_guard lock(m_lock);
        if (m_open < kMaxConnections) co_return;
      }
      error_code ec;
      co_await listener.async_wait(tcp::acceptor::wait_read,
                                   boost::asio::redirect_error(boost::asio::use_awaitable, ec));
      // The accept that follows meets the same error.
      if (ec) co_return;
      auto until = Slot::Time::max();
      {
        std::lock_guard lock(m_lock);
        if (m_open < kMaxConnections) co_return;
        make_room();
        if (m_evicted == 0) {
          until = first_closable();
          // None that could be closed, and none whose task has yet to look at it.
          if (until == Slot::Time::max() && m_fresh == 0) co_return;
        }
        m_room_wanted = true;
        m_room_until = until;
      }
      g_waiting_for_room.store(true);
      // A change that makes room cancels this wait on the same strand, so never before it began.
      m_room.expires_at(until);
      co_await m_room.async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, ec));
      g_waiting_for_room.store(false);
    }
  }

  // Counts a connection just accepted; its task has yet to look at it. None: every slot is busy
  // with a request; the caller closes this one at once.
  std::shared_ptr<Slot> admit(boost::asio::any_io_executor executor) {
    std::lock_guard lock(m_lock);
    make_room();
    if (m_open >= kMaxConnections) return nullptr;
    auto slot = std::make_shared<Slot>(std::move(executor));
    ++m_open;
    ++m_fresh;
    return slot;
  }

  // The connection is about to wait for its next request. False when it was chosen to make room:
  // its task then looks at what has come without waiting.
  bool waits(const std::shared_ptr<Slot>& slot) {
    std::lock_guard lock(m_lock);
    if (slot->evicted) return false;
    slot->waiting_since = std::chrono::steady_clock::now();
    slot->reading_since = {};
    put(*slot, slot, Place::Idle);
    return true;
  }

  // The connection is about to wait for more of a request, its head or its body; its grace runs
  // from the first such wait. False when it was chosen to make room, as for waits().
  bool reads(const std::shared_ptr<Slot>& slot) {
    std::lock_guard lock(m_lock);
    if (slot->evicted) return false;
    if (slot->place != Place::Reading) {
      if (slot->reading_since == Slot::Time{}) {
        g_reads_begun.fetch_add(1, std::memory_order_relaxed);
        slot->reading_since = std::chrono::steady_clock::now();
      }
      put(*slot, slot, Place::Reading);
    }
    return true;
  }

  // The connection has a request to answer, whole or answered before its body: it is served,
  // even if it was chosen to make room meanwhile.
  void works(Slot& slot) {
    std::lock_guard lock(m_lock);
    if (slot.evicted) keep(slot);
    put(slot, nullptr, Place::Working);
  }

  void leave(Slot& slot) {
    std::lock_guard lock(m_lock);
    put(slot, nullptr, Place::Working);
    if (slot.evicted) --m_evicted;
    --m_open;
    wake_if_room();
  }

 private:
  std::list<std::shared_ptr<Slot>>& list(Place place) { return place == Place::Idle ? m_idle : m_reading; }
  static bool listed(Place place) { return place == Place::Idle || place == Place::Reading; }

  // When the slot, as it is now, could be closed to make room.
  Slot::Time closable_at(const Slot& slot) const {
    if (slot.place == Place::Idle) return slot.waiting_since + std::chrono::milliseconds(g_wait_grace_ms.load());
    return slot.reading_since + kReadGrace;
  }

  // The earliest time one of the open connections could be closed; max() when none could.
  Slot::Time first_closable() const {
    auto first = Slot::Time::max();
    if (!m_idle.empty()) first = closable_at(*m_idle.front());
    if (!m_reading.empty()) first = std::min(first, closable_at(*m_reading.front()));
    return first;
  }

  // Moves the slot into the list of `place` (none for Fresh and Working), which stays in the order
  // of the times the slots could be closed; `self` is the slot's own pointer, needed only when it
  // goes into a list. One that the waiting accept loop could close sooner than it thought wakes it.
  void put(Slot& slot, const std::shared_ptr<Slot>& self, Place place) {
    if (slot.place == Place::Fresh && place != Place::Fresh) {
      --m_fresh;
      g_looked.fetch_add(1, std::memory_order_relaxed);
    }
    if (listed(slot.place)) list(slot.place).erase(slot.at);
    slot.place = place;
    if (!listed(place)) return;
    auto& into = list(place);
    const auto when = closable_at(slot);
    // A body read after a head that was slow to come keeps the time its head began.
    auto at = into.end();
    while (at != into.begin() && closable_at(**std::prev(at)) > when) --at;
    slot.at = into.insert(at, self);
    if (m_room_wanted && m_evicted == 0 && when < m_room_until) wake();
  }

  // Past the share, closes those that could be closed: the longest idle once past its grace, else
  // the one whose request has been coming longest once past its grace. Done as each new connection
  // comes, before it counts, so that the one just accepted is not closed to make room for nothing.
  void make_room() {
    const auto now = std::chrono::steady_clock::now();
    while (m_open - m_evicted >= kIdleShare) {
      if (!m_idle.empty() && closable_at(*m_idle.front()) <= now) {
        evict(m_idle.front());
      } else if (!m_reading.empty() && closable_at(*m_reading.front()) <= now) {
        evict(m_reading.front());
      } else {
        return;
      }
    }
  }

  void evict(std::shared_ptr<Slot> slot) {
    put(*slot, nullptr, Place::Working);
    slot->evicted = true;
    ++m_evicted;
    // A task that waits for a request or for more of one learns of it at once.
    boost::asio::post(slot->executor, [self = shared_from_this(), slot] {
      bool still;
      {
        std::lock_guard lock(self->m_lock);
        still = slot->evicted;
      }
      error_code ignored;
      if (still && slot->socket) slot->socket->cancel(ignored);
    });
  }

  // A connection chosen to make room whose request came first.
  void keep(Slot& slot) {
    slot.evicted = false;
    --m_evicted;
    wake_if_room();
  }

  void wake_if_room() {
    if (m_open >= kMaxConnections && m_evicted > 0) return;
    wake();
  }

  void wake() {
    if (!m_room_wanted) return;
    m_room_wanted = false;
    boost::asio::post(m_room.get_executor(), [self = shared_from_this()] { self->m_room.cancel(); });
  }

  std::mutex m_lock;
  std::size_t m_open = 0;
  std::size_t m_fresh = 0;    // their tasks not yet started
  std::size_t m_evicted = 0;  // chosen to make room, their tasks not yet ended
  std::list<std::shared_ptr<Slot>> m_idle;
  std::list<std::shared_ptr<Slot>> m_reading;
  boost::asio::steady_timer m_room;  // on the accept loop's strand
  bool m_room_wanted = false;
  Slot::Time m_room_until;  // while wanted: until when the loop waits
};

// A connection's place among the open ones, from the start of its task to its end, whichever
// way the task ends. It also remembers, on the task's strand, whether the connection was seen to
// be chosen to make room during the request being read.
class Seat {
 public:
  Seat(Connections& connections, std::shared_ptr<Connections::Slot> slot, tcp::socket& socket)
      : m_connections(connections), m_slot(std::move(slot)) {
    m_slot->socket = &socket;
  }
  ~Seat() {
    m_slot->socket = nullptr;
    m_connections.leave(*m_slot);
  }
  Seat(const Seat&) = delete;
  Seat& operator=(const Seat&) = delete;

  bool waits() {
    m_working = false;
    m_chosen = !m_connections.waits(m_slot);
    return !m_chosen;
  }
  // False once chosen: what is still to come of the request would come too late.
  bool reads() {
    if (m_chosen) return false;
    m_working = false;
    m_chosen = !m_connections.reads(m_slot);
    return !m_chosen;
  }
  void works() {
    if (m_working) return;
    m_connections.works(*m_slot);
    m_working = true;
  }
  void chosen() { m_chosen = true; }

 private:
  Connections& m_connections;
  std::shared_ptr<Connections::Slot> m_slot;
  bool m_working = false;
  bool m_chosen = false;
};

// Reads more of a request into the buffer. Once the connection was chosen to make room it reads
// only what has already come, and `made_room` says when that was nothing. False when no more is
// to be had (`ec` says why, unless `made_room`).
boost::asio::awaitable<bool> read_more(beast::tcp_stream& stream, beast::flat_buffer& buffer, std::size_t size,
                                       Seat& seat, error_code& ec, bool& made_room) {
  while (seat.reads()) {
    std::size_t got = co_await stream.async_read_some(buffer.prepare(size),
                                                      boost::asio::redirect_error(boost::asio::use_awaitable, ec));
    // Cancelled to make room (the watchdog closes the socket instead).
    if (ec == boost::asio::error::operation_aborted && stream.socket().is_open()) {
      ec = {};
      seat.chosen();
      break;
    }
    if (ec) co_return false;
    buffer.commit(got);
    co_return true;
  }
  std::size_t ready = stream.socket().available(ec);
  std::size_t got = 0;
  if (!ec && ready > 0) got = stream.socket().read_some(buffer.prepare(std::min(ready, size)), ec);
  if (ec || got == 0) {
    ec = {};
    made_room = true;
    co_return false;
  }
  buffer.commit(got);
  co_return true;
}

// Reads the header block into the parser and returns its bytes as they were sent. A connection
// chosen to make room reads only what has already come: `made_room` when that is not a whole
// head, and the connection ends unanswered.
boost::asio::awaitable<std::string> read_header(beast::tcp_stream& stream, beast::flat_buffer& buffer,
                                                http::request_parser<http::string_body>& parser, Seat& seat,
                                                error_code& ec, bool& made_room) {
  std::string raw;
  for (;;) {
    auto data = buffer.data();
    std::size_t used = parser.put(data, ec);
    raw.append(static_cast<const char*>(data.data()), used);
    buffer.consume(used);
    if (ec != http::error::need_more) break;
    ec = {};
    if (parser.is_header_done()) break;
    if (!co_await read_more(stream, buffer, kFirstRead, seat, ec, made_room)) {
      if (ec == boost::asio::error::eof)
        ec = parser.got_some() ? http::error::partial_message : http::error::end_of_stream;
      co_return raw;
    }
  }
  co_return raw;
}

// How reading a body ended.
enum class BodyEnd { Whole, TooLarge, LineTooLong, TrailerTooLarge, Malformed, Gone };

// Reads the rest of the body into the parser, counting every byte of it on the wire. The parser
// takes whatever it can of the buffer at once (chunk data as it comes) and leaves only an
// unfinished chunk size line or trailer there, so the buffer stays small and every byte is
// looked at a bounded number of times, whatever the body's size or shape. A body still coming
// counts as reading: a connection chosen to make room meanwhile takes only what has come.
boost::asio::awaitable<BodyEnd> read_body(beast::tcp_stream& stream, beast::flat_buffer& buffer,
                                          http::request_parser<http::string_body>& parser, Seat& seat,
                                          error_code& ec, bool& made_room) {
  parser.eager(true);
  std::uint64_t taken = 0;   // bytes of the body the parser has consumed
  std::size_t scanned = 0;   // bytes of the unfinished line(s) left in the buffer already looked at
  std::size_t line_run = 0;  // bytes since the last line end among them
  for (;;) {
    if (buffer.size() > 0) {
      std::size_t used = parser.put(buffer.data(), ec);
      buffer.consume(used);
      taken += used;
      // Whatever was left unfinished before is part of what the parser just took.
      if (used > 0) scanned = line_run = 0;
      if (ec == http::error::body_limit) co_return BodyEnd::TooLarge;
      if (ec && ec != http::error::need_more) co_return BodyEnd::Malformed;
      ec = {};
      if (taken > kBodyLimit) co_return BodyEnd::TooLarge;
      if (parser.is_done()) co_return BodyEnd::Whole;
    }
    // What is left is one unfinished chunk size line, or the last chunk's line and its trailer.
    auto left = static_cast<const char*>(buffer.data().data());
    for (; scanned < buffer.size(); ++scanned) {
      if (left[scanned] == '\n') {
        line_run = 0;
      } else if (++line_run > kChunkLineLimit) {
        co_return BodyEnd::LineTooLong;
      }
    }
    if (buffer.size() > kTrailerLimit) co_return BodyEnd::TrailerTooLarge;
    if (taken + buffer.size() > kBodyLimit) co_return BodyEnd::TooLarge;
    if (!co_await read_more(stream, buffer, kBodyRead, seat, ec, made_room)) co_return BodyEnd::Gone;
  }
}

// Reads one request and works out its answer. None: the connection ends without one (the peer
// went away, a deadline passed, or it was closed to make room: `made_room`).
boost::asio::awaitable<std::optional<Answer>> read_and_answer(beast::tcp_stream& stream, beast::flat_buffer& buffer,
                                                              ServiceState& state, Seat& seat, bool& made_room) {
  error_code ec;
  http::request_parser<http::string_body> parser;
  parser.header_limit(kHeaderLimit);
  // The body limit is set once the route is known: a large body for a path that is not served
  // is still a 404, as routing comes first.
  parser.body_limit(boost::none);
  std::string raw_header = co_await read_header(stream, buffer, parser, seat, ec, made_room);
  if (made_room) co_return std::nullopt;
  if (ec && ec != http::error::header_limit && !is_malformed(ec)) co_return std::nullopt;
  // From here on the request is answered, unless a body it still has to send does not come.
  seat.works();
  if (ec == http::error::header_limit) {
    co_return Answer{empty_reply(http::status::request_header_fields_too_large, 11), false};
  }
  if (ec) co_return Answer{empty_reply(http::status::bad_request, 11), false};

  auto& req = parser.get();
  const unsigned version = req.version();
  // An answer given before the body was read ends the connection: the unread body would
  // otherwise be taken for the next request.
  auto early = [&](Response res) { return Answer{std::move(res), req.keep_alive() && parser.is_done()}; };

  std::string_view target(req.target().data(), req.target().size());
  std::string_view path = target.substr(0, target.find('?'));
  bool path_known = false;
  const Route* route = find_route(path, req.method(), path_known);
  if (!route) {
    co_return early(empty_reply(path_known ? http::status::method_not_allowed : http::status::not_found, version));
  }

  Json body;
  const Json* body_ptr = nullptr;
  if (route->method == http::verb::post) {
    auto content_type = req[http::field::content_type];
    if (!is_json_content_type(std::string_view(content_type.data(), content_type.size()))) {
      co_return early(text_reply(http::status::unsupported_media_type, version, kNeedsJsonText));
    }
    const std::string too_large = kBufferText + http::make_error_code(http::error::body_limit).message();
    if (auto length = parser.content_length(); length && *length > kBodyLimit) {
      co_return Answer{text_reply(http::status::payload_too_large, version, too_large), false};
    }
    parser.body_limit(kBodyLimit);
    if (!parser.is_done()) {
      // The client that waits for this sends its body only then: its grace runs from here.
      auto expect = req[http::field::expect];
      if (ascii_lower(std::string_view(expect.data(), expect.size())) == "100-continue" && seat.reads()) {
        http::response<http::empty_body> go_on(http::status::continue_, version);
        co_await http::async_write(stream, go_on, boost::asio::redirect_error(boost::asio::use_awaitable, ec));
        if (ec == boost::asio::error::operation_aborted && stream.socket().is_open()) {
          ec = {};
          seat.chosen();
        } else if (ec) {
          co_return std::nullopt;
        }
      }
      const BodyEnd end = co_await read_body(stream, buffer, parser, seat, ec, made_room);
      if (end == BodyEnd::Gone) co_return std::nullopt;
      seat.works();
      switch (end) {
        case BodyEnd::Whole:
        case BodyEnd::Gone:
          break;
        case BodyEnd::TooLarge:
          co_return Answer{text_reply(http::status::payload_too_large, version, too_large), false};
        case BodyEnd::LineTooLong:
          co_return Answer{text_reply(http::status::bad_request, version, std::string(kBufferText) + kChunkLineText),
                           false};
        case BodyEnd::TrailerTooLarge:
          co_return Answer{text_reply(http::status::bad_request, version, std::string(kBufferText) + kTrailerText),
                           false};
        case BodyEnd::Malformed:
          co_return Answer{text_reply(http::status::bad_request, version, kBufferText + ec.message()), false};
      }
    }
    auto parsed = parse_json(req.body());
    if (!parsed) {
      co_return Answer{text_reply(http::status::bad_request, version, kSyntaxText + parsed.error()), req.keep_alive()};
    }
    body = std::move(*parsed);
    body_ptr = &body;
  }
  const bool keep = req.keep_alive() && parser.is_done();

  auto handler = route->bind(body_ptr);
  if (!handler) {
    co_return Answer{text_reply(http::status::unprocessable_entity, version, kRecordText + handler.error()), keep};
  }
  switch (check_caller(state, raw_header)) {
    case CallerCheck::Forbidden:
      co_return Answer{empty_reply(http::status::forbidden, version), keep};
    case CallerCheck::Unauthorized:
      co_return Answer{empty_reply(http::status::unauthorized, version), keep};
    case CallerCheck::Pass:
      break;
  }
  try {
    Json value = co_await (*handler)(state);
    co_return Answer{json_reply(version, value), keep};
  } catch (...) {
    // A handler fails only on a fault of ours (out of memory, say); the caller learns the status.
    co_return Answer{empty_reply(http::status::internal_server_error, version), false};
  }
}

boost::asio::awaitable<void> serve_connection(tcp::socket socket, std::shared_ptr<ServiceState> state,
                                              std::shared_ptr<Connections> connections,
                                              std::shared_ptr<Connections::Slot> slot) {
  beast::tcp_stream stream(std::move(socket));
  Seat seat(*connections, std::move(slot), stream.socket());
  co_await held_back();
  auto watchdog = std::make_shared<Watchdog>(stream.socket(), watchdog_period(deadlines()));
  watchdog->start();
  beast::flat_buffer buffer;
  error_code ec;
  bool made_room = false;
  for (;;) {
    const Deadlines limits = deadlines();
    // Between requests only the idle deadline runs; the read deadline starts with the first byte.
    // One chosen to make room goes on with whatever has come, and read_header decides.
    if (buffer.size() == 0 && seat.waits()) {
      watchdog->expires_after(limits.idle);
      auto space = buffer.prepare(kFirstRead);
      std::size_t got =
          co_await stream.async_read_some(space, boost::asio::redirect_error(boost::asio::use_awaitable, ec));
      // Cancelled to make room (the watchdog closes the socket instead).
      if (ec == boost::asio::error::operation_aborted && stream.socket().is_open()) {
        ec = {};
      } else if (ec) {
        break;
      } else {
        buffer.commit(got);
      }
    }
    watchdog->expires_after(limits.read);
    std::optional<Answer> answer = co_await read_and_answer(stream, buffer, *state, seat, made_room);
    if (!answer) break;
    answer->response.keep_alive(answer->keep_alive);
    answer->response.prepare_payload();
    watchdog->expires_after(limits.read);
    co_await http::async_write(stream, answer->response, boost::asio::redirect_error(boost::asio::use_awaitable, ec));
    if (ec || !answer->keep_alive) break;
  }
  // A lingering close: what the peer still sends (a body that was never read) is read and
  // dropped for a short while, so that closing does not reset the connection and destroy the
  // answer before the peer has read it. A connection closed to make room was sent nothing and
  // goes at once.
  if (!made_room) {
    stream.socket().shutdown(tcp::socket::shutdown_send, ec);
    watchdog->expires_after(kLinger);
    char scratch[16384];
    for (std::size_t dropped = 0; !ec && dropped < kLingerBytes;) {
      dropped += co_await stream.async_read_some(boost::asio::buffer(scratch),
                                                 boost::asio::redirect_error(boost::asio::use_awaitable, ec));
    }
  }
  watchdog->stop();
  stream.socket().close(ec);
}

// Children the program starts must not keep the service's sockets open.
void close_on_exec(int fd) {
  int flags = ::fcntl(fd, F_GETFD);
  if (flags >= 0) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
}

}  // namespace

std::span<const Route> routes() { return kRoutes; }

Deadlines deadlines() {
  return {std::chrono::milliseconds(g_idle_ms.load()), std::chrono::milliseconds(g_read_ms.load())};
}

namespace {

// The accept loop, on a strand of its own, where it also waits for room.
boost::asio::awaitable<void> accept_loop(tcp::acceptor& listener, std::shared_ptr<ServiceState> state) {
  auto& io = state->app.runtime.io();
  boost::asio::steady_timer retry(io);
  auto connections = std::make_shared<Connections>(co_await boost::asio::this_coro::executor);
  for (;;) {
    co_await connections->room(listener);
    error_code ec;
    auto strand = boost::asio::make_strand(io);
    tcp::socket socket(strand);
    co_await listener.async_accept(socket, boost::asio::redirect_error(boost::asio::use_awaitable, ec));
    if (ec == boost::asio::error::operation_aborted || !listener.is_open()) co_return;
    if (ec) {
      retry.expires_after(kAcceptRetry);
      co_await retry.async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, ec));
      continue;
    }
    g_taken.fetch_add(1, std::memory_order_relaxed);
    close_on_exec(socket.native_handle());
    auto executor = socket.get_executor();
    auto slot = connections->admit(executor);
    if (!slot) {
      socket.close(ec);
      continue;
    }
    boost::asio::co_spawn(executor, serve_connection(std::move(socket), state, connections, std::move(slot)),
                          [](std::exception_ptr) {});
  }
}

}  // namespace

boost::asio::awaitable<void> serve(tcp::acceptor& listener, std::shared_ptr<ServiceState> state) {
  close_on_exec(listener.native_handle());
  auto strand = boost::asio::make_strand(state->app.runtime.io());
  co_await boost::asio::co_spawn(strand, accept_loop(listener, std::move(state)), boost::asio::use_awaitable);
}

}  // namespace vellomar::service_detail

namespace vellomar::testing_seams {
void set_service_deadlines(std::chrono::milliseconds idle, std::chrono::milliseconds read) {
  vellomar::service_detail::g_idle_ms.store(idle.count());
  vellomar::service_detail::g_read_ms.store(read.count());
}

std::chrono::milliseconds set_service_wait_grace(std::chrono::milliseconds grace) {
  return std::chrono::milliseconds(vellomar::service_detail::g_wait_grace_ms.exchange(grace.count()));
}

void hold_service_connections(bool held) {
  using namespace vellomar::service_detail;
  std::lock_guard lock(g_held_lock);
  g_held.store(held);
  if (held) return;
  for (auto& gate : g_held_tasks) boost::asio::post(gate->get_executor(), [gate] { gate->cancel(); });
  g_held_tasks.clear();
}

ServiceAccepts service_accepts() {
  using namespace vellomar::service_detail;
  return {g_taken.load(), g_waiting_for_room.load(), g_reads_begun.load(), g_looked.load()};
}
}  // namespace vellomar::testing_seams
