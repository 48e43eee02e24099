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
// Once this many are open, each new connection closes one that only waits, or one whose
// request's head is still coming after the grace below, so that neither idle nor slow clients,
// however many are opened, shut out the next hook call. It closes ahead of need: a close takes
// effect only once the connection's task runs, which on a busy machine may be long after, and the
// quarter above the share is room for the closes in flight. Those that have waited longest for
// their next request go first, then those reading a head for longer than the grace, longest
// first, then those whose tasks have not looked at them yet, oldest first, though not while a
// head is being read at all. One chosen whose request's head has come whole by the time its task
// looks is served after all; one with part of a head is closed. At the cap, the accept loop takes
// no new connection (the kernel holds it in the listen queue) until one of those closed is gone,
// or until the grace of the longest reading one has run out; only when every slot is busy with a
// request whose head has come is a new connection closed at once.
constexpr std::size_t kIdleShare = kMaxConnections * 3 / 4;
// The hook and tool programs send each request whole, in one write. A head that is still coming
// this long after its first bytes were read is no hook call; until the slots run short it keeps
// its place all the same, within the read deadline. Short beside the hook programs' own limit on
// a call (2.5 s), as a hook call that finds every slot so taken waits in the listen queue for it.
constexpr auto kHeadGrace = std::chrono::seconds(1);
// The lingering close's bounds.
constexpr auto kLinger = std::chrono::seconds(1);
constexpr std::size_t kLingerBytes = 8 * 1024 * 1024;
// After a failed accept (out of descriptors, say), wait this long before the next one.
constexpr auto kAcceptRetry = std::chrono::milliseconds(50);

std::atomic<std::int64_t> g_idle_ms{30'000};
std::atomic<std::int64_t> g_read_ms{10'000};

// What the tests see of the accept loop, and the hold they put on the connection tasks.
std::atomic<std::size_t> g_taken{0};
std::atomic<bool> g_waiting_for_room{false};
std::atomic<std::size_t> g_heads_begun{0};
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

class Seat;
boost::asio::awaitable<std::string> read_header(beast::tcp_stream& stream, beast::flat_buffer& buffer,
                                                http::request_parser<http::string_body>& parser, Seat& seat,
                                                error_code& ec, bool& made_room);

// How reading a body ended.
enum class BodyEnd { Whole, TooLarge, LineTooLong, TrailerTooLarge, Malformed, Gone };

// Reads the rest of the body into the parser, counting every byte of it on the wire. The parser
// takes whatever it can of the buffer at once (chunk data as it comes) and leaves only an
// unfinished chunk size line or trailer there, so the buffer stays small and every byte is
// looked at a bounded number of times, whatever the body's size or shape.
boost::asio::awaitable<BodyEnd> read_body(beast::tcp_stream& stream, beast::flat_buffer& buffer,
                                          http::request_parser<http::string_body>& parser, error_code& ec) {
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
    std::size_t got = co_await stream.async_read_some(buffer.prepare(kBodyRead),
                                                      boost::asio::redirect_error(boost::asio::use_awaitable, ec));
    if (ec) co_return BodyEnd::Gone;
    buffer.commit(got);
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
  if (ec == http::error::header_limit) {
    co_return Answer{empty_reply(http::status::request_header_fields_too_large, 11), false};
  }
  if (ec) {
    if (is_malformed(ec)) co_return Answer{empty_reply(http::status::bad_request, 11), false};
    co_return std::nullopt;
  }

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
      auto expect = req[http::field::expect];
      if (ascii_lower(std::string_view(expect.data(), expect.size())) == "100-continue") {
        http::response<http::empty_body> go_on(http::status::continue_, version);
        co_await http::async_write(stream, go_on, boost::asio::redirect_error(boost::asio::use_awaitable, ec));
        if (ec) co_return std::nullopt;
      }
      switch (co_await read_body(stream, buffer, parser, ec)) {
        case BodyEnd::Whole:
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
        case BodyEnd::Gone:
          co_return std::nullopt;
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
// request, longest first, those whose request's head has been coming for longer than the grace,
// longest first, and those whose tasks have not started yet. The accept loop admits each new one;
// a connection's own task says when it waits, when it reads a head and when it works, and leaves
// at its end. A connection chosen to make room has its wait cancelled on its own strand; its task
// closes it unless a request's whole head has come meanwhile.
class Connections : public std::enable_shared_from_this<Connections> {
 public:
  enum class Place { Working, Fresh, Idle, Reading };
  struct Slot {
    explicit Slot(boost::asio::any_io_executor executor) : executor(std::move(executor)) {}
    boost::asio::any_io_executor executor;
    tcp::socket* socket = nullptr;  // set and cleared by the connection's task, on its strand
    // The fields below are under the lock.
    Place place = Place::Working;
    std::list<std::shared_ptr<Slot>>::iterator at;        // its place in the list of `place`
    std::chrono::steady_clock::time_point reading_since;  // while Reading: when its head began
    bool evicted = false;                                 // chosen to make room
  };

  // The accept loop's strand, where it waits for room.
  explicit Connections(boost::asio::any_io_executor loop) : m_room(std::move(loop)) {}

  // On the accept loop's strand, before each accept. Returns once a new connection can have a
  // slot, or when every open one is busy with a request whose head has come (admit then refuses
  // it). At the cap nothing is closed before the next connection is there to take the room: the
  // one accepted last may be a hook call whose request is on its way. Then, while those closed to
  // make room are still open, or while the longest reading one is within its grace, the loop
  // waits for one to go or for that grace to run out.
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
      auto until = std::chrono::steady_clock::time_point::max();
      {
        std::lock_guard lock(m_lock);
        if (m_open < kMaxConnections) co_return;
        make_room();
        if (m_evicted == 0) {
          if (m_reading.empty()) co_return;
          until = m_reading.front()->reading_since + kHeadGrace;
        }
        m_room_wanted = true;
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
    put(*slot, slot, Place::Fresh);
    return slot;
  }

  // The connection is about to wait for its next request. False when it was chosen to make room:
  // its task then looks at what has come without waiting.
  bool waits(const std::shared_ptr<Slot>& slot) {
    std::lock_guard lock(m_lock);
    if (slot->evicted) return false;
    put(*slot, slot, Place::Idle);
    return true;
  }

  // The connection is about to wait for more of a request's head; its grace runs from the first
  // time. False when it was chosen to make room, as for waits().
  bool reads(const std::shared_ptr<Slot>& slot) {
    std::lock_guard lock(m_lock);
    if (slot->evicted) return false;
    if (slot->place != Place::Reading) {
      g_heads_begun.fetch_add(1, std::memory_order_relaxed);
      slot->reading_since = std::chrono::steady_clock::now();
      put(*slot, slot, Place::Reading);
    }
    return true;
  }

  // The connection has a request's whole head: it is served, even if it was chosen to make room
  // meanwhile.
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
  std::list<std::shared_ptr<Slot>>& list(Place place) {
    switch (place) {
      case Place::Idle:
        return m_idle;
      case Place::Reading:
        return m_reading;
      default:
        return m_fresh;
    }
  }

  // Moves the slot to the end of the list of `place` (none for Working); `self` is the slot's own
  // pointer, needed only when it goes into a list.
  void put(Slot& slot, const std::shared_ptr<Slot>& self, Place place) {
    if (slot.place != Place::Working) list(slot.place).erase(slot.at);
    slot.place = place;
    if (place != Place::Working) slot.at = list(place).insert(list(place).end(), self);
  }

  // Past the share, closes those that could be closed: the longest idle, then the longest reading
  // once its grace has run out, then the oldest not looked at, but only while no head is being
  // read: one of those may be a hook call whose bytes are on their way, while a slow head becomes
  // one that can go within the grace. Done as each new connection comes, before it counts, so that
  // the one just accepted is not closed to make room for nothing.
  void make_room() {
    while (m_open - m_evicted >= kIdleShare) {
      if (!m_idle.empty()) {
        evict(m_idle.front());
      } else if (!m_reading.empty()) {
        if (std::chrono::steady_clock::now() < m_reading.front()->reading_since + kHeadGrace) return;
        evict(m_reading.front());
      } else if (!m_fresh.empty()) {
        evict(m_fresh.front());
      } else {
        return;
      }
    }
  }

  void evict(std::shared_ptr<Slot> slot) {
    put(*slot, nullptr, Place::Working);
    slot->evicted = true;
    ++m_evicted;
    // A task that waits for a request or for more of a head learns of it at once; one not
    // started yet, when it starts.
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

  // A connection chosen to make room whose request's head came first.
  void keep(Slot& slot) {
    slot.evicted = false;
    --m_evicted;
    wake_if_room();
  }

  void wake_if_room() {
    if (!m_room_wanted || (m_open >= kMaxConnections && m_evicted > 0)) return;
    m_room_wanted = false;
    boost::asio::post(m_room.get_executor(), [self = shared_from_this()] { self->m_room.cancel(); });
  }

  std::mutex m_lock;
  std::size_t m_open = 0;
  std::size_t m_evicted = 0;  // chosen to make room, their tasks not yet ended
  std::list<std::shared_ptr<Slot>> m_idle;
  std::list<std::shared_ptr<Slot>> m_fresh;
  std::list<std::shared_ptr<Slot>> m_reading;  // by reading_since: each joins when its head begins
  boost::asio::steady_timer m_room;            // on the accept loop's strand
  bool m_room_wanted = false;
};

// A connection's place among the open ones, from the start of its task to its end, whichever
// way the task ends.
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

  bool waits() { return m_connections.waits(m_slot); }
  bool reads() { return m_connections.reads(m_slot); }
  void works() { m_connections.works(*m_slot); }

 private:
  Connections& m_connections;
  std::shared_ptr<Connections::Slot> m_slot;
};

// Reads the header block into the parser and returns its bytes as they were sent. A connection
// chosen to make room reads only what has already come: `made_room` when that is not a whole
// head, and the connection ends unanswered.
boost::asio::awaitable<std::string> read_header(beast::tcp_stream& stream, beast::flat_buffer& buffer,
                                                http::request_parser<http::string_body>& parser, Seat& seat,
                                                error_code& ec, bool& made_room) {
  std::string raw;
  bool chosen = false;
  for (;;) {
    auto data = buffer.data();
    std::size_t used = parser.put(data, ec);
    raw.append(static_cast<const char*>(data.data()), used);
    buffer.consume(used);
    if (ec != http::error::need_more) break;
    ec = {};
    if (parser.is_header_done()) break;
    chosen = chosen || !seat.reads();
    std::size_t got = 0;
    if (chosen) {
      // Whatever is still to come would come too late.
      std::size_t ready = stream.socket().available(ec);
      if (!ec && ready > 0) got = stream.socket().read_some(buffer.prepare(std::min(ready, kFirstRead)), ec);
      if (ec || got == 0) {
        ec = {};
        made_room = true;
        co_return raw;
      }
    } else {
      got = co_await stream.async_read_some(buffer.prepare(kFirstRead),
                                            boost::asio::redirect_error(boost::asio::use_awaitable, ec));
      // Cancelled to make room (the watchdog closes the socket instead).
      if (ec == boost::asio::error::operation_aborted && stream.socket().is_open()) {
        ec = {};
        chosen = true;
        continue;
      }
    }
    if (ec) {
      if (ec == boost::asio::error::eof)
        ec = parser.got_some() ? http::error::partial_message : http::error::end_of_stream;
      co_return raw;
    }
    buffer.commit(got);
  }
  seat.works();
  co_return raw;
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
  return {g_taken.load(), g_waiting_for_room.load(), g_heads_begun.load()};
}
}  // namespace vellomar::testing_seams
