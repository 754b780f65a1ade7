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

// base64.StdEncoding.Decode of the block's lines: padded, blanks, tabs and
// line ends ignored, nothing after the padding. It stops at the first bad
// symbol, so a run of broken blocks costs no more than reading it once.
std::optional<std::string> decodeBase64(std::string_view in) {
  // No room is reserved for the whole span: a run of broken blocks hands
  // every start line the rest of the input, and all but the last fail at
  // their first symbol.
  std::string out;
  uint32_t bits = 0;
  int n = 0;        // symbols in the current quantum
  int padding = 0;  // "=" seen
  for (char c : in) {
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
    if (c == '=') {
      // Padding fills the last quantum after at least two symbols.
      if (n + padding < 2 || n + padding >= 4) return std::nullopt;
      padding++;
      continue;
    }
    int v = b64Value(c);
    if (v < 0 || padding > 0) return std::nullopt;
    bits = bits << 6 | uint32_t(v);
    if (++n == 4) {
      out += char(bits >> 16);
      out += char(bits >> 8);
      out += char(bits);
      bits = 0;
      n = 0;
    }
  }
  if (padding == 0) return n == 0 ? std::optional(std::move(out)) : std::nullopt;
  if (n + padding != 4) return std::nullopt;
  bits <<= 6 * padding;
  out += char(bits >> 16);
  if (n == 3) out += char(bits >> 8);
  return out;
}

}  // namespace

std::optional<PemBlock> pemDecode(std::string_view data, std::string_view* restOut) {
  if (restOut) *restOut = data;
  std::string_view rest = data;
  // Where the next end line starts in data: rest only moves forward, so one
  // search serves every start line before it.
  size_t cachedEnd = std::string_view::npos;
  bool haveSearch = false;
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
      size_t offset = data.size() - rest.size();
      if (!haveSearch || (cachedEnd != std::string_view::npos && cachedEnd < offset)) {
        auto at = rest.find(kEnd);
        cachedEnd = at == std::string_view::npos ? at : offset + at;
        haveSearch = true;
      }
      // No end line anywhere after here: no later start line can have one either.
      if (cachedEnd == std::string_view::npos) return std::nullopt;
      endIndex = cachedEnd - offset;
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

    auto bytes = decodeBase64(rest.substr(0, endIndex));
    if (!bytes) continue;
    block.bytes = std::move(*bytes);
    std::string_view after;
    getLine(rest.substr(endIndex + kEnd.size() - 1), after);
    if (restOut) *restOut = after;
    return block;
  }
}

std::string base64Encode(std::string_view data) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((data.size() + 2) / 3 * 4);
  auto at = [&](size_t i) { return uint32_t(static_cast<unsigned char>(data[i])); };
  size_t i = 0;
  for (; i + 3 <= data.size(); i += 3) {
    uint32_t v = at(i) << 16 | at(i + 1) << 8 | at(i + 2);
    for (int shift : {18, 12, 6, 0}) out += kAlphabet[v >> shift & 63];
  }
  if (size_t left = data.size() - i) {
    uint32_t v = at(i) << 16 | (left == 2 ? at(i + 1) << 8 : 0);
    out += kAlphabet[v >> 18 & 63];
    out += kAlphabet[v >> 12 & 63];
    out += left == 2 ? kAlphabet[v >> 6 & 63] : '=';
    out += '=';
  }
  return out;
}

std::string pemEncode(const PemBlock& block) {
  std::string out = "-----BEGIN " + block.type + "-----\n";
  if (!block.headers.empty()) {
    constexpr std::string_view kProcType = "Proc-Type";
    if (auto it = block.headers.find(std::string(kProcType)); it != block.headers.end())
      out += it->first + ": " + it->second + "\n";
    for (const auto& [k, v] : block.headers)
      if (k != kProcType) out += k + ": " + v + "\n";
    out += "\n";
  }
  std::string text = base64Encode(block.bytes);
  for (size_t at = 0; at < text.size(); at += 64) {
    out.append(text, at, 64);
    out += '\n';
  }
  out += "-----END " + block.type + "-----\n";
  return out;
}

}  // namespace vost::go
