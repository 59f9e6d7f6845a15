/*
 * Turns a Token into JSON, leaving the work to WriteFields and kTokenTable.
 */
#include "internal/models/token.hpp"

namespace models {

void WriteJSON(json::Writer& w, const Token& t) { WriteFields(w, t, kTokenTable); }

}  // namespace models
