/*
 * Runs programs through the generic field helpers with kProgramTable.
 */
#include "internal/models/program.hpp"

namespace models {

void WriteJSON(json::Writer& w, const Program& p) { WriteFields(w, p, kProgramTable); }

std::vector<json::Field> Fields(ProgramRequest& r) { return RequestFields(r, kProgramTable); }

void Apply(Program& program, const ProgramRequest& request, const timeutil::Time& publish_at) {
  CopyRequest(program, request, kProgramTable);
  // CopyRequest leaves these two out: `tags` has no request member, and publish_at is marked
  // kConverted.
  program.Tags = std::string(request.Tag.Text());
  program.PublishAt = publish_at;
}

}  // namespace models
