// Go's path package: slash-separated paths and shell patterns as Go reads them
// (not fnmatch: '*' never crosses '/', '\\' escapes, "[^a-z]" classes).
#pragma once

#include <string>
#include <string_view>

#include "internal/gocompat/errors.h"

namespace vost::go {

// path.ErrBadPattern: "syntax error in pattern".
extern const Sentinel ErrBadPattern;

// path.Clean: the shortest equivalent path ("/a/../b/" is "/b", "" is ".").
std::string cleanPath(std::string_view path);
// path.Join: the non-empty elements joined by '/' and cleaned ("" when none).
std::string joinPath(std::initializer_list<std::string_view> elems);
// path.Base and path.Dir.
std::string basePath(std::string_view path);
std::string dirPath(std::string_view path);

// path.Match: whether name matches the whole pattern. Throws ErrBadPattern for
// a malformed pattern (only as far as the match had to read it, as Go does).
bool matchPath(std::string_view pattern, std::string_view name);
// Throws ErrBadPattern unless the whole pattern is well formed
// (Go's `_, err := path.Match(pattern, "")`).
void checkPattern(std::string_view pattern);

}  // namespace vost::go
