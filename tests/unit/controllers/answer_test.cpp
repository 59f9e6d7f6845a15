#include "internal/controllers/answer.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

namespace {

using core::ErrorKind;

// Every kind of error answers with its status, its own text and, when it has
// one, Retry-After: only the throttle and a full queue differ from 400.
TEST(AnswerError, StatusAndRetryAfterFollowTheKind) {
  struct Case {
    ErrorKind kind;
    std::optional<std::chrono::seconds> retry_after;
    int status;
    std::string retry_header;  // empty: none
  };
  const Case cases[] = {
      {ErrorKind::kInvalid, std::nullopt, 400, ""},
      {ErrorKind::kNotFound, std::nullopt, 400, ""},
      {ErrorKind::kUnavailable, std::nullopt, 400, ""},
      {ErrorKind::kBrokenConnection, std::nullopt, 400, ""},
      {ErrorKind::kUnknownOutcome, std::nullopt, 400, ""},
      {ErrorKind::kBusy, std::chrono::seconds(1), 503, "1"},
      {ErrorKind::kThrottled, std::chrono::seconds(598), 429, "598"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(static_cast<int>(tc.kind));
    web::Request req;
    req.method = "POST";
    req.SetTarget("/auth/login");
    web::Response res;
    web::Context c(req, res);
    controllers::AnswerError(c, core::Error("some \"text\"", tc.kind, tc.retry_after));
    EXPECT_EQ(res.CommittedStatus(), tc.status);
    EXPECT_EQ(res.Body(), R"({"error":"some \"text\""})");
    EXPECT_EQ(res.Header().Get("Retry-After"), tc.retry_header);
  }
}

}  // namespace
