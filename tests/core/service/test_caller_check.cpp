// Who may call: no origin header, and the bearer token exactly as the discovery file gives it.
#include <gtest/gtest.h>

#include "service_fixture.hpp"

namespace vellomar::test {
namespace {

// One row of the table: the headers a caller sends and the status that must come back. `headers`
// is a plain function pointer, so the lambdas in the table can't capture anything; the token is
// handed in when the case runs, and the table itself can be built without a running service.
struct CallerCase {
  const char* name;
  // Builds the headers from the right token.
  std::vector<Header> (*headers)(const std::string& token);
  // Also decides the body check: with a status other than 200 the body must be empty.
  int status;
};

// Gives a token of the same length that differs in its last character only: one ending in 'A' gets
// 'B', and one with another ending gets 'A', so the result can never equal the input. The token
// must not be empty, because `back()` on an empty string is undefined.
std::string changed_last(std::string token) {
  token.back() = token.back() == 'A' ? 'B' : 'A';
  return token;
}

class CallerCheck : public ::testing::TestWithParam<CallerCase> {};

// Each row sends one health request, so the status depends on the headers alone and not on a
// request body. The token is read from the service's state, because the rows have to build right
// and wrong header values from it themselves.
TEST_P(CallerCheck, PassesOnlyTheRightBearerWithoutOrigin) {
  const CallerCase& c = GetParam();
  auto answer = get_health(c.headers(test_service().state->token));
  // Stops the case here when no answer came, since the lines below read through `answer`.
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, c.status);
  if (c.status != 200) {
    // A refusal must not explain itself: neither 401 nor 403 carries a text.
    EXPECT_EQ(answer->body, "");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, CallerCheck,
    ::testing::Values(
        CallerCase{"right_token",
                   [](const std::string& t) {
                     return std::vector<Header>{{"Authorization", "Bearer " + t}};
                   },
                   200},
        CallerCase{"header_name_in_any_case",
                   [](const std::string& t) {
                     // HTTP header names are compared without regard to case, so this has to count
                     // as the same header.
                     return std::vector<Header>{{"aUtHoRiZaTiOn", "Bearer " + t}};
                   },
                   200},
        CallerCase{"blanks_after_the_colon",
                   [](const std::string& t) {
                     // White space between the colon and the value is not part of the value in
                     // HTTP, so this row must fare like `right_token`.
                     return std::vector<Header>{{"Authorization", "  Bearer " + t}};
                   },
                   200},
        CallerCase{"origin_with_right_token",
                   [](const std::string& t) {
                     // The token is right and the answer is still 403: an origin is refused on its
                     // own account, even one that names the local machine.
                     return std::vector<Header>{{"Authorization", "Bearer " + t}, {"Origin", "http://127.0.0.1"}};
                   },
                   403},
        CallerCase{"empty_origin_in_lower_case",
                   [](const std::string& t) {
                     // The presence of the header counts and not its value: an empty origin is
                     // refused as well, here also with a lower-case name and placed before the
                     // token.
                     return std::vector<Header>{{"origin", ""}, {"Authorization", "Bearer " + t}};
                   },
                   403},
        CallerCase{"origin_without_token",
                   [](const std::string&) {
                     // Both checks would fail here. The 403 shows that the origin is looked at
                     // before the token, which would give 401.
                     return std::vector<Header>{{"ORIGIN", "null"}};
                   },
                   403},
        CallerCase{"no_authorization", [](const std::string&) { return std::vector<Header>{}; }, 401},
        CallerCase{"scheme_in_lower_case",
                   [](const std::string& t) {
                     // Unlike the header name, the scheme is compared with its case.
                     return std::vector<Header>{{"Authorization", "bearer " + t}};
                   },
                   401},
        CallerCase{"two_blanks_after_scheme",
                   [](const std::string& t) {
                     // Just one blank may stand between scheme and token; the second is not
                     // skipped.
                     return std::vector<Header>{{"Authorization", "Bearer  " + t}};
                   },
                   401},
        CallerCase{"trailing_blank",
                   [](const std::string& t) {
                     // White space at the end is not forgiven as it is at the start, so the value
                     // has to reach the check with its last blank still on it. The next row asks
                     // the same for a tab.
                     return std::vector<Header>{{"Authorization", "Bearer " + t + " "}};
                   },
                   401},
        CallerCase{"trailing_tab",
                   [](const std::string& t) {
                     return std::vector<Header>{{"Authorization", "Bearer " + t + "\t"}};
                   },
                   401},
        CallerCase{"tab_for_the_blank",
                   [](const std::string& t) {
                     return std::vector<Header>{{"Authorization", "Bearer\t" + t}};
                   },
                   401},
        CallerCase{"scheme_alone",
                   [](const std::string&) {
                     return std::vector<Header>{{"Authorization", "Bearer"}};
                   },
                   401},
        CallerCase{"token_alone",
                   [](const std::string& t) {
                     return std::vector<Header>{{"Authorization", t}};
                   },
                   401},
        CallerCase{"last_character_changed",
                   [](const std::string& t) {
                     // Has the right length, so only a comparison that reaches the last character
                     // refuses it.
                     return std::vector<Header>{{"Authorization", "Bearer " + changed_last(t)}};
                   },
                   401},
        CallerCase{"token_cut_short",
                   [](const std::string& t) {
                     // A proper prefix of the token, 42 of its 43 characters: a comparison that
                     // stopped at the end of the shorter string would let it pass.
                     return std::vector<Header>{{"Authorization", "Bearer " + t.substr(0, t.size() - 1)}};
                   },
                   401},
        CallerCase{"token_with_more",
                   [](const std::string& t) {
                     // The opposite case, 44 characters that begin with the whole token.
                     return std::vector<Header>{{"Authorization", "Bearer " + t + "x"}};
                   },
                   401},
        CallerCase{"byte_outside_ascii",
                   [](const std::string& t) {
                     // Keeps the length at 43 and puts a byte with its top bit set at the end. The
                     // request must be refused with 401 like other wrong tokens, not fail in some
                     // other way.
                     return std::vector<Header>{{"Authorization", "Bearer " + t.substr(0, t.size() - 1) + "\xe9"}};
                   },
                   401},
        CallerCase{"first_header_wrong_second_right",
                   [](const std::string& t) {
                     // With two such headers the first one decides. This row and the next are a
                     // pair: wrong then right gives 401, right then wrong gives 200.
                     return std::vector<Header>{{"Authorization", "Bearer " + changed_last(t)},
                                                {"Authorization", "Bearer " + t}};
                   },
                   401},
        CallerCase{"first_header_right_second_wrong",
                   [](const std::string& t) {
                     return std::vector<Header>{{"Authorization", "Bearer " + t}, {"Authorization", "Bearer x"}};
                   },
                   200}),
    [](const auto& info) { return std::string(info.param.name); });

// Sends one hook call with an origin and one with a wrong token, then checks that neither left a
// trace: the counter stands where it stood and no session was entered.
TEST(CallerCheck, RefusedHookCallsCountNothing) {
  TempDir root;
  set_guarded({root.path().string()});
  auto& state = *test_service().state;
  // The service is shared with other tests in the process, so the count is compared with its value
  // before the calls and not with zero.
  std::uint64_t hooks = state.hooks_served.load();
  std::string body = R"({"cwd":")" + root.path().string() + R"(","sessionId":"refused-caller"})";
  auto forbidden = post_json("/v1/hook/session-start", body, {{"Origin", "x"}});
  // Built by hand because this call needs a wrong bearer token.
  auto wrong = http_exchange(
      test_service().port, request_bytes("POST", "/v1/hook/pre-edit",
                                         {{"Content-Type", "application/json"}, {"Authorization", "Bearer x"}}, body));
  ASSERT_TRUE(forbidden && wrong);
  EXPECT_EQ(forbidden->status, 403);
  EXPECT_EQ(wrong->status, 401);
  EXPECT_EQ(state.hooks_served.load(), hooks);
  // The sessions belong to the running service, so they are read under their lock. Both bodies
  // carry the same session id, so one look covers both calls.
  std::lock_guard lock(state.sessions_lock);
  EXPECT_EQ(state.sessions.count("refused-caller"), 0u);
}

// Pins the form of the token. The rows above that cut off or change its last character also need
// it not to be empty.
TEST(CallerCheck, TokenIsFortyThreeUrlSafeCharacters) {
  const std::string& token = test_service().state->token;
  ASSERT_EQ(token.size(), 43u);
  for (char c : token) {
    // The cast matters: `std::isalnum` is undefined for a negative value, which a plain `char` may
    // hold.
    EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_') << c;
  }
}

}  // namespace
}  // namespace vellomar::test
