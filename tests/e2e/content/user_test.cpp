// The user directory: the paged account search and the caller's own account,
// and the guard in front of every content route.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "tests/e2e/content/env.hpp"

namespace content {
namespace {

TEST(UserFind, OnlyTheCallersOwnAccount) {
  const auto& me = Me();
  // A real account, so its refusal comes from ownership and not from absence. The unknown id "x"
  // gets the same answer, which therefore does not tell whether an account exists.
  auto other = support::Register("content-other", "secret-pass", "Other");
  std::string upper = me.id;
  // The lambda takes an unsigned char because `std::toupper` is undefined for negative values
  // other than EOF.
  std::transform(upper.begin(), upper.end(), upper.begin(),
                 [](unsigned char ch) { return std::toupper(ch); });
  // An id without any letters would equal its upper-case form, and the case expecting a refusal
  // would then ask for the caller's own account.
  ASSERT_NE(upper, me.id);

  const struct {
    std::string id;
    int status;
    std::string body;
  } cases[] = {
      {me.id, 200,
       R"({"id":")" + me.id +
           R"(","username":"content-caller","name":"Content Caller","score":0})"},
      {other.id, 400, R"({"error":"Wrong user"})"},
      {upper, 400, R"({"error":"Wrong user"})"},
      {"x", 400, R"({"error":"Wrong user"})"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.id);
    // Marked before the request so that only output written from here on is searched.
    auto mark = OutputMark();
    auto res = Get("/user/" + tc.id);
    EXPECT_EQ(res.status, tc.status);
    EXPECT_EQ(res.body, tc.body);
    auto output = OutputSince(mark);
    EXPECT_TRUE(HasLine(output, "id " + tc.id)) << output;
    // The trace names both the id asked for and the caller, on refused requests too.
    EXPECT_TRUE(HasLine(output, "user_id " + me.id)) << output;
  }
}

TEST(UserFind, DeletedAccountWithAValidToken) {
  // The token is issued before the row is deleted and is still accepted afterwards: the request
  // passes the guard and the ownership check, then fails at the lookup with 400 instead of 401.
  auto gone = support::Register("content-gone");
  Sql("DELETE FROM `user` WHERE id = " + Lit(gone.id));
  auto res = support::Authed(gone.token, "GET", "/user/" + gone.id);
  EXPECT_EQ(res.status, 400);
  EXPECT_EQ(res.body, R"({"error":"record not found"})");
}

TEST(UserList, SearchByNameOrUsernameAndNewestFirst) {
  // Written directly so that their creation order is fixed and newest of all.
  const struct {
    const char* username;
    const char* name;
    const char* created;
  } rows[] = {
      {"dir-zeta", "Abby Dir", "2040-01-01 00:00:01"},
      {"dir-amy", "Carl", "2040-01-01 00:00:02"},
      {"dir-carl", "Bob Dir", "2040-01-01 00:00:03"},
  };
  for (const auto& r : rows) {
    Sql(std::string("INSERT INTO `user` (id, username, name, score, password, updated_at, "
                    "created_at) VALUES (UUID(), ") +
        Lit(r.username) + ", " + Lit(r.name) + ", 7, 'not-a-hash', NOW(3), " + Lit(r.created) +
        ")");
  }
  // "carl" finds dir-carl by username and dir-amy by her name Carl, with Bob Dir sorted before
  // Carl. In "d_r-a" the underscore acts as the SQL LIKE wildcard for one character, so it matches
  // "dir-a" and leaves only dir-amy.
  const struct {
    std::string query;
    std::vector<std::string> usernames;
    int64_t total;  // -1: every account
  } cases[] = {
      // q matches name or username, ordered by name.
      {"q=dir", {"dir-zeta", "dir-carl", "dir-amy"}, 3},
      {"q=carl", {"dir-carl", "dir-amy"}, 2},
      {"q=dir&page=2&limit=2", {"dir-amy"}, 3},
      {"q=d_r-a", {"dir-amy"}, 1},
      // No q: every account, newest first.
      {"limit=3", {"dir-carl", "dir-amy", "dir-zeta"}, -1},
  };
  // Counted after the inserts, and valid for the whole loop because the searches add no accounts.
  // With "limit=3" the data stops at three rows while the total still covers the table.
  const std::string everyone = Scalar("SELECT count(*) FROM `user`");
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.query);
    auto res = Get("/user?" + tc.query);
    ASSERT_EQ(res.status, 200) << res.body;
    auto body = res.Json();
    EXPECT_EQ(Members(body),
              (std::vector<std::string>{"data", "total", "page", "totalPage", "pageSize"}));
    EXPECT_EQ(DataMember(body, "username"), tc.usernames);
    EXPECT_EQ(std::to_string(body.at("total").as_int64()),
              tc.total < 0 ? everyone : std::to_string(tc.total));
    // Exactly these four members, so neither the password column nor the timestamps appear in the
    // listing.
    for (const auto& row : body.at("data").as_array())
      EXPECT_EQ(Members(row), (std::vector<std::string>{"id", "username", "name", "score"}));
  }
}

TEST(Guard, EveryContentRouteNeedsAToken) {
  // A new content route has to be added here by hand to be covered.
  const struct {
    const char* method;
    const char* path;
  } routes[] = {
      {"GET", "/user"},     {"GET", "/user/x"},    {"GET", "/program"}, {"GET", "/program/x"},
      {"POST", "/program"}, {"PUT", "/program/x"}, {"GET", "/quiz"},    {"GET", "/quiz/x"},
      {"POST", "/quiz"},    {"PUT", "/quiz/x"},
  };
  for (const auto& r : routes) {
    SCOPED_TRACE(std::string(r.method) + " " + r.path);
    // Sent with no headers, hence no token. The id "x" and the body "{}" never matter, as the
    // answer is 401 before either is looked at.
    auto res = support::Request(r.method, r.path, {}, "{}");
    EXPECT_EQ(res.status, 401);
    EXPECT_EQ(res.body, R"({"error":"unauthorized"})");
  }
}

}  // namespace
}  // namespace content
