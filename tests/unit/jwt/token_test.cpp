/*
 * Signs, parses and verifies tokens with one key and one fixed time, comparing claims and error
 * texts exactly. jwt::Sign supplies the ordinary tokens, while Make, or joining encoded segments
 * by hand, supplies those it would not issue. Parse can return a token together with an error, so
 * a refused token may still be inspected; Verify gives a token or an error. In the failure rows, a
 * broken header or claims segment is reported although the signature does not match either.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/jwt/jwt.hpp"
#include "platform/text/base64.hpp"
#include "tests/support/token_builder.hpp"

namespace {

using testtokens::Claims;
using testtokens::kHS256;
using testtokens::kKey;
using testtokens::Make;

// A fixed "now" in the middle of a second: 1,700,000,000.5 s.
const jwt::Clock::time_point kNow =
    jwt::Clock::time_point(std::chrono::milliseconds(1'700'000'000'500LL));
// The whole seconds of kNow; the two must change together. The extra half second in kNow lets the
// rows tell whole-second comparison from exact comparison.
constexpr long long kNowSec = 1'700'000'000;

// Empty pieces are kept, so n dots give n + 1 parts: "a.b." gives "a", "b" and "". Text without a
// dot comes back as one part.
std::vector<std::string> Split(const std::string& text) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (size_t dot; (dot = text.find('.', start)) != std::string::npos; start = dot + 1)
    parts.push_back(text.substr(start, dot - start));
  parts.push_back(text.substr(start));
  return parts;
}

TEST(Sign, IssuedTokenHoldsExactlyTheHeaderAndClaimsTexts) {
  std::string token = jwt::Sign(kKey, "7f0c3c8e-5b8a-4f57-9d1e-2a4b6c8d0e1f", 1'702'592'000);
  auto parts = Split(token);
  ASSERT_EQ(parts.size(), 3u);
  EXPECT_EQ(*text::DecodeBase64(parts[0], text::kBase64Url), R"({"alg":"HS256","typ":"JWT"})");
  EXPECT_EQ(*text::DecodeBase64(parts[1], text::kBase64Url),
            R"({"authorized":true,"exp":1702592000,"sub":"7f0c3c8e-5b8a-4f57-9d1e-2a4b6c8d0e1f"})");
  // The MAC covers the two segments in their encoded form, joined by the dot, not the decoded
  // JSON.
  EXPECT_EQ(*text::DecodeBase64(parts[2], text::kBase64Url),
            testtokens::Mac(EVP_sha256(), kKey, parts[0] + "." + parts[1]));
  EXPECT_EQ(token.find('='), std::string::npos);
}

TEST(Sign, EscapesTheSubjectLikeEveryOtherJsonAnswer) {
  auto parts = Split(jwt::Sign(kKey, "a\"b<c>&\\", 5));
  EXPECT_EQ(*text::DecodeBase64(parts[1], text::kBase64Url),
            R"({"authorized":true,"exp":5,"sub":"a\"b\u003cc\u003e\u0026\\"})");
}

// An exp of 0 counts as no expiry; read as a time it would lie in 1970 and fail. An nbf equal to
// the current second already passes. 1e300 is far beyond 64-bit seconds and must not wrap round
// into the past. iat, aud and iss may hold the wrong types without harm to the result.
TEST(Verify, AcceptsOwnAndOtherHmacTokens) {
  struct Case {
    std::string name, token;
  };
  const std::string future = Claims("u1", kNowSec + 1);
  const Case cases[] = {
      {"issued", jwt::Sign(kKey, "u1", kNowSec + 1)},
      {"HS384", Make(R"({"alg":"HS384","typ":"JWT"})", future, EVP_sha384())},
      {"HS512", Make(R"({"alg":"HS512"})", future, EVP_sha512())},
      {"no exp", Make(kHS256, R"({"sub":"u1"})")},
      {"exp zero", Make(kHS256, R"({"exp":0,"sub":"u1"})")},
      {"nbf this second", Make(kHS256, R"({"nbf":)" + std::to_string(kNowSec) + "}")},
      {"nbf zero", Make(kHS256, R"({"nbf":0})")},
      {"exp huge", Make(kHS256, R"({"exp":1e300})")},
      {"iat ignored", Make(kHS256, R"({"iat":"x","aud":5,"iss":[]})")},
  };
  for (const auto& c : cases) {
    auto token = jwt::Verify(c.token, kKey, kNow);
    ASSERT_TRUE(token) << c.name << ": " << token.error().message;
    EXPECT_TRUE(token->valid) << c.name;
  }
  // Relies on the issued token being the first row, since the fields checked below come from it.
  auto issued = jwt::Verify(cases[0].token, kKey, kNow);
  EXPECT_EQ(issued->claims.sub, "u1");
  EXPECT_EQ(issued->claims.authorized, true);
  EXPECT_EQ(issued->header.typ, "JWT");
}

// Every verification failure, one row each, with its exact text. A row whose
// text ends in ": " is followed by the JSON reader's own message.
TEST(Verify, ReportsEachFailureWithItsText) {
  const std::string valid = jwt::Sign(kKey, "u1", kNowSec + 100);
  // Differs from the first token in the subject alone, so its claims can be set under the other's
  // signature.
  const std::string other = jwt::Sign(kKey, "u2", kNowSec + 100);
  const auto vp = Split(valid), op = Split(other);
  const std::string h = text::EncodeBase64(kHS256, text::kBase64Url);
  const std::string c = text::EncodeBase64(Claims("u1", kNowSec + 100), text::kBase64Url);
  // Changes just the name in the header; the token is still signed with HMAC under kKey. A refusal
  // therefore comes from the name, not from a bad signature.
  auto with_alg = [&](const std::string& alg) {
    return Make(R"({"alg":")" + alg + R"(","typ":"JWT"})", Claims("u1", 0));
  };
  // Signed correctly, so these rows get past the signature and fail on the claims.
  auto with_claims = [&](const std::string& claims) { return Make(kHS256, claims); };
  const std::string past = std::to_string(kNowSec - 10), future = std::to_string(kNowSec + 10);

  struct Case {
    std::string name, token, error;
  };
  // Base64 errors give the zero-based position within the segment. A 32-byte MAC takes 43
  // characters unpadded, so an added = stands at 43. Cutting the signature to 40 characters leaves
  // 30 whole bytes: it decodes, then fails as a signature. An exp of 1700000000.9 is cut to
  // 1700000000 and counts as expired at .5, although the fraction lies ahead. Several claim faults
  // are joined in one message, exp before nbf.
  std::vector<Case> cases = {
      {"two segments", h + "." + c,
       "token is malformed: token contains an invalid number of segments"},
      {"four segments", valid + ".x",
       "token is malformed: token contains an invalid number of segments"},
      {"empty", "", "token is malformed: token contains an invalid number of segments"},
      {"bearer prefix", "Bearer " + valid,
       "token is malformed: tokenstring should not contain 'bearer '"},
      {"bearer any case", "bEaReR " + valid,
       "token is malformed: tokenstring should not contain 'bearer '"},
      {"header bad char", "ey!J." + c + "." + vp[2],
       "token is malformed: could not base64 decode header: illegal base64 data at input byte 2"},
      {"header in the standard alphabet", "e3+/." + c + "." + vp[2],
       "token is malformed: could not base64 decode header: illegal base64 data at input byte 2"},
      {"header padded", "e30=." + c + "." + vp[2],
       "token is malformed: could not base64 decode header: illegal base64 data at input byte 3"},
      {"header lone char", "e30AA." + c + "." + vp[2],
       "token is malformed: could not base64 decode header: illegal base64 data at input byte 4"},
      {"header not json", text::EncodeBase64("{alg", text::kBase64Url) + "." + c + "." + vp[2],
       "token is malformed: could not JSON decode header: "},
      {"header array", text::EncodeBase64("[1]", text::kBase64Url) + "." + c + "." + vp[2],
       "token is malformed: could not JSON decode header: "},
      {"header trailing data", text::EncodeBase64("{}x", text::kBase64Url) + "." + c + "." + vp[2],
       "token is malformed: could not JSON decode header: "},
      {"claims bad char", h + ".eyJz*." + vp[2],
       "token is malformed: could not base64 decode claim: illegal base64 data at input byte 4"},
      {"claims not json", h + "." + text::EncodeBase64("nope", text::kBase64Url) + "." + vp[2],
       "token is malformed: could not JSON decode claim: "},
      {"claims string", h + "." + text::EncodeBase64(R"("sub")", text::kBase64Url) + "." + vp[2],
       "token is malformed: could not JSON decode claim: "},
      {"alg missing", Make(R"({"typ":"JWT"})", Claims("u1", 0)),
       "token is unverifiable: signing method (alg) is unspecified"},
      {"alg not a string", Make(R"({"alg":256})", Claims("u1", 0)),
       "token is unverifiable: signing method (alg) is unspecified"},
      {"alg unknown", with_alg("HS999"),
       "token is unverifiable: signing method (alg) is unavailable"},
      {"alg lower case", with_alg("hs256"),
       "token is unverifiable: signing method (alg) is unavailable"},
      {"alg none",
       text::EncodeBase64(R"({"alg":"none","typ":"JWT"})", text::kBase64Url) + "." + c + ".",
       "token is unverifiable: error while executing keyfunc: unexpected signing method: none"},
      {"signature bad char", h + "." + c + ".ab$c",
       "token is malformed: could not base64 decode signature: illegal base64 data at input byte "
       "2"},
      {"signature padded", vp[0] + "." + vp[1] + "." + vp[2] + "=",
       "token is malformed: could not base64 decode signature: illegal base64 data at input byte "
       "43"},
      {"other key",
       Make(kHS256, Claims("u1", 0), EVP_sha256(), "another-key-another-key-another!!"),
       "token signature is invalid: signature is invalid"},
      {"signature empty", vp[0] + "." + vp[1] + ".",
       "token signature is invalid: signature is invalid"},
      {"signature cut short", vp[0] + "." + vp[1] + "." + vp[2].substr(0, 40),
       "token signature is invalid: signature is invalid"},
      {"claims of another token", vp[0] + "." + op[1] + "." + vp[2],
       "token signature is invalid: signature is invalid"},
      {"HS256 named, HS512 used", Make(kHS256, Claims("u1", 0), EVP_sha512()),
       "token signature is invalid: signature is invalid"},
      {"exp a string", with_claims(R"({"exp":"soon"})"),
       "token has invalid claims: invalid type for claim: exp is invalid"},
      {"exp null", with_claims(R"({"exp":null})"),
       "token has invalid claims: invalid type for claim: exp is invalid"},
      {"nbf a string", with_claims(R"({"nbf":"x"})"),
       "token has invalid claims: invalid type for claim: nbf is invalid"},
      {"exp this second", with_claims(R"({"exp":)" + std::to_string(kNowSec) + "}"),
       "token has invalid claims: token is expired"},
      {"exp fraction truncated", with_claims(R"({"exp":)" + std::to_string(kNowSec) + ".9}"),
       "token has invalid claims: token is expired"},
      {"exp past", with_claims(R"({"exp":)" + past + "}"),
       "token has invalid claims: token is expired"},
      {"nbf future", with_claims(R"({"nbf":)" + future + "}"),
       "token has invalid claims: token is not valid yet"},
      {"both times wrong", with_claims(R"({"exp":)" + past + R"(,"nbf":)" + future + "}"),
       "token has invalid claims: token is expired, token is not valid yet"},
      {"exp wrong type, nbf future", with_claims(R"({"nbf":)" + future + R"(,"exp":true})"),
       "token has invalid claims: invalid type for claim: exp is invalid, token is not valid yet"},
  };
  // Every known method without a key here is named in the refusal; an unknown one is not.
  for (const char* alg : {"RS256", "RS384", "RS512", "PS256", "PS384", "PS512", "ES256", "ES384",
                          "ES512", "EdDSA"}) {
    // The method's own name ends the message, so each row expects a different text.
    cases.push_back({std::string("alg ") + alg, with_alg(alg),
                     std::string("token is unverifiable: error while executing keyfunc: "
                                 "unexpected signing method: ") +
                         alg});
  }
  for (const auto& row : cases) {
    jwt::Parsed parsed = jwt::Parse(row.token, kKey, kNow);
    ASSERT_TRUE(parsed.error) << row.name;
    const std::string& message = parsed.error->message;
    // For these rows the fixed part must be followed by at least one more character, so an empty
    // reader message fails the test.
    if (row.error.ends_with(": ")) {
      EXPECT_TRUE(message.starts_with(row.error) && message.size() > row.error.size())
          << row.name << ": " << message;
    } else {
      EXPECT_EQ(message, row.error) << row.name;
    }
    // A token may or may not accompany the error, depending on how far parsing got; if present, it
    // must not be marked valid.
    if (parsed.token) {
      EXPECT_FALSE(parsed.token->valid) << row.name;
    }
    EXPECT_FALSE(jwt::Verify(row.token, kKey, kNow)) << row.name;
  }
}

// With the wrong number of segments there is nothing to return. A token that expired one second
// ago still carries its claims and header, so a caller must look at the error or the valid flag
// before using them.
TEST(Verify, FailureKeepsWhatWasParsed) {
  jwt::Parsed segments = jwt::Parse("a.b", kKey, kNow);
  EXPECT_FALSE(segments.token);

  jwt::Parsed expired = jwt::Parse(jwt::Sign(kKey, "u9", kNowSec - 1), kKey, kNow);
  ASSERT_TRUE(expired.token);
  EXPECT_EQ(expired.token->claims.sub, "u9");
  EXPECT_EQ(expired.token->header.alg, "HS256");
}

// A header read once is remembered: tokens taking turns with different headers
// must each be judged by their own.
TEST(Verify, EachTokenIsJudgedByItsOwnHeader) {
  const std::string hs256 = jwt::Sign(kKey, "u1", kNowSec + 100);
  const std::string rs256 = Make(R"({"alg":"RS256","typ":"JWT"})", Claims("u1", 0));
  const std::string no_alg = Make(R"({"typ":"JWT"})", Claims("u1", 0));
  // The first round meets each header for the first time, later rounds meet them again. Each token
  // follows one with a different header, so a result left over from the previous token would show.
  for (int round = 0; round < 3; ++round) {
    EXPECT_TRUE(jwt::Verify(hs256, kKey, kNow)) << round;
    jwt::Parsed rs = jwt::Parse(rs256, kKey, kNow);
    ASSERT_TRUE(rs.error);
    EXPECT_EQ(rs.error->message,
              "token is unverifiable: error while executing keyfunc: unexpected signing method: "
              "RS256");
    // The refused token still has its header, read from this token and not from the HS256 one
    // before it.
    EXPECT_EQ(rs.token->header.alg, "RS256");
    jwt::Parsed none = jwt::Parse(no_alg, kKey, kNow);
    ASSERT_TRUE(none.error);
    EXPECT_EQ(none.error->message, "token is unverifiable: signing method (alg) is unspecified");
    EXPECT_EQ(none.token->header.typ, "JWT");
  }
}

// Pieces are cut at every single space and the scheme's name is not checked, so Token abc and even
// a leading space before abc work. Two spaces make three pieces, as does a trailing space after
// the token, and the answer is then empty. "Bearer " has two pieces, but the second is empty too.
TEST(SplitAuthorization, TakesTheSecondOfExactlyTwoPieces) {
  struct Case {
    std::string header, token;
  };
  const Case cases[] = {{"Bearer abc", "abc"}, {"bearer abc", "abc"}, {"Token abc", "abc"},
                        {" abc", "abc"},       {"abc", ""},           {"Bearer  abc", ""},
                        {"Bearer abc ", ""},   {"Bearer ", ""},       {"", ""},
                        {"a b c", ""}};
  for (const auto& c : cases)
    EXPECT_EQ(jwt::SplitAuthorization(c.header), c.token) << "'" << c.header << "'";
}

}  // namespace
