/*
 * Normalises route paths by their text alone. CleanPath splits at slashes and keeps the surviving
 * segments on a stack; JoinPaths puts a slash between its two parts and leaves any doubled one to
 * CleanPath.
 */
#include "platform/web/paths.hpp"

#include <vector>

namespace web {

std::string CleanPath(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path.front() == '/';
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i < path.size()) {
    size_t slash = path.find('/', i);
    if (slash == std::string_view::npos) slash = path.size();
    std::string_view part = path.substr(i, slash - i);
    i = slash + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // "a/../../b" gives "../b": the first ".." pops "a", the second finds nothing to pop and is
      // kept. In a rooted path it is dropped, so "/../b" gives "/b".
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(part);
      }
      continue;
    }
    parts.push_back(part);
  }
  std::string out = rooted ? "/" : "";
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) out.push_back('/');
    out.append(parts[k]);
  }
  return out.empty() ? "." : out;
}

std::string JoinPaths(std::string_view absolute, std::string_view relative) {
  if (relative.empty()) return std::string(absolute);
  std::string joined(absolute);
  if (!joined.empty()) joined.push_back('/');
  joined.append(relative);
  std::string out = CleanPath(joined);
  // Cleaning strips the trailing slash, so it is put back here.
  if (relative.back() == '/' && out.back() != '/') out.push_back('/');
  return out;
}

}  // namespace web
