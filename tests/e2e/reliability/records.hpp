#pragma once
// Program bodies whose every column is known, so a stored row can be checked whole.
#include <string>

namespace reliability {

struct ProgramVersion {
  std::string course, subject, content, tag, status, publish_at;

  // Version `n` of a family: every column differs from the other versions.
  static ProgramVersion Numbered(const std::string& family, int n);
  std::string Json() const;
  // The columns as StoredProgram reads them back.
  std::string Columns() const;
};

// The stored columns of program `id` in database `db`, joined as Columns() joins them.
std::string StoredProgram(const std::string& db, const std::string& id);

}  // namespace reliability
