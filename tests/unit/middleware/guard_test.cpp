/*
 * Drives the Auth middleware through a real engine. The fixture registers one route whose handler
 * echoes the subject and token that Auth left in the context, and Get sends a request to it and
 * returns the status, the body and what was printed meanwhile. One test lists headers that must
 * pass, the other lists headers that must all be refused alike.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <chrono>
#include <string>

#include "internal/middleware/auth.hpp"
#include "platform/json/writer.hpp"
#include "platform/jwt/jwt.hpp"
#include "platform/web/engine.hpp"
#include "tests/support/token_builder.hpp"

namespace {

// Whole seconds since the Unix epoch, the unit in which JWT expresses exp and nbf.
long long Now() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

class Guard : public ::testing::Test {
 protected:
  Guard() {
    engine_.GET("/me", {middleware::Auth(std::string(testtokens::kKey)), [](web::Context& c) {
                          json::Writer w;
                          w.BeginObject();
                          w.Key("sub").String(c.Get("sub").value_or("<none>"));
                          w.Key("token").String(c.Get("token").value_or("<none>"));
                          w.EndObject();
                          c.JSON(200, w.Take());
                        }});
  }

  struct Answer {
    int status;
    std::string body, out;
  };

  // A null pointer sends the request without an Authorization header, which is a different case
  // from a header with an empty value.
  Answer Get(const std::string* authorization) {
    web::Request req;
    req.method = "GET";
    req.SetTarget("/me");
    if (authorization) req.headers.Add("Authorization", *authorization);
    ::testing::internal::CaptureStdout();
    web::Response res = engine_.Serve(req);
    // Ends the capture begun just before Serve. gtest allows one stdout capture at a time, so it
    // must be closed here before the next call opens another.
    std::string out = ::testing::internal::GetCapturedStdout();
    return {res.Status(), std::string(res.Body()), out};
  }

  web::Engine engine_;
};

TEST_F(Guard, AcceptsAVerifiedTokenAndRecordsItsSubject) {
  const std::string token = jwt::Sign(testtokens::kKey, "user-7", Now() + 3600);
  const std::string hs512 = testtokens::Make(
      R"({"alg":"HS512","typ":"JWT"})", testtokens::Claims("user-7", Now() + 60), EVP_sha512());
  // A token without exp is accepted: an expiry is enforced only where the claim is present.
  const std::string no_exp = testtokens::Make(testtokens::kHS256, R"({"sub":"user-7"})");
  struct Case {
    std::string name, header, token;
  };
  // The word before the single space is not compared with Bearer: another word, or none at all,
  // still leads to the token.
  const Case cases[] = {
      {"Bearer", "Bearer " + token, token}, {"bearer", "bearer " + token, token},
      {"Token", "Token " + token, token},   {"empty word", " " + token, token},
      {"HS512", "Bearer " + hs512, hs512},  {"without exp", "Bearer " + no_exp, no_exp}};
  for (const auto& c : cases) {
    Answer a = Get(&c.header);
    EXPECT_EQ(a.status, 200) << c.name;
    EXPECT_EQ(a.body, R"({"sub":"user-7","token":")" + c.token + R"("})") << c.name;
    EXPECT_EQ(a.out, "sub user-7\n") << c.name;
  }
}

TEST_F(Guard, RefusesEverythingElseWithTheSameAnswerAndNoOutput) {
  // Read once, so that the offsets below share one instant: now - 1 is already past, and now +
  // 3600 lies an hour ahead.
  const long long now = Now();
  const std::string valid = jwt::Sign(testtokens::kKey, "user-7", now + 3600);
  auto bearer = [](const std::string& t) { return "Bearer " + t; };
  struct Case {
    std::string name, header;
  };
  // The header must hold exactly one space, so a valid token fails with two spaces before it or
  // one after it. The later rows each spoil one property: the algorithm, the key, the time window
  // or the subject, which has to be a string.
  const Case cases[] = {
      {"token alone", valid},
      {"two spaces", "Bearer  " + valid},
      {"trailing space", bearer(valid) + " "},
      {"not a token", bearer("abc")},
      {"alg none",
       bearer(text::EncodeBase64(R"({"alg":"none","typ":"JWT"})", text::kBase64Url) + "." +
              text::EncodeBase64(testtokens::Claims("user-7", now + 60), text::kBase64Url) + ".")},
      {"alg RS256", bearer(testtokens::Make(R"({"alg":"RS256","typ":"JWT"})",
                                            testtokens::Claims("user-7", now + 60)))},
      {"other key", bearer(jwt::Sign("some-other-signing-key-0123456789", "user-7", now + 60))},
      {"expired", bearer(jwt::Sign(testtokens::kKey, "user-7", now - 1))},
      {"not valid yet",
       bearer(testtokens::Make(testtokens::kHS256,
                               R"({"sub":"user-7","nbf":)" + std::to_string(now + 3600) + "}"))},
      {"no sub",
       bearer(testtokens::Make(testtokens::kHS256, R"({"exp":)" + std::to_string(now + 60) + "}"))},
      {"numeric sub", bearer(testtokens::Make(testtokens::kHS256, R"({"sub":7})"))},
  };
  for (const auto& c : cases) {
    Answer a = Get(&c.header);
    EXPECT_EQ(a.status, 401) << c.name;
    // The body is the same for each cause, so the client does not learn which check failed.
    EXPECT_EQ(a.body, R"({"error":"unauthorized"})") << c.name;
    EXPECT_EQ(a.out, "") << c.name;
  }
  // Kept out of the table because its rows hold strings, and a string cannot express an absent
  // header.
  Answer missing = Get(nullptr);
  EXPECT_EQ(missing.status, 401);
  EXPECT_EQ(missing.body, R"({"error":"unauthorized"})");
}

}  // namespace
