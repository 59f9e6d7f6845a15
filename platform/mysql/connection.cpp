#include "platform/mysql/connection.hpp"

#include <errmsg.h>
#include <fmt/format.h>
#include <openssl/x509.h>
#include <poll.h>

#include <cstdlib>
#include <vector>

namespace mysql::detail {
namespace {

bool IsClientError(unsigned code) {
  return (code >= CR_MIN_ERROR && code <= CR_MAX_ERROR) || (code >= 5000 && code <= 5999);
}

// Client-side failures leave the connection in an unknown state; these server
// errors mean the server is closing it.
bool IsBroken(unsigned code) {
  constexpr unsigned kServerShutdown = 1053, kConnectionKilled = 1927, kIdleTimeout = 4031;
  return IsClientError(code) || code == kServerShutdown || code == kConnectionKilled ||
         code == kIdleTimeout;
}

Failure StatementFailure(MYSQL_STMT* stmt) {
  unsigned code = mysql_stmt_errno(stmt);
  return Failure{FormatError(code, mysql_stmt_sqlstate(stmt), mysql_stmt_error(stmt)),
                 IsBroken(code), code};
}

// Input binds point into the caller's parameters, which outlive the execution.
struct InputBinds {
  std::vector<MYSQL_BIND> binds;
  std::vector<MYSQL_TIME> times;

  explicit InputBinds(std::span<const Param> params) : binds(params.size()), times(params.size()) {
    for (size_t i = 0; i < params.size(); ++i) {
      MYSQL_BIND& b = binds[i];
      const Param& p = params[i];
      if (auto* n = std::get_if<int64_t>(&p)) {
        b.buffer_type = MYSQL_TYPE_LONGLONG;
        b.buffer = const_cast<int64_t*>(n);
      } else if (auto* s = std::get_if<std::string>(&p)) {
        b.buffer_type = MYSQL_TYPE_STRING;
        b.buffer = const_cast<char*>(s->data());
        b.buffer_length = s->size();
      } else if (auto* t = std::get_if<timeutil::Time>(&p)) {
        // DATETIME carries no zone: the local wall clock is sent (loc=Local).
        timeutil::Civil c = timeutil::ToCivil(timeutil::InLocal(*t));
        MYSQL_TIME& m = times[i];
        m.year = static_cast<unsigned>(c.year);
        m.month = static_cast<unsigned>(c.month);
        m.day = static_cast<unsigned>(c.day);
        m.hour = static_cast<unsigned>(c.hour);
        m.minute = static_cast<unsigned>(c.minute);
        m.second = static_cast<unsigned>(c.second);
        m.second_part = static_cast<unsigned long>(c.nsec / 1000);
        m.time_type = MYSQL_TIMESTAMP_DATETIME;
        b.buffer_type = MYSQL_TYPE_DATETIME;
        b.buffer = &m;
      } else {
        b.buffer_type = MYSQL_TYPE_NULL;
      }
    }
  }
};

// How a column is fetched.
enum Kind : uint8_t { kText, kInt, kTime };

// Output buffers, bound by column type: integers as LONGLONG, date-times as
// MYSQL_TIME, everything else as text in a buffer that grows on demand.
struct OutputColumn {
  uint8_t kind = kText;
  bool is_unsigned = false;
  std::vector<char> text;
  long long integer = 0;
  MYSQL_TIME time{};
  unsigned long length = 0;
  my_bool is_null = 0;
  my_bool error = 0;
};

uint8_t KindOf(enum_field_types type) {
  switch (type) {
    case MYSQL_TYPE_TINY:
    case MYSQL_TYPE_SHORT:
    case MYSQL_TYPE_INT24:
    case MYSQL_TYPE_LONG:
    case MYSQL_TYPE_LONGLONG:
    case MYSQL_TYPE_YEAR:
      return kInt;
    case MYSQL_TYPE_DATETIME:
    case MYSQL_TYPE_TIMESTAMP:
    case MYSQL_TYPE_DATE:
      return kTime;
    default:
      return kText;
  }
}

// The typed cell of a fetched column.
Row::Cell CellOf(const OutputColumn& c) {
  if (c.is_null) return std::monostate{};
  switch (c.kind) {
    case kInt:
      if (c.is_unsigned) return static_cast<uint64_t>(c.integer);
      return static_cast<int64_t>(c.integer);
    case kTime: {
      timeutil::Civil civil;
      civil.year = static_cast<int>(c.time.year);
      civil.month = static_cast<int>(c.time.month);
      civil.day = static_cast<int>(c.time.day);
      civil.hour = static_cast<int>(c.time.hour);
      civil.minute = static_cast<int>(c.time.minute);
      civil.second = static_cast<int>(c.time.second);
      civil.nsec = static_cast<int32_t>(c.time.second_part * 1000);
      return civil;
    }
    default:
      return std::string(c.text.data(), c.length);
  }
}

// Fetches the rows of an executed statement with `fetch` (from a stored
// result, or from the server one at a time) and hands each to `on_row` until it
// returns false; `release` frees what is left of the result either way.
template <class Fetch, class Release, class OnRow>
std::expected<void, Failure> ReadEach(MYSQL_STMT* stmt, Fetch fetch, Release release,
                                      OnRow on_row) {
  MYSQL_RES* meta = mysql_stmt_result_metadata(stmt);
  if (!meta) return std::unexpected(StatementFailure(stmt));
  unsigned count = mysql_num_fields(meta);
  MYSQL_FIELD* fields = mysql_fetch_fields(meta);
  auto names = std::make_shared<std::vector<std::string>>();
  std::vector<OutputColumn> columns(count);
  std::vector<MYSQL_BIND> binds(count);
  for (unsigned i = 0; i < count; ++i) {
    names->emplace_back(fields[i].name, fields[i].name_length);
    OutputColumn& c = columns[i];
    MYSQL_BIND& b = binds[i];
    c.kind = KindOf(fields[i].type);
    b.is_null = &c.is_null;
    b.length = &c.length;
    b.error = &c.error;
    if (c.kind == kInt) {
      c.is_unsigned = (fields[i].flags & UNSIGNED_FLAG) != 0;
      b.buffer_type = MYSQL_TYPE_LONGLONG;
      b.buffer = &c.integer;
      b.is_unsigned = c.is_unsigned;
    } else if (c.kind == kTime) {
      b.buffer_type = MYSQL_TYPE_DATETIME;
      b.buffer = &c.time;
    } else {
      c.text.resize(256);
      b.buffer_type = MYSQL_TYPE_STRING;
      b.buffer = c.text.data();
      b.buffer_length = c.text.size();
    }
  }
  mysql_free_result(meta);

  const auto failed = [&] {
    Failure failure = StatementFailure(stmt);
    release();
    return std::unexpected(failure);
  };
  if (mysql_stmt_bind_result(stmt, binds.data())) return failed();
  for (;;) {
    int rc = fetch();
    if (rc == MYSQL_NO_DATA) break;
    if (rc == 1) return failed();
    bool rebind = false;
    for (unsigned i = 0; i < count; ++i) {
      OutputColumn& c = columns[i];
      if (c.kind != kText || c.is_null || c.length <= c.text.size()) continue;
      c.text.resize(c.length);
      binds[i].buffer = c.text.data();
      binds[i].buffer_length = c.text.size();
      if (mysql_stmt_fetch_column(stmt, &binds[i], i, 0)) return failed();
      rebind = true;
    }
    std::vector<Row::Cell> cells;
    cells.reserve(count);
    for (const OutputColumn& c : columns) cells.push_back(CellOf(c));
    if (!on_row(Row(names, std::move(cells)))) break;
    if (rebind && mysql_stmt_bind_result(stmt, binds.data())) return failed();
  }
  release();
  return {};
}

}  // namespace

std::string FormatError(unsigned code, const char* sqlstate, const char* message) {
  if (IsClientError(code)) return message;
  std::string_view state = sqlstate ? sqlstate : "";
  if (state.empty() || state == "00000") return fmt::format("Error {}: {}", code, message);
  return fmt::format("Error {} ({}): {}", code, state, message);
}

namespace {

// Connector/C runs each non-blocking call on a stack of its own; TLS handshakes
// and authentication plugins need more than its default.
constexpr size_t kClientStackBytes = 128 * 1024;

unsigned WholeSeconds(std::chrono::milliseconds ms) {
  return static_cast<unsigned>(std::max<int64_t>(1, (ms.count() + 999) / 1000));
}

// Waits on the connection's socket as Connector/C's wait status asks. A TLS
// connection waits on its thread instead of suspending the task: Connector/C
// waits inside OpenSSL's reads and writes, and OpenSSL's per-thread state
// (its error queue, errno) must not be shared by interleaved connections.
int WaitFor(MYSQL* handle, int status, std::unique_ptr<fiber::Watch>& watch, bool here) {
  std::chrono::milliseconds timeout(-1);
  if (status & MYSQL_WAIT_TIMEOUT)
    timeout = std::chrono::milliseconds(mysql_get_timeout_value_ms(handle));
  const int fd = mysql_get_socket(handle);
  const int events = status & (MYSQL_WAIT_READ | MYSQL_WAIT_WRITE);
  return here ? fiber::WaitFdHere(fd, events, timeout) : fiber::WaitFd(fd, events, timeout, watch);
}

// TLS options by mode. Connector/C (3.3) encrypts whenever the server offers it
// once MYSQL_OPT_SSL_ENFORCE is set, but refuses a server without encryption
// only when it verifies the certificate; skip-verify checks that after the
// connect. Off sets both options explicitly, so that no library default
// encrypts or verifies behind the connection string's back.
void ApplyTls(MYSQL* handle, const Tls& tls) {
  my_bool encrypt = tls.mode != Tls::kOff, verify = tls.mode == Tls::kVerify;
  mysql_optionsv(handle, MYSQL_OPT_SSL_ENFORCE, &encrypt);
  mysql_optionsv(handle, MYSQL_OPT_SSL_VERIFY_SERVER_CERT, &verify);
  // Without a CA the server is verified against OpenSSL's default trust store
  // (SSL_CERT_FILE and SSL_CERT_DIR override it). A CA given to the other modes
  // would verify the chain, so it is passed with kVerify only.
  if (verify && !tls.ca.empty())
    mysql_optionsv(handle, tls.ca_is_directory ? MYSQL_OPT_SSL_CAPATH : MYSQL_OPT_SSL_CA,
                   tls.ca.c_str());
}

// The CA bundle OpenSSL verifies with when it is given none.
std::string DefaultTrustStore() {
  const char* file = std::getenv(X509_get_default_cert_file_env());
  return file && *file ? file : X509_get_default_cert_file();
}

// The connect failed: the client's text, with what tls=true checks when the
// TLS layer refused the server.
Failure ConnectFailure(MYSQL* handle, const Config& config, const Tls& tls) {
  unsigned code = mysql_errno(handle);
  std::string text = FormatError(code, mysql_sqlstate(handle), mysql_error(handle));
  if (code == CR_SSL_CONNECTION_ERROR && tls.mode == Tls::kVerify) {
    text += fmt::format(
        " (tls=true: the server's certificate must be valid for \"{}\" and signed by a CA in {})",
        config.host, tls.ca.empty() ? "the system trust store " + DefaultTrustStore() : tls.ca);
  }
  return Failure{std::move(text), true, code};
}

}  // namespace

template <class Start, class Resume>
void Connection::Drive(Start start, Resume resume) {
  int status = start();
  while (status != 0) status = resume(WaitFor(handle_, status, watch_, wait_here_));
}

std::expected<std::unique_ptr<Connection>, Failure> Connection::Open(const Config& config,
                                                                     const Timeouts& timeouts,
                                                                     const Tls& tls,
                                                                     unsigned cache_size) {
  MYSQL* handle = mysql_init(nullptr);
  if (!handle) return std::unexpected(Failure{"out of memory", true});
  // Always TCP: the host "localhost" would otherwise mean the Unix socket.
  unsigned protocol = MYSQL_PROTOCOL_TCP;
  mysql_options(handle, MYSQL_OPT_PROTOCOL, &protocol);
  mysql_options(handle, MYSQL_OPT_NONBLOCK, &kClientStackBytes);
  unsigned connect = WholeSeconds(timeouts.connect), read = WholeSeconds(timeouts.read),
           write = WholeSeconds(timeouts.write);
  mysql_options(handle, MYSQL_OPT_CONNECT_TIMEOUT, &connect);
  mysql_options(handle, MYSQL_OPT_READ_TIMEOUT, &read);
  mysql_options(handle, MYSQL_OPT_WRITE_TIMEOUT, &write);
  ApplyTls(handle, tls);
  const char* database = config.database.empty() ? nullptr : config.database.c_str();
  MYSQL* connected = nullptr;
  {
    // The socket may change between connection attempts: a fresh registration each wait.
    int status =
        mysql_real_connect_start(&connected, handle, config.host.c_str(), config.user.c_str(),
                                 config.password.c_str(), database, config.port, nullptr, 0);
    while (status != 0) {
      std::unique_ptr<fiber::Watch> watch;
      int ready = WaitFor(handle, status, watch, tls.mode != Tls::kOff);
      watch.reset();
      status = mysql_real_connect_cont(&connected, handle, ready);
    }
  }
  if (!connected) {
    Failure failure = ConnectFailure(handle, config, tls);
    mysql_close(handle);  // nothing was established: no round trip
    return std::unexpected(failure);
  }
  std::unique_ptr<Connection> conn(new Connection(handle, cache_size));
  conn->wait_here_ = tls.mode != Tls::kOff;
  if (tls.mode == Tls::kSkipVerify && !mysql_get_ssl_cipher(handle))
    return std::unexpected(Failure{"tls=skip-verify: the server does not offer encryption", true});
  if (auto it = config.params.find("charset"); it != config.params.end() && !it->second.empty()) {
    std::string charset = it->second.substr(0, it->second.find(','));
    for (char ch : charset) {
      bool ok = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') ||
                ch == '_';
      if (!ok) return std::unexpected(Failure{"invalid charset \"" + charset + "\"", true});
    }
    if (auto ok = conn->Simple("SET NAMES " + charset); !ok) return std::unexpected(ok.error());
  }
  // Each write commits on its own (see PoolDB::Run), whatever the server's default.
  if (auto ok = conn->Simple("SET autocommit=1"); !ok) return std::unexpected(ok.error());
  return conn;
}

Connection::~Connection() {
  // The loop must forget the socket before it closes (its number may be reused at
  // once). What follows only writes a few bytes, so the blocking calls (which
  // Connector/C allows to mix with the non-blocking ones) do not wait.
  watch_.reset();
  for (auto& [sql, stmt] : lru_) mysql_stmt_close(stmt);
  mysql_close(handle_);
}

void Connection::CloseStatement(MYSQL_STMT* stmt) {
  my_bool failed = 0;
  Drive([&] { return mysql_stmt_close_start(&failed, stmt); },
        [&](int ready) { return mysql_stmt_close_cont(&failed, stmt, ready); });
}

Failure Connection::ConnectionFailure() const {
  unsigned code = mysql_errno(handle_);
  return Failure{FormatError(code, mysql_sqlstate(handle_), mysql_error(handle_)), IsBroken(code),
                 code};
}

std::string Connection::ServerInfo() const { return mysql_get_server_info(handle_); }

std::expected<void, Failure> Connection::Simple(std::string_view sql) {
  int failed = 0;
  Drive([&] { return mysql_real_query_start(&failed, handle_, sql.data(), sql.size()); },
        [&](int ready) { return mysql_real_query_cont(&failed, handle_, ready); });
  if (failed) return std::unexpected(ConnectionFailure());
  MYSQL_RES* res = nullptr;
  Drive([&] { return mysql_store_result_start(&res, handle_); },
        [&](int ready) { return mysql_store_result_cont(&res, handle_, ready); });
  if (res) mysql_free_result(res);
  return {};
}

std::expected<void, Failure> Connection::Ping() {
  int failed = 0;
  Drive([&] { return mysql_ping_start(&failed, handle_); },
        [&](int ready) { return mysql_ping_cont(&failed, handle_, ready); });
  if (failed) return std::unexpected(ConnectionFailure());
  return {};
}

bool Connection::Alive() const {
  pollfd p{};
  p.fd = mysql_get_socket(handle_);
  p.events = POLLIN;
  if (p.fd < 0) return false;
  return ::poll(&p, 1, 0) == 0;
}

std::expected<MYSQL_STMT*, Failure> Connection::Prepare(std::string_view sql, bool cache) {
  if (cache) {
    if (auto it = index_.find(sql); it != index_.end()) {
      lru_.splice(lru_.begin(), lru_, it->second);
      return it->second->second;
    }
  }
  MYSQL_STMT* stmt = mysql_stmt_init(handle_);
  if (!stmt) return std::unexpected(ConnectionFailure());
  int failed = 0;
  Drive([&] { return mysql_stmt_prepare_start(&failed, stmt, sql.data(), sql.size()); },
        [&](int ready) { return mysql_stmt_prepare_cont(&failed, stmt, ready); });
  if (failed) {
    Failure failure = StatementFailure(stmt);
    CloseStatement(stmt);
    return std::unexpected(failure);
  }
  if (cache && cache_size_ > 0) {
    if (lru_.size() >= cache_size_) {
      CloseStatement(lru_.back().second);
      index_.erase(lru_.back().first);
      lru_.pop_back();
    }
    lru_.emplace_front(std::string(sql), stmt);
    index_.emplace(lru_.front().first, lru_.begin());
  }
  return stmt;
}

std::expected<Outcome, Failure> Connection::Run(std::string_view sql, std::span<const Param> params,
                                                bool cache, const RowSink* each,
                                                std::optional<core::Error>* stopped) {
  auto prepared = Prepare(sql, cache);
  if (!prepared) return std::unexpected(prepared.error());
  MYSQL_STMT* stmt = *prepared;
  bool keep = cache && cache_size_ > 0;
  struct Closer {
    Connection* self;
    MYSQL_STMT* stmt;
    bool keep;
    ~Closer() {
      if (!keep) self->CloseStatement(stmt);
    }
  } closer{this, stmt, keep};

  unsigned long expected = mysql_stmt_param_count(stmt);
  if (expected != params.size())
    return std::unexpected(
        Failure{fmt::format("sql: expected {} arguments, got {}", expected, params.size())});
  InputBinds input(params);
  if (!params.empty() && mysql_stmt_bind_param(stmt, input.binds.data()))
    return std::unexpected(StatementFailure(stmt));
  int failed = 0;
  Drive([&] { return mysql_stmt_execute_start(&failed, stmt); },
        [&](int ready) { return mysql_stmt_execute_cont(&failed, stmt, ready); });
  if (failed) return std::unexpected(StatementFailure(stmt));

  Outcome outcome;
  if (mysql_stmt_field_count(stmt) == 0) {
    outcome.affected = mysql_stmt_affected_rows(stmt);
    return outcome;
  }
  outcome.has_result = true;
  if (each) {
    // Row by row from the server; what is left when the sink stops is read and dropped.
    auto fetch = [&] {
      int rc = 0;
      Drive([&] { return mysql_stmt_fetch_start(&rc, stmt); },
            [&](int ready) { return mysql_stmt_fetch_cont(&rc, stmt, ready); });
      return rc;
    };
    auto release = [&] {
      my_bool ignored = 0;
      Drive([&] { return mysql_stmt_free_result_start(&ignored, stmt); },
            [&](int ready) { return mysql_stmt_free_result_cont(&ignored, stmt, ready); });
    };
    auto read = ReadEach(stmt, fetch, release, [&](const Row& row) {
      if (auto taken = (*each)(row); !taken) {
        *stopped = std::move(taken.error());
        return false;
      }
      ++outcome.streamed;
      return true;
    });
    if (!read) return std::unexpected(read.error());
    return outcome;
  }
  // The whole result is read in one go; the rows are then fetched from memory.
  Drive([&] { return mysql_stmt_store_result_start(&failed, stmt); },
        [&](int ready) { return mysql_stmt_store_result_cont(&failed, stmt, ready); });
  if (failed) return std::unexpected(StatementFailure(stmt));
  auto read = ReadEach(
      stmt, [&] { return mysql_stmt_fetch(stmt); }, [&] { mysql_stmt_free_result(stmt); },
      [&](Row row) {
        outcome.rows.push_back(std::move(row));
        return true;
      });
  if (!read) return std::unexpected(read.error());
  return outcome;
}

}  // namespace mysql::detail
