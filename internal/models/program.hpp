#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/json/bind.hpp"
#include "platform/json/document.hpp"
#include "platform/json/writer.hpp"
#include "platform/time/time.hpp"

namespace models {

// A course of the catalogue; table `program`.
// JSON: id, course, subject, content, tag, status, publish_at.
struct Program {
  std::string ID;
  std::string Course;
  std::string Subject;
  std::string Content;
  json::Document Tag;
  std::string Tags;  // exact text of Tag, for LIKE searches; not in JSON
  std::string Status;
  timeutil::Time PublishAt;
  timeutil::Time UpdatedAt;
  timeutil::Time CreatedAt;
};

void WriteJSON(json::Writer& w, const Program& p);

struct ProgramRequest {
  std::string Course;
  std::string Subject;
  std::string Content;
  json::Document Tag;
  std::string Status;
  std::string PublishAt;
};

// The JSON members of the request, bound to its fields, in field order.
std::array<json::Field, 6> Fields(ProgramRequest& r);

struct ProgramListResponse {
  std::vector<Program> data;
  int64_t total = 0;
  int64_t page = 0;
  int64_t totalPage = 0;
  int64_t pageSize = 0;
};

void WriteJSON(json::Writer& w, const ProgramListResponse& r);

}  // namespace models
