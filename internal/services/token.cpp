/*
 * Issues access and refresh tokens as a pair, stores them through the token repository and checks
 * presented tokens with the signing key. Create and Refresh share the same path: Issue signs both
 * tokens, Apply copies them into a record, and the repository writes it. Refresh first verifies
 * the presented token and finds its stored row, so nothing is signed for a token that fails either
 * step. The remaining calls go straight to the repository or to the JWT library.
 */
#include "internal/services/token.hpp"

#include <chrono>
#include <utility>

#include "platform/console/console.hpp"
#include "platform/crypto/uuid.hpp"

namespace services {
namespace {

// Unix seconds `lifetime` from now; the clock is read on every call.
int64_t ExpiryFromNow(int64_t lifetime) {
  // The cast drops the fraction of a second: at 1000.9 s, a lifetime of 60 gives 1060.
  auto now = std::chrono::system_clock::now().time_since_epoch();
  return std::chrono::duration_cast<std::chrono::seconds>(now).count() + lifetime;
}

// Carries the result of Issue to Apply; both expiries are absolute Unix seconds, not lifetimes.
struct Pair {
  std::string token;
  std::string refresh_token;
  int64_t expires = 0;
  int64_t refresh_expires = 0;
};

class tokenService final : public TokenService {
 public:
  tokenService(std::shared_ptr<repositories::TokenRepository> repository, std::string signing_key)
      : repository_(std::move(repository)), signingKey_(std::move(signing_key)) {}

  core::Result<models::Token> Create(const std::string& sub) override {
    auto pair = Issue(sub);
    // Nothing has been stored yet, so a signing failure leaves no row behind.
    if (!pair) return std::unexpected(std::move(pair.error()));
    models::Token record;
    record.ID = crypto::NewUUID();
    record.UserID = sub;
    Apply(record, std::move(*pair));
    return repository_->Create(std::move(record));
  }

  core::Result<void> Delete(const std::string& id) override { return repository_->Delete(id); }

  std::string ExtractTokenString(std::string_view authorization) override {
    return jwt::SplitAuthorization(authorization);
  }

  core::Result<models::Token> Find(const std::string& id) override { return repository_->Find(id); }

  // `expire_at` is a point in time in Unix seconds, as Issue passes it, not a lifetime.
  core::Result<std::string> Generate(const std::string& user_id, int64_t expire_at) override {
    return repository_->Generate(user_id, expire_at);
  }

  jwt::Parsed GetJwtToken(std::string_view token_string) override {
    return jwt::Parse(token_string, signingKey_);
  }

  core::Result<models::Token> Refresh(const std::string& refresh_token) override {
    jwt::Parsed parsed = jwt::Parse(refresh_token, signingKey_);
    if (parsed.error) {
      console::Line("refresh token is not valid");
      // The message is printed before the next line moves the error out.
      console::Trace("error", parsed.error->message);
      return std::unexpected(std::move(*parsed.error));
    }
    console::Line("refresh token is  valid");
    // A missing token and a cleared flag are both refused even though Parse gave no error; the
    // claims below may be read only after this.
    if (!parsed.token || !parsed.token->valid) return core::Fail("refresh token is invalid");

    // A subject that is not a string names no stored row.
    std::optional<std::string> sub = parsed.token->claims.sub;
    if (!sub) return core::Fail("wrong token");
    // A good signature is not enough: access tokens come from the same Generate call and differ in
    // their expiry. This lookup ties the presented text to a stored refresh token of that subject.
    // Whatever its error was, the caller sees the same text as for a missing subject.
    auto stored = repository_->FindByRefreshToken(*sub, refresh_token);
    if (!stored) return core::Fail("wrong token");

    auto pair = Issue(*sub);
    if (!pair) return std::unexpected(std::move(pair.error()));
    // Starts from the stored row, so ID and UserID stay while Apply replaces both tokens and both
    // expiries.
    models::Token record = std::move(*stored);
    Apply(record, std::move(*pair));
    return repository_->Update(std::move(record));
  }

  // Writes the record as given; unlike Refresh, it signs no new tokens.
  core::Result<models::Token> Update(models::Token token) override {
    return repository_->Update(std::move(token));
  }

  core::Result<bool> ValidToken(const std::optional<jwt::Token>& token) override {
    // Callers must test twice: a token whose flag is off gives a successful result that holds
    // false, and only a missing token gives an error.
    if (!token) return core::Fail("no token");
    return token->valid;
  }

  jwt::Parsed Verify(std::string_view token_string) override { return GetJwtToken(token_string); }

  core::Result<jwt::Token> VerifyTokenString(std::string_view token_string) override {
    return jwt::Verify(token_string, signingKey_);
  }

 private:
  // Signs an access token and then a refresh token, each against its own clock reading.
  core::Result<Pair> Issue(const std::string& sub) {
    Pair pair;
    // The same value goes into the token and into the record, so the stored expiry agrees with the
    // signed one.
    pair.expires = ExpiryFromNow(kAccessLifetimeSeconds);
    auto access = repository_->Generate(sub, pair.expires);
    if (!access) return std::unexpected(std::move(access.error()));
    pair.refresh_expires = ExpiryFromNow(kRefreshLifetimeSeconds);
    auto refresh = repository_->Generate(sub, pair.refresh_expires);
    if (!refresh) return std::unexpected(std::move(refresh.error()));
    pair.token = std::move(*access);
    pair.refresh_token = std::move(*refresh);
    return pair;
  }

  // Leaves ID and UserID alone, since Create sets them beforehand and Refresh keeps those of the
  // row.
  static void Apply(models::Token& record, Pair pair) {
    record.Token = std::move(pair.token);
    record.RefreshToken = std::move(pair.refresh_token);
    record.Expires = pair.expires;
    record.RefreshExpires = pair.refresh_expires;
  }

  std::shared_ptr<repositories::TokenRepository> repository_;
  const std::string signingKey_;  // the same bytes the repository signs with
};

}  // namespace

std::shared_ptr<TokenService> NewTokenService(
    std::shared_ptr<repositories::TokenRepository> repository, std::string signing_key) {
  return std::make_shared<tokenService>(std::move(repository), std::move(signing_key));
}

}  // namespace services
