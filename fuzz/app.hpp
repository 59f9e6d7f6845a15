#pragma once
// The engine the request-level fuzz targets drive: the production global
// middleware and cross-origin policy, the documentation route, and the real
// auth, user, program and quiz controllers behind their guards, over small
// stateless in-memory services (no database).
#include <string_view>

#include "platform/web/engine.hpp"

namespace fuzzapp {

// Signing key the engine's guard verifies with (set as TOKEN_SIGNING_KEY).
inline constexpr std::string_view kSigningKey = "fuzz-signing-key";
// Ids the in-memory services know; every other id is "record not found".
inline constexpr std::string_view kUserID = "5b1f0a52-3f0e-4c56-9d0c-2f4d8f1c7a10";
inline constexpr std::string_view kProgramID = "0c5e8d2a-7b41-4f6e-a3d9-6e2b1c4f8a21";
inline constexpr std::string_view kQuizID = "9a7d3e14-2c68-4b05-8f1e-4d6a2b9c0e32";

// Built on first use; Serve may be called any number of times.
const web::Engine& Engine();

// Splits "METHOD TARGET\nName: value\n...\n\nbody" into a request the way the
// HTTP server fills one. False when the target is not a valid request URI
// (the server refuses such a request before the engine sees it).
bool RequestFromText(std::string_view text, web::Request& request);

}  // namespace fuzzapp
