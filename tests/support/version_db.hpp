#pragma once
// A database handle that reports a chosen server version and records the text
// of every statement instead of sending it, for checking the statement forms
// chosen for servers the tests have no instance of. Reads return no rows and
// counts zero, except First, which returns one row carrying the asked id.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/mysql/db.hpp"

namespace support {

class VersionDb final : public mysql::DB {
 public:
  VersionDb(std::string version, bool mariadb) : version_(std::move(version)), mariadb_(mariadb) {
    config_.database = "quiz_forms";
  }

  // The statement texts so far, in order.
  const std::vector<std::string>& Sent() const { return sent_; }

  core::Result<mysql::Rows> Query(std::string_view sql, std::span<const mysql::Param>,
                                  std::source_location) override {
    sent_.emplace_back(sql);
    return mysql::Rows{};
  }
  core::Result<uint64_t> QueryEach(std::string_view sql, std::span<const mysql::Param>,
                                   const mysql::RowSink&, std::source_location) override {
    sent_.emplace_back(sql);
    return 0;
  }
  core::Result<mysql::Row> First(std::string_view sql, std::span<const mysql::Param> params,
                                 std::source_location) override {
    sent_.emplace_back(sql);
    mysql::Row::Cell id;
    if (!params.empty() && std::holds_alternative<std::string>(params[0]))
      id = std::get<std::string>(params[0]);
    return mysql::Row(std::make_shared<const std::vector<std::string>>(std::vector<std::string>{"id"}),
                      {std::move(id)});
  }
  core::Result<int64_t> Count(std::string_view sql, std::span<const mysql::Param>, std::source_location) override {
    sent_.emplace_back(sql);
    return 0;
  }
  core::Result<uint64_t> Write(std::string_view sql, std::span<const mysql::Param>,
                               std::source_location) override {
    sent_.emplace_back(sql);
    return 1;
  }
  core::Result<uint64_t> Write(std::string_view sql, std::span<const mysql::Param>, const mysql::Settle&,
                               std::source_location) override {
    sent_.emplace_back(sql);
    return 1;
  }
  core::Result<uint64_t> Exec(std::string_view sql, std::span<const mysql::Param>, std::source_location) override {
    sent_.emplace_back(sql);
    return 0;
  }
  core::Result<mysql::Rows> Probe(std::string_view sql, std::span<const mysql::Param>) override {
    sent_.emplace_back(sql);
    return mysql::Rows{};
  }
  core::Result<void> Ping() override { return {}; }
  const std::string& ServerVersion() const override { return version_; }
  bool IsMariaDB() const override { return mariadb_; }
  const mysql::Config& Settings() const override { return config_; }
  mysql::PoolFigures Figures() const override { return {}; }
  void SetObserver(std::function<void(std::string_view)>) override {}

 private:
  std::string version_;
  bool mariadb_;
  mysql::Config config_;
  std::vector<std::string> sent_;
};

}  // namespace support
