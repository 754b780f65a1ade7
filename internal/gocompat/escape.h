// Text from elsewhere made safe for a terminal, with %q's escapes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vost::go {

// Control characters written as %q writes them, without the quotes (ESC as
// \x1b, BEL as \a, U+0085 as \u0085), so that text from elsewhere can't
// drive a terminal: C0 controls except the ones in keep (such as "\t\n"),
// DEL and C1 controls. Everything else stays as it is, invalid UTF-8 and
// backslashes included, so ordinary text is unchanged.
std::string escapeControls(std::string_view s, std::string_view keep);
// Where escapeControls would first change s, or npos.
size_t firstControl(std::string_view s, std::string_view keep);

}  // namespace vost::go
