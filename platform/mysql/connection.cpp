#include "platform/mysql/connection.hpp"

#include <errmsg.h>
#include <fmt/format.h>
#include <openssl/err.h>
#include <poll.h>

#include <cstdlib>
#include <vector>

#include "platform/mysql/connect.hpp"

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

// Binds `params` to the statement's input binds, which point into the
// caller's parameters (they outlive the execution).
void BindInputs(Statement& s, std::span<const Param> params) {
  s.inputs.assign(params.size(), MYSQL_BIND{});
  for (size_t i = 0; i < params.size(); ++i) {
    MYSQL_BIND& b = s.inputs[i];
    const Param& p = params[i];
    if (auto* n = std::get_if<int64_t>(&p)) {
      b.buffer_type = MYSQL_TYPE_LONGLONG;
      b.buffer = const_cast<int64_t*>(n);
    } else if (auto* text = std::get_if<std::string>(&p)) {
      b.buffer_type = MYSQL_TYPE_STRING;
      b.buffer = const_cast<char*>(text->data());
      b.buffer_length = text->size();
    } else if (auto* t = std::get_if<timeutil::Time>(&p)) {
      // DATETIME carries no zone: the local wall clock is sent (loc=Local).
      timeutil::Civil c = timeutil::ToCivil(timeutil::InLocal(*t));
      if (s.times.size() < params.size()) s.times.resize(params.size());
      MYSQL_TIME& m = s.times[i];
      m = MYSQL_TIME{};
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

// Appends the typed cell of a fetched column, built in place.
void AppendCell(std::vector<Row::Cell>& cells, const OutputColumn& c) {
  if (c.is_null) {
    cells.emplace_back(std::monostate{});
    return;
  }
  switch (c.kind) {
    case kInt:
      if (c.is_unsigned) {
        cells.emplace_back(std::in_place_type<uint64_t>, static_cast<uint64_t>(c.integer));
      } else {
        cells.emplace_back(std::in_place_type<int64_t>, static_cast<int64_t>(c.integer));
      }
      return;
    case kTime: {
      timeutil::Civil civil;
      civil.year = static_cast<int>(c.time.year);
      civil.month = static_cast<int>(c.time.month);
      civil.day = static_cast<int>(c.time.day);
      civil.hour = static_cast<int>(c.time.hour);
      civil.minute = static_cast<int>(c.time.minute);
      civil.second = static_cast<int>(c.time.second);
      civil.nsec = static_cast<int32_t>(c.time.second_part * 1000);
      cells.emplace_back(civil);
      return;
    }
    default:
      cells.emplace_back(std::in_place_type<std::string>, c.text.data(), c.length);
  }
}

// Fetches the rows of an executed statement with `fetch` (from a stored
// result, or from the server one at a time) and hands each to `on_row` until it
// returns false; `release` frees what is left of the result either way. The
// output buffers are the statement's own, kept from one execution to the next.
template <class Fetch, class Release, class OnRow>
std::expected<void, Failure> ReadEach(Statement& s, Fetch fetch, Release release, OnRow on_row) {
  MYSQL_STMT* stmt = s.handle;
  MYSQL_RES* meta = mysql_stmt_result_metadata(stmt);
  if (!meta) return std::unexpected(StatementFailure(stmt));
  const unsigned count = mysql_num_fields(meta);
  ResultBuffers& out = s.result;
  out.Prepare(mysql_fetch_fields(meta), count);
  mysql_free_result(meta);
  std::vector<OutputColumn>& columns = out.Columns();

  const auto failed = [&] {
    Failure failure = StatementFailure(stmt);
    release();
    return std::unexpected(failure);
  };
  if (mysql_stmt_bind_result(stmt, out.Binds())) return failed();
  for (;;) {
    int rc = fetch();
    if (rc == MYSQL_NO_DATA) break;
    if (rc == 1) return failed();
    bool rebind = false;
    for (unsigned i = 0; i < count; ++i) {
      OutputColumn& c = columns[i];
      if (c.kind != kText || c.is_null || c.length <= c.text.size()) continue;
      out.SizeText(i, c.length);
      if (mysql_stmt_fetch_column(stmt, &out.Bind(i), i, 0)) return failed();
      rebind = true;
    }
    std::vector<Row::Cell> cells;
    cells.reserve(count);
    for (const OutputColumn& c : columns) AppendCell(cells, c);
    if (!on_row(Row(out.Names(), std::move(cells)))) break;
    if (rebind && mysql_stmt_bind_result(stmt, out.Binds())) return failed();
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

// OpenSSL keeps its error queue per thread, and SSL_get_error takes any entry
// in it for a failure of the call just made. A connection that broke (its
// peer gone) leaves entries there that Connector/C does not take out; every
// other encrypted connection of the loop's thread would then read its next
// "want read" as that failure. So an encrypted connection empties the queue
// before each step; a plain one never asks OpenSSL and leaves it alone.
template <class Start, class Resume>
void Connection::Drive(Start start, Resume resume) {
  if (encrypted_) ERR_clear_error();
  int status = start();
  while (status != 0) {
    bool expired = false;
    const int ready = WaitFor(handle_, status, watch_, limits_, &expired);
    if (expired || (ready & MYSQL_WAIT_TIMEOUT)) timed_out_ = true;
    if (encrypted_) ERR_clear_error();
    status = resume(ready);
  }
}

std::expected<std::unique_ptr<Connection>, Failure> Connection::Open(const Config& config,
                                                                     const Timeouts& timeouts,
                                                                     const Tls& tls,
                                                                     unsigned cache_size) {
  MYSQL* handle = mysql_init(nullptr);
  if (!handle) return std::unexpected(Failure{"out of memory", true});
  if (auto failure = Connect(handle, config, timeouts, tls)) {
    mysql_close(handle);
    return std::unexpected(std::move(*failure));
  }
  std::unique_ptr<Connection> conn(new Connection(handle, AsConnectorCounts(timeouts), cache_size));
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
  for (MYSQL_STMT* stmt : cache_.TakeAll()) mysql_stmt_close(stmt);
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

std::expected<MYSQL_STMT*, Failure> Connection::PrepareOnServer(std::string_view sql) {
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
  return stmt;
}

std::expected<Statement*, Failure> Connection::Prepare(std::string_view sql, bool cache,
                                                      std::optional<Statement>& one_off) {
  const bool keep = cache && cache_.Capacity() > 0;
  if (keep) {
    if (Statement* stmt = cache_.Find(sql)) return stmt;
  }
  // Room first, so that the server never holds more than the cache's capacity
  // of this connection's statements.
  if (cache_.Capacity() > 0 && cache_.Full()) CloseStatement(cache_.TakeOldest());
  auto prepared = PrepareOnServer(sql);
  if (!prepared && IsOutOfResources(prepared.error().code) && cache_.Size() > 0) {
    // The server holds too many statements (of every client): this
    // connection's go, and the statement prepares once more in their room.
    FreeStatements();
    prepared = PrepareOnServer(sql);
  }
  if (!prepared) return std::unexpected(std::move(prepared.error()));
  if (keep) return &cache_.Add(sql, *prepared);
  return &one_off.emplace(*prepared);
}

void Connection::FreeStatements() {
  for (MYSQL_STMT* stmt : cache_.TakeAll()) CloseStatement(stmt);
}

std::expected<Outcome, Failure> Connection::Run(std::string_view sql, std::span<const Param> params,
                                                bool cache, const RowSink* each,
                                                std::optional<core::Error>* stopped) {
  timed_out_ = false;
  auto outcome = Execute(sql, params, cache, each, stopped);
  if (!outcome) outcome.error().timed_out = timed_out_;
  return outcome;
}

std::expected<Outcome, Failure> Connection::Execute(std::string_view sql,
                                                    std::span<const Param> params, bool cache,
                                                    const RowSink* each,
                                                    std::optional<core::Error>* stopped) {
  std::optional<Statement> one_off;  // a statement that is not cached
  auto prepared = Prepare(sql, cache, one_off);
  if (!prepared) return std::unexpected(prepared.error());
  Statement& statement = **prepared;
  MYSQL_STMT* stmt = statement.handle;
  struct Closer {
    Connection* self;
    std::optional<Statement>& one_off;
    ~Closer() {
      if (one_off) self->CloseStatement(one_off->handle);
    }
  } closer{this, one_off};

  unsigned long expected = mysql_stmt_param_count(stmt);
  if (expected != params.size())
    return std::unexpected(
        Failure{fmt::format("sql: expected {} arguments, got {}", expected, params.size())});
  if (!params.empty()) {
    BindInputs(statement, params);
    if (mysql_stmt_bind_param(stmt, statement.inputs.data()))
      return std::unexpected(StatementFailure(stmt));
  }
  // From here on the statement may run on the server, whatever is heard of it.
  auto executed = [](Failure failure) {
    failure.sent = true;
    return std::unexpected(std::move(failure));
  };
  int failed = 0;
  Drive([&] { return mysql_stmt_execute_start(&failed, stmt); },
        [&](int ready) { return mysql_stmt_execute_cont(&failed, stmt, ready); });
  if (failed) return executed(StatementFailure(stmt));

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
    auto read = ReadEach(statement, fetch, release, [&](const Row& row) {
      if (auto taken = (*each)(row); !taken) {
        *stopped = std::move(taken.error());
        return false;
      }
      ++outcome.streamed;
      return true;
    });
    if (!read) return executed(read.error());
    return outcome;
  }
  // The whole result is read in one go; the rows are then fetched from memory.
  Drive([&] { return mysql_stmt_store_result_start(&failed, stmt); },
        [&](int ready) { return mysql_stmt_store_result_cont(&failed, stmt, ready); });
  if (failed) return executed(StatementFailure(stmt));
  outcome.rows.reserve(static_cast<size_t>(mysql_stmt_num_rows(stmt)));
  auto read = ReadEach(
      statement, [&] { return mysql_stmt_fetch(stmt); }, [&] { mysql_stmt_free_result(stmt); },
      [&](Row row) {
        outcome.rows.push_back(std::move(row));
        return true;
      });
  if (!read) return executed(read.error());
  return outcome;
}

}  // namespace mysql::detail
