// The common path of every request over real HTTP: routing, reading the body, the caller check,
// in that order, with the statuses and plain texts callers see.
#include <gtest/gtest.h>

#include <functional>

#include "service_fixture.hpp"

namespace vellomar::test {
namespace {

// Whole body of a 415. The rows compare these texts as callers see them, so a changed wording in
// the service has to be changed here too.
constexpr const char* kNoJson = "Expected request with `Content-Type: application/json`";
// Start of a 422, sent when the body is valid JSON but doesn't fit the record. Rows that know the
// complaint append it, such as "missing field `cwd`"; the others compare this start alone.
constexpr const char* kRecord = "Failed to deserialize the JSON body into the target type: ";
// Start of a 400; the rows that use it leave the parser's own message after it open.
constexpr const char* kSyntax = "Failed to parse the request body as JSON: ";
// Whole body of a 413. The limit is 2 MiB, 2,097,152 bytes: a body of that size passes and one
// byte more gets this text.
constexpr const char* kTooLarge = "Failed to buffer the request body: body limit exceeded";

// Says whether the test adds the right bearer token. A row with `None` that expects something
// other than 401 shows that its step comes before the caller check.
enum class Token { Right, None };

// A request body. Every test process builds the whole table whichever case it runs, so the
// bodies of several MiB are made only by the case that sends them (`Body::made`).
class Body {
 public:
  // Not explicit, so that a row can give a plain string for its body. The text moves into the
  // function, which hands out a copy on each call.
  Body(std::string text) : m_make([text = std::move(text)] { return text; }) {}
  // Needed for string literals in the table: going from a literal to `std::string` and on to
  // `Body` would be two user-defined conversions, and the language applies only one implicitly.
  Body(const char* text) : Body(std::string(text)) {}
  // Stores the function without calling it; the text comes into being in `text()`.
  static Body made(std::function<std::string()> make) { return Body(std::move(make), 0); }
  std::string text() const { return m_make(); }

 private:
  // The unused `int` keeps this constructor apart from the converting ones above, so a function
  // gets in only through `made`.
  Body(std::function<std::string()> make, int) : m_make(std::move(make)) {}
  // Runs on each call of `text()` and keeps no result, so a large body is built anew each time and
  // freed by its user.
  std::function<std::string()> m_make;
};

// One request and the answer it must get. The rows fill the fields by position, so the order here
// is part of the table; a new field belongs at the end with a default, like `exact`.
struct PathCase {
  const char* name;
  std::string method;
  std::string target;
  std::vector<Header> headers;  // the token is added by `token`
  Body body;
  Token token;
  int status;
  std::string body_starts;  // the whole body when `exact`
  // When false, only as many characters as `body_starts` has are compared.
  bool exact = true;
};

// A valid hook body of exactly `size` bytes, padded in a key that the hook ignores. The opening
// takes 19 bytes and the end 2, so 2,097,152 bytes need 2,097,131 letters. `size` must be at least
// 21, because the subtraction is unsigned and would wrap.
std::string big_body(std::size_t size) {
  std::string body = "{\"cwd\":\"/x\",\"pad\":\"";
  body.append(size - body.size() - 2, 'a');
  return body + "\"}";
}

// Writes the body in HTTP's chunked form: the length in hex, the data, and a last chunk of length
// 0. `{"cwd":"/x"}` has 12 bytes, so pieces of 4 give three chunks. An empty body gives the last
// chunk alone. `piece` must not be 0, or the loop never ends.
std::string chunked(const std::string& body, std::size_t piece) {
  std::string out;
  // Room enough for the 16 hex digits of a 64-bit length, the line end and the closing zero.
  char size[32];
  for (std::size_t at = 0; at < body.size(); at += piece) {
    // `substr` stops at the end of the body, so the last piece may be shorter; the size line is
    // therefore made from the part and not from `piece`.
    std::string part = body.substr(at, piece);
    std::snprintf(size, sizeof size, "%zx\r\n", part.size());
    out += size + part + "\r\n";
  }
  return out + "0\r\n\r\n";
}

// A chunked body of exactly this many bytes on the wire, chunk size lines and the last chunk
// included, in chunks of 64 KiB.
std::string chunked_of_wire_size(std::size_t wire) {
  // A first guess that leaves 1024 bytes for the framing. For 2,097,152 bytes on the wire this is
  // 2,096,128 bytes of data: 31 full chunks and one of 64,512.
  std::size_t data = wire - 1024;
  // Moving the data by less than a KiB keeps every chunk size line as long as it was.
  data += wire - chunked(big_body(data), 65536).size();
  // In that example the framing takes 292 bytes, so the guess falls 732 short and the data grows
  // to 2,096,860. The last chunk is then 65,244 bytes, still four hex digits, and the total comes
  // out right.
  return chunked(big_body(data), 65536);
}

// The same with a trailer field of this many bytes after the last chunk.
std::string with_trailer(std::string body, std::size_t field) {
  body.resize(body.size() - 2);  // the empty line that ends the body
  // `field` counts the whole line: 7 bytes for "X-Pad: ", the letters, and 2 for the line end, so
  // 1000 means 991 letters. It must be at least 9. The body grows by just `field` bytes, as the
  // empty line taken off above is put back at the end.
  return body + "X-Pad: " + std::string(field - 9, 'a') + "\r\n\r\n";
}

const Header kJson{"Content-Type", "application/json"};
const Header kChunked{"Transfer-Encoding", "chunked"};

class RequestPath : public ::testing::TestWithParam<PathCase> {};

// Sends one request per row and compares status and text. Read together, the rows fix the order of
// the steps: an unknown path gives 404 without a token, a missing content type 415, bad JSON 400
// and a bad record 422, also without one. Only a request that passes these meets the caller check.
TEST_P(RequestPath, AnswersWithTheStatusAndTextOfItsStep) {
  const PathCase& c = GetParam();
  std::vector<Header> headers = c.headers;
  // Added when the case runs, so the table needs no running service to be built.
  if (c.token == Token::Right) headers.push_back({"Authorization", bearer()});
  // This is where a body given through `Body::made` is built, so the other cases in the table cost
  // no memory for it.
  auto answer = http_exchange(test_service().port, request_bytes(c.method, c.target, headers, c.body.text()));
  // A closed connection without an answer fails here, also for bodies that the service refuses for
  // their size.
  ASSERT_TRUE(answer) << "no answer";
  EXPECT_EQ(answer->status, c.status);
  if (c.exact) {
    EXPECT_EQ(answer->body, c.body_starts);
  } else {
    EXPECT_EQ(answer->body.substr(0, c.body_starts.size()), c.body_starts);
  }
  // Error texts must be marked as plain UTF-8 text. Refusals by the caller check are left out, and
  // so are answers with an empty body, such as the 404 and 405 rows.
  if (answer->status >= 400 && answer->status != 401 && answer->status != 403 && !answer->body.empty()) {
    EXPECT_EQ(answer->headers["content-type"], "text/plain; charset=utf-8");
  }
}

// Compared byte for byte, so the order of the keys and the version count. It also takes for
// granted that the service is not paused.
const std::string kHealth = R"({"ok":true,"paused":false,"version":"0.1.0"})";

// Some rows need care. The row with a NUL gives its length, 12 bytes of JSON, the NUL and 4 more,
// because a plain literal would end at the NUL. For chunked bodies the limit covers the framing
// too: 2 MiB on the wire passes and one byte more fails. In the trailer row the chunks stay 600
// bytes below the limit and 1000 bytes of trailer carry it 400 past. The 3 MiB body for an unknown
// path gets 404 and not 413, so the route is settled before the size counts.
INSTANTIATE_TEST_SUITE_P(
    Table, RequestPath,
    ::testing::Values(
        PathCase{"health", "GET", "/v1/health", {}, "", Token::Right, 200, kHealth},
        PathCase{"health_with_query", "GET", "/v1/health?probe=1", {}, "", Token::Right, 200, kHealth},
        PathCase{"health_without_token", "GET", "/v1/health", {}, "", Token::None, 401, ""},
        PathCase{"unknown_path", "GET", "/v1/nothing", {}, "", Token::Right, 404, ""},
        PathCase{"root_path", "GET", "/", {}, "", Token::None, 404, ""},
        PathCase{"unknown_path_with_json", "POST", "/v1/hook/other", {kJson}, "{}", Token::Right, 404, ""},
        PathCase{"path_differs_in_case", "GET", "/V1/health", {}, "", Token::Right, 404, ""},
        PathCase{"get_of_a_post_route", "GET", "/v1/hook/pre-edit", {}, "", Token::Right, 405, ""},
        PathCase{"post_of_the_get_route", "POST", "/v1/health", {kJson}, "{}", Token::Right, 405, ""},
        PathCase{"delete_of_tool_calls", "DELETE", "/v1/mcp/call", {}, "", Token::Right, 405, ""},
        PathCase{"head_of_health", "HEAD", "/v1/health", {}, "", Token::Right, 405, ""},
        PathCase{"no_content_type", "POST", "/v1/hook/pre-edit", {}, R"({"cwd":"/x"})", Token::Right, 415, kNoJson},
        PathCase{"plain_text_type",
                 "POST",
                 "/v1/hook/session-start",
                 {{"Content-Type", "text/plain"}},
                 R"({"cwd":"/x"})",
                 Token::Right,
                 415,
                 kNoJson},
        PathCase{"no_content_type_before_token", "POST", "/v1/mcp/call", {}, "{}", Token::None, 415, kNoJson},
        PathCase{"json_type_with_charset",
                 "POST",
                 "/v1/hook/pre-edit",
                 {{"Content-Type", "application/json; charset=utf-8"}},
                 R"({"cwd":"/x"})",
                 Token::Right,
                 200,
                 R"({"decision":"allow"})"},
        PathCase{"json_type_in_capitals",
                 "POST",
                 "/v1/hook/pre-edit",
                 {{"content-type", "Application/JSON"}},
                 R"({"cwd":"/x"})",
                 Token::Right,
                 200,
                 R"({"decision":"allow"})"},
        PathCase{"not_json_without_token", "POST", "/v1/mcp/call", {kJson}, "tool=x", Token::None, 400, kSyntax, false},
        PathCase{"empty_body", "POST", "/v1/hook/pre-edit", {kJson}, "", Token::Right, 400, kSyntax, false},
        PathCase{"nul_after_the_value",
                 "POST",
                 "/v1/hook/pre-edit",
                 {kJson},
                 std::string("{\"cwd\":\"/x\"}\0junk", 17),
                 Token::Right,
                 400,
                 kSyntax,
                 false},
        PathCase{"invalid_utf8",
                 "POST",
                 "/v1/hook/pre-edit",
                 {kJson},
                 "{\"cwd\":\"/x\xff\"}",
                 Token::Right,
                 400,
                 kSyntax,
                 false},
        PathCase{"trailing_text",
                 "POST",
                 "/v1/hook/pre-edit",
                 {kJson},
                 R"({"cwd":"/x"} {})",
                 Token::Right,
                 400,
                 kSyntax,
                 false},
        PathCase{"too_deep",
                 "POST",
                 "/v1/mcp/call",
                 {kJson},
                 "{\"tool\":\"x\",\"args\":" + std::string(600, '[') + std::string(600, ']') + "}",
                 Token::Right,
                 400,
                 kSyntax,
                 false},
        PathCase{"missing_cwd",
                 "POST",
                 "/v1/hook/session-start",
                 {kJson},
                 R"({"sessionId":"s"})",
                 Token::None,
                 422,
                 std::string(kRecord) + "missing field `cwd`"},
        PathCase{"repeated_key",
                 "POST",
                 "/v1/hook/pre-edit",
                 {kJson},
                 R"({"cwd":"/a","cwd":"/b"})",
                 Token::None,
                 422,
                 std::string(kRecord) + "duplicate field `cwd`"},
        PathCase{"wrong_type",
                 "POST",
                 "/v1/hook/pre-edit",
                 {kJson},
                 R"({"cwd":"/a","filePath":7})",
                 Token::Right,
                 422,
                 kRecord,
                 false},
        PathCase{
            "not_an_object", "POST", "/v1/mcp/call", {kJson}, R"(["pro_status"])", Token::Right, 422, kRecord, false},
        PathCase{"tool_missing",
                 "POST",
                 "/v1/mcp/call",
                 {kJson},
                 R"({"cwd":"/x"})",
                 Token::Right,
                 422,
                 std::string(kRecord) + "missing field `tool`"},
        PathCase{"record_before_origin",
                 "POST",
                 "/v1/hook/pre-edit",
                 {kJson, {"Origin", "https://evil.example"}},
                 "{}",
                 Token::Right,
                 422,
                 std::string(kRecord) + "missing field `cwd`"},
        PathCase{"unknown_keys_ignored",
                 "POST",
                 "/v1/hook/pre-edit",
                 {kJson},
                 R"({"cwd":"/x","extra":{"deep":[1,2]},"tool_input":null})",
                 Token::Right,
                 200,
                 R"({"decision":"allow"})"},
        PathCase{"null_optionals",
                 "POST",
                 "/v1/hook/session-start",
                 {kJson},
                 R"({"cwd":"/x","sessionId":null,"source":null})",
                 Token::Right,
                 200,
                 R"({"context":null})"},
        PathCase{"body_over_the_limit",
                 "POST",
                 "/v1/hook/pre-edit",
                 {kJson},
                 Body::made([] { return big_body(2 * 1024 * 1024 + 1); }),
                 Token::Right,
                 413,
                 kTooLarge},
        PathCase{"body_at_the_limit",
                 "POST",
                 "/v1/hook/pre-edit",
                 {kJson},
                 Body::made([] { return big_body(2 * 1024 * 1024); }),
                 Token::Right,
                 200,
                 R"({"decision":"allow"})"},
        PathCase{"chunked_body",
                 "POST",
                 "/v1/hook/pre-edit",
                 {kJson, kChunked},
                 chunked(R"({"cwd":"/x"})", 4),
                 Token::Right,
                 200,
                 R"({"decision":"allow"})"},
        PathCase{"chunked_body_over_the_limit",
                 "POST",
                 "/v1/hook/pre-edit",
                 {kJson, kChunked},
                 Body::made([] { return chunked(big_body(2 * 1024 * 1024 + 10), 65536); }),
                 Token::Right,
                 413,
                 kTooLarge},
        PathCase{"chunked_body_at_the_limit_on_the_wire",
                 "POST",
                 "/v1/hook/pre-edit",
                 {kJson, kChunked},
                 Body::made([] { return chunked_of_wire_size(2 * 1024 * 1024); }),
                 Token::Right,
                 200,
                 R"({"decision":"allow"})"},
        PathCase{"chunked_body_whose_size_lines_carry_it_past_the_limit",
                 "POST",
                 "/v1/hook/pre-edit",
                 {kJson, kChunked},
                 Body::made([] { return chunked_of_wire_size(2 * 1024 * 1024 + 1); }),
                 Token::Right,
                 413,
                 kTooLarge},
        PathCase{"chunked_body_whose_trailer_carries_it_past_the_limit",
                 "POST",
                 "/v1/hook/pre-edit",
                 {kJson, kChunked},
                 Body::made([] { return with_trailer(chunked_of_wire_size(2 * 1024 * 1024 - 600), 1000); }),
                 Token::Right,
                 413,
                 kTooLarge},
        PathCase{"chunked_body_with_a_trailer",
                 "POST",
                 "/v1/hook/pre-edit",
                 {kJson, kChunked},
                 with_trailer(chunked(R"({"cwd":"/x"})", 5), 1000),
                 Token::Right,
                 200,
                 R"({"decision":"allow"})"},
        PathCase{"large_body_for_an_unknown_path",
                 "POST",
                 "/v1/other",
                 {kJson},
                 Body::made([] { return big_body(3 * 1024 * 1024); }),
                 Token::Right,
                 404,
                 ""}),
    [](const auto& info) { return std::string(info.param.name); });

// Uses one connection throughout, so an answer that closed it, or one that left bytes unread,
// would spoil the next exchange.
TEST(RequestPath, KeepsTheConnectionForTheNextRequest) {
  HttpConnection connection(test_service().port);
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(connection.send(request_bytes("GET", "/v1/health", {{"Authorization", bearer()}})));
    auto answer = connection.answer();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200);
  }
  // Two requests in one write are answered in order.
  std::string two =
      request_bytes("GET", "/v1/nothing", {}) + request_bytes("GET", "/v1/health", {{"Authorization", bearer()}});
  // The first request has no token and an unknown path, the second is a good one. Their different
  // statuses, 404 and 200, show which answer belongs to which.
  ASSERT_TRUE(connection.send(two));
  // Answers carry no mark of their request, so they have to be read in the order in which the
  // requests were written.
  auto first = connection.answer();
  auto second = connection.answer();
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->status, 404);
  EXPECT_EQ(second->status, 200);
}

// Plays a client that sends its head first and holds back the body until it is told to go on. A
// service that waited for the body without a word would leave both sides waiting.
TEST(RequestPath, AnswersContinueBeforeABodyThatWaitsForIt) {
  HttpConnection connection(test_service().port);
  std::string body = R"({"cwd":"/x"})";
  // Written out by hand because the head has to go alone, while its Content-Length already
  // announces the 12 bytes of a body that hasn't been sent.
  std::string head =
      "POST /v1/hook/pre-edit HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nAuthorization: " + bearer() +
      "\r\nExpect: 100-continue\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n";
  ASSERT_TRUE(connection.send(head));
  // Reads the interim answer. It doesn't finish the request, so a second answer must follow on the
  // same connection.
  auto go_on = connection.answer();
  ASSERT_TRUE(go_on);
  EXPECT_EQ(go_on->status, 100);
  // Goes out only after the 100 has been seen, so that answer can't have been set off by the body.
  ASSERT_TRUE(connection.send(body));
  auto answer = connection.answer();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200);
  // The final answer is the usual one for this hook, so the wait has cost the body nothing.
  EXPECT_EQ(answer->body, R"({"decision":"allow"})");
}

}  // namespace
}  // namespace vellomar::test
