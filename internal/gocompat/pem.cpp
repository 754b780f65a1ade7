#include "internal/gocompat/pem.h"

namespace vost::go {

namespace {

constexpr std::string_view kStart = "\n-----BEGIN ";
constexpr std::string_view kEnd = "\n-----END ";
constexpr std::string_view kDashes = "-----";

std::string_view trimRight(std::string_view s, std::string_view cut) {
  auto e = s.find_last_not_of(cut);
  return e == std::string_view::npos ? std::string_view() : s.substr(0, e + 1);
}

std::string_view trimSpace(std::string_view s) {
  constexpr std::string_view ws = " \t\n\v\f\r";
  auto b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

// One line without its end ("\n" or "\r\n") and trailing blanks; rest is what follows.
std::string_view getLine(std::string_view data, std::string_view& rest) {
  auto i = data.find('\n');
  size_t j;
  if (i == std::string_view::npos) {
    i = j = data.size();
  } else {
    j = i + 1;
    if (i > 0 && data[i - 1] == '\r') i--;
  }
  rest = data.substr(j);
  return trimRight(data.substr(0, i), " \t");
}

int b64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// base64.StdEncoding.Decode: padded, line ends ignored, nothing after the padding.
std::optional<std::string> decodeBase64(std::string_view in) {
  std::string clean;
  clean.reserve(in.size());
  for (char c : in)
    if (c != '\r' && c != '\n') clean += c;
  if (clean.size() % 4 != 0) return std::nullopt;
  std::string out;
  out.reserve(clean.size() / 4 * 3);
  for (size_t i = 0; i < clean.size(); i += 4) {
    bool last = i + 4 == clean.size();
    int v[4];
    int n = 4;
    for (int k = 0; k < 4; k++) {
      char c = clean[i + k];
      if (c == '=') {
        // Padding only at the end of the last quantum, after at least two symbols.
        if (!last || k < 2) return std::nullopt;
        for (int m = k; m < 4; m++)
          if (clean[i + m] != '=') return std::nullopt;
        n = k;
        break;
      }
      if ((v[k] = b64Value(c)) < 0) return std::nullopt;
    }
    uint32_t bits = 0;
    for (int k = 0; k < 4; k++) bits = bits << 6 | uint32_t(k < n ? v[k] : 0);
    out += char(bits >> 16);
    if (n > 2) out += char(bits >> 8);
    if (n > 3) out += char(bits);
  }
  return out;
}

std::string removeSpacesAndTabs(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s)
    if (c != ' ' && c != '\t') out += c;
  return out;
}

}  // namespace

std::optional<PemBlock> pemDecode(std::string_view data, std::string_view* restOut) {
  if (restOut) *restOut = data;
  std::string_view rest = data;
  for (;;) {
    // The start line may open the data without a line end before it.
    if (rest.substr(0, kStart.size() - 1) == kStart.substr(1)) {
      rest = rest.substr(kStart.size() - 1);
    } else if (auto at = rest.find(kStart); at != std::string_view::npos) {
      rest = rest.substr(at + kStart.size());
    } else {
      return std::nullopt;
    }

    std::string_view typeLine = getLine(rest, rest);
    if (typeLine.size() < kDashes.size() || typeLine.substr(typeLine.size() - kDashes.size()) != kDashes) continue;
    typeLine.remove_suffix(kDashes.size());

    PemBlock block;
    block.type = std::string(typeLine);
    bool truncated = false;
    for (;;) {
      if (rest.empty()) {
        truncated = true;
        break;
      }
      std::string_view next;
      std::string_view line = getLine(rest, next);
      auto colon = line.find(':');
      if (colon == std::string_view::npos) break;
      block.headers[std::string(trimSpace(line.substr(0, colon)))] = std::string(trimSpace(line.substr(colon + 1)));
      rest = next;
    }
    if (truncated) return std::nullopt;

    size_t endIndex, endTrailerIndex;
    // Without headers the end line may follow at once, without a line end before it.
    if (block.headers.empty() && rest.substr(0, kEnd.size() - 1) == kEnd.substr(1)) {
      endIndex = 0;
      endTrailerIndex = kEnd.size() - 1;
    } else {
      endIndex = rest.find(kEnd);
      // No end line anywhere after here: no later start line can have one either.
      if (endIndex == std::string_view::npos) return std::nullopt;
      endTrailerIndex = endIndex + kEnd.size();
    }

    // The end line repeats the type and closes with five dashes, then only blanks.
    std::string_view endTrailer = rest.substr(endTrailerIndex);
    size_t endTrailerLen = typeLine.size() + kDashes.size();
    if (endTrailer.size() < endTrailerLen) continue;
    std::string_view restOfEndLine = endTrailer.substr(endTrailerLen);
    endTrailer = endTrailer.substr(0, endTrailerLen);
    if (endTrailer.substr(0, typeLine.size()) != typeLine ||
        endTrailer.substr(endTrailer.size() - kDashes.size()) != kDashes)
      continue;
    std::string_view ignored;
    if (!getLine(restOfEndLine, ignored).empty()) continue;

    auto bytes = decodeBase64(removeSpacesAndTabs(rest.substr(0, endIndex)));
    if (!bytes) continue;
    block.bytes = std::move(*bytes);
    std::string_view after;
    getLine(rest.substr(endIndex + kEnd.size() - 1), after);
    if (restOut) *restOut = after;
    return block;
  }
}

}  // namespace vost::go
