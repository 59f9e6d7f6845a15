/*
 * Checks a compact token and reports either its contents or the first failure. Parse drives the
 * work: it splits the text at the dots, reads header and claims, picks the digest from the header,
 * compares the MAC and last checks the times. A failing step returns at once with the token as
 * filled so far, so claims in a token that is not `valid` may never have been matched to a
 * signature. JSON is parsed into short-lived storage, and what the token keeps is copied out of
 * it. Verify reduces the outcome to a token or an error.
 */
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <array>
#include <boost/json/monotonic_resource.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>
#include <cmath>
#include <cstddef>
#include <string>
#include <vector>

#include "platform/jwt/hmac.hpp"
#include "platform/jwt/jwt.hpp"
#include "platform/text/ascii.hpp"
#include "platform/text/base64.hpp"

namespace jwt {
namespace {

// Signing methods that exist; only the HMAC family has a key here.
constexpr std::array<std::string_view, 14> kKnownMethods = {
    "HS256", "HS384", "HS512", "RS256", "RS384", "RS512", "PS256",
    "PS384", "PS512", "ES256", "ES384", "ES512", "EdDSA", "none"};

// Null means the method is not an HMAC one; Parse turns that into its "unexpected signing method"
// error.
const EVP_MD* HmacDigest(std::string_view alg) {
  if (alg == "HS256") return EVP_sha256();
  if (alg == "HS384") return EVP_sha384();
  if (alg == "HS512") return EVP_sha512();
  return nullptr;
}

// Ignores case and includes the space, so "Bearer abc" matches and "bearer" alone does not. It
// only selects a clearer message once decoding the header has failed.
bool StartsWithBearer(std::string_view text) {
  constexpr std::string_view kPrefix = "bearer ";
  if (text.size() < kPrefix.size()) return false;
  for (size_t i = 0; i < kPrefix.size(); ++i) {
    if (text::LowerAscii(text[i]) != kPrefix[i]) return false;
  }
  return true;
}

const char* KindName(const boost::json::value& v) {
  switch (v.kind()) {
    case boost::json::kind::array:
      return "array";
    case boost::json::kind::string:
      return "string";
    case boost::json::kind::bool_:
      return "bool";
    case boost::json::kind::null:
      return "null";
    case boost::json::kind::object:
      return "object";
    // Signed, unsigned and floating-point values are separate kinds in Boost.JSON but one type in
    // JSON.
    default:
      return "number";
  }
}

// Room for a segment's parsed JSON: a token's few members fit on the stack,
// and only a larger segment reaches the heap.
class SegmentStorage {
 public:
  SegmentStorage() : resource_(buffer_, sizeof buffer_) {}
  // The pointer does not own the resource, so this object must outlive every value parsed through
  // it.
  boost::json::storage_ptr Ptr() { return boost::json::storage_ptr(&resource_); }

 private:
  // Declared before `resource_`, which is built on this buffer and must be destroyed first.
  alignas(std::max_align_t) unsigned char buffer_[1024];
  boost::json::monotonic_resource resource_;
};

// Reads a segment's JSON text as an object kept in `storage`; the error text is the reader's.
core::Result<boost::json::object> ReadObject(std::string_view text, SegmentStorage& storage) {
  boost::system::error_code ec;
  boost::json::value v = boost::json::parse(text, ec, storage.Ptr());
  if (ec) return core::Fail(ec.message());
  if (!v.is_object())
    return core::Fail(std::string("cannot read ") + KindName(v) + " as a JSON object");
  // The move keeps the object in the same storage, so the result is usable only while the caller's
  // `storage` lives.
  return std::move(v.as_object());
}

std::optional<std::string> StringMember(const boost::json::object& o, std::string_view name) {
  auto it = o.find(name);
  if (it == o.end() || !it->value().is_string()) return std::nullopt;
  // An owned copy, which stays good after the parsed JSON and its storage are gone.
  return std::string(it->value().get_string());
}

std::optional<double> NumberMember(const boost::json::object& o, std::string_view name) {
  auto it = o.find(name);
  if (it == o.end() || !it->value().is_number()) return std::nullopt;
  return it->value().to_number<double>();
}

Header ReadHeader(const boost::json::object& o) {
  return Header{StringMember(o, "alg"), StringMember(o, "typ")};
}

Claims ReadClaims(const boost::json::object& o) {
  Claims claims;
  claims.sub = StringMember(o, "sub");
  if (auto it = o.find("authorized"); it != o.end() && it->value().is_bool())
    claims.authorized = it->value().get_bool();
  claims.exp = NumberMember(o, "exp");
  claims.nbf = NumberMember(o, "nbf");
  for (const auto& member : o) claims.names.emplace_back(member.key());
  return claims;
}

// Whole seconds of `now`, rounded down, so that `now < t` equals `seconds < t` for whole t.
double FloorSeconds(Clock::time_point now) {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
  int64_t s = ns / 1'000'000'000;
  // Division truncates toward zero, so times before 1970 need a step down: -1.5 s gives -1 with a
  // negative remainder, then -2.
  if (ns % 1'000'000'000 < 0) --s;
  return static_cast<double>(s);
}

enum class ClaimCheck { Absent, Ok, Failed, WrongType };

// "exp": now must be strictly before it. "nbf": now must not be before it.
// Both are read as seconds truncated to whole seconds; a zero claim is not checked.
ClaimCheck CheckTime(const boost::json::object& claims, std::string_view name, double now_seconds,
                     bool is_expiry) {
  auto it = claims.find(name);
  if (it == claims.end()) return ClaimCheck::Absent;
  // A claim that is present with another type, null included, is a failure and not an absence.
  if (!it->value().is_number()) return ClaimCheck::WrongType;
  double t = it->value().to_number<double>();
  // Tested before truncation: an "exp" of 0.5 is not treated as absent but becomes 0, which has
  // expired at any time from 1970 on.
  if (t == 0) return ClaimCheck::Absent;
  t = std::trunc(t);
  // The boundary second differs: with t = 100 and now = 100, "exp" fails while "nbf" passes.
  bool ok = is_expiry ? now_seconds < t : !(now_seconds < t);
  return ok ? ClaimCheck::Ok : ClaimCheck::Failed;
}

// Runs both time checks even when the first fails and joins the messages. With exp 100, nbf 300
// and now 200 the text ends in "token is expired, token is not valid yet". No value means that the
// claims passed; absent claims pass too.
std::optional<std::string> ValidateClaims(const boost::json::object& claims,
                                          Clock::time_point now) {
  double now_seconds = FloorSeconds(now);
  std::vector<std::string> failures;
  switch (CheckTime(claims, "exp", now_seconds, true)) {
    case ClaimCheck::WrongType:
      failures.emplace_back("invalid type for claim: exp is invalid");
      break;
    case ClaimCheck::Failed:
      failures.emplace_back("token is expired");
      break;
    default:
      break;
  }
  switch (CheckTime(claims, "nbf", now_seconds, false)) {
    case ClaimCheck::WrongType:
      failures.emplace_back("invalid type for claim: nbf is invalid");
      break;
    case ClaimCheck::Failed:
      failures.emplace_back("token is not valid yet");
      break;
    default:
      break;
  }
  if (failures.empty()) return std::nullopt;
  std::string text = "token has invalid claims: ";
  for (size_t i = 0; i < failures.size(); ++i) {
    if (i > 0) text += ", ";
    text += failures[i];
  }
  return text;
}

// The header of a token whose header segment is `header_part`, or the text
// of the failure. Nearly every token a service sees carries the same header,
// so each thread keeps the last one it read and reads a new one only when the
// segment differs.
core::Result<Header> ReadHeaderSegment(std::string_view token_text, std::string_view header_part) {
  // One pair per thread, so no lock is needed. The two belong together: `last_header` is what
  // `last_part` decodes to.
  thread_local std::string last_part;
  thread_local Header last_header;
  // An empty `last_part` means nothing is kept yet, so an empty segment takes the full path
  // instead of matching it.
  if (!last_part.empty() && header_part == last_part) return last_header;
  auto header_text = text::DecodeBase64(header_part, text::kBase64Url);
  if (!header_text) {
    if (StartsWithBearer(token_text))
      return core::Fail("token is malformed: tokenstring should not contain 'bearer '");
    return core::Fail("token is malformed: could not base64 decode header: " +
                      header_text.error().message);
  }
  SegmentStorage storage;
  auto header = ReadObject(*header_text, storage);
  if (!header)
    return core::Fail("token is malformed: could not JSON decode header: " +
                      header.error().message);
  // Reached only after a successful read, so a bad segment leaves the kept pair as it was.
  last_header = ReadHeader(*header);
  last_part.assign(header_part);
  // Returns a copy, which Parse can move from without emptying the kept header.
  return last_header;
}

Parsed Failure(std::optional<Token> token, std::string text) {
  return Parsed{std::move(token), core::Error(std::move(text))};
}

}  // namespace

Parsed Parse(std::string_view token_text, std::string_view key, Clock::time_point now) {
  size_t first = token_text.find('.');
  // Without a first dot, `second` becomes npos too, so one test below covers both missing dots.
  // Exactly two dots are required, but segments may be empty at this point: "a..b" gets through
  // the split.
  size_t second = first == std::string_view::npos ? first : token_text.find('.', first + 1);
  if (second == std::string_view::npos ||
      token_text.find('.', second + 1) != std::string_view::npos) {
    return Failure(std::nullopt,
                   "token is malformed: token contains an invalid number of segments");
  }
  std::string_view header_part = token_text.substr(0, first);
  // For "aa.bbb.cc" the dots are at 2 and 6, so this takes 6 - 2 - 1 = 3 characters from offset 3.
  std::string_view claims_part = token_text.substr(first + 1, second - first - 1);
  std::string_view signature_part = token_text.substr(second + 1);
  Token token;

  if (auto header = ReadHeaderSegment(token_text, header_part); header) {
    token.header = std::move(*header);
  } else {
    return Failure(std::move(token), std::move(header.error().message));
  }

  auto claims_text = text::DecodeBase64(claims_part, text::kBase64Url);
  if (!claims_text) {
    return Failure(std::move(token), "token is malformed: could not base64 decode claim: " +
                                         claims_text.error().message);
  }
  // Must stay alive until ValidateClaims below, which still reads the parsed object.
  SegmentStorage claims_storage;
  auto claims = ReadObject(*claims_text, claims_storage);
  if (!claims)
    return Failure(std::move(token),
                   "token is malformed: could not JSON decode claim: " + claims.error().message);
  token.claims = ReadClaims(*claims);

  if (!token.header.alg) {
    return Failure(std::move(token), "token is unverifiable: signing method (alg) is unspecified");
  }
  const std::string& alg = *token.header.alg;
  // Two different refusals follow: a name outside the list is "unavailable", while a listed one
  // without an HMAC digest, such as "RS256" or "none", is an unexpected method.
  bool known = false;
  for (std::string_view m : kKnownMethods) known |= m == alg;
  if (!known)
    return Failure(std::move(token), "token is unverifiable: signing method (alg) is unavailable");
  const EVP_MD* digest = HmacDigest(alg);
  if (digest == nullptr) {
    return Failure(
        std::move(token),
        "token is unverifiable: error while executing keyfunc: unexpected signing method: " + alg);
  }

  auto signature = text::DecodeBase64(signature_part, text::kBase64Url);
  if (!signature) {
    return Failure(std::move(token), "token is malformed: could not base64 decode signature: " +
                                         signature.error().message);
  }
  // Computed over the encoded text as received, up to but not including the second dot, which is
  // the same range Sign covers. Encoding the decoded JSON again could give different bytes.
  std::string expected = Hmac(digest, key, token_text.substr(0, second));
  // The lengths are compared first because CRYPTO_memcmp reads the same number of bytes from both
  // sides. Its running time does not depend on where the bytes differ, unlike an ordinary
  // comparison.
  if (expected.size() != signature->size() ||
      CRYPTO_memcmp(expected.data(), signature->data(), expected.size()) != 0) {
    return Failure(std::move(token), "token signature is invalid: signature is invalid");
  }

  // Comes after the signature check, so an expired token with a wrong signature is reported as a
  // bad signature.
  if (auto claims_error = ValidateClaims(*claims, now))
    return Failure(std::move(token), std::move(*claims_error));
  token.valid = true;
  return Parsed{std::move(token), std::nullopt};
}

core::Result<Token> Verify(std::string_view token_text, std::string_view key,
                           Clock::time_point now) {
  Parsed parsed = Parse(token_text, key, now);
  if (parsed.error) return std::unexpected(std::move(*parsed.error));
  // The token is present here: Parse leaves it out only together with an error.
  return std::move(*parsed.token);
}

std::string SplitAuthorization(std::string_view authorization) {
  size_t space = authorization.find(' ');
  if (space == std::string_view::npos) return {};
  std::string_view token = authorization.substr(space + 1);
  // A second space means more than two pieces: "Bearer abc" gives "abc", but "Bearer abc " gives
  // empty text.
  if (token.find(' ') != std::string_view::npos) return {};
  return std::string(token);
}

}  // namespace jwt
