// Account names inside manifests, for a location that knows the user's
// accounts under other names. The stream is read with libyaml's event API and
// only the account scalars that change are replaced in the text, so comments,
// key order and layout reach the server as the user wrote them.
#include <yaml.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "cli/internal/core/resourcepath.h"
#include "internal/record/json.h"

namespace vost::cli {
namespace {

// One account scalar to replace: its bytes in the stream and the new text.
struct Edit {
  size_t begin = 0, end = 0;
  const std::string* name = nullptr;
};

// libyaml counts marks in characters; the stream is UTF-8 (plainText made it
// so), so a byte offset follows from counting lead bytes. Marks only grow,
// so one cursor walks the stream once.
class ByteOffsets {
 public:
  explicit ByteOffsets(std::string_view s) : s_(s) {
    unsigned char high = 0;
    for (char c : s) high |= static_cast<unsigned char>(c);
    ascii_ = high < 0x80;
  }
  size_t at(size_t charIndex) {
    if (ascii_) return charIndex;
    while (chars_ < charIndex && byte_ < s_.size()) {
      ++byte_;
      while (byte_ < s_.size() && (static_cast<unsigned char>(s_[byte_]) & 0xC0) == 0x80) ++byte_;
      ++chars_;
    }
    return byte_;
  }

 private:
  std::string_view s_;
  bool ascii_ = false;  // characters are bytes
  size_t chars_ = 0, byte_ = 0;
};

// Where a scalar's text begins after its properties (anchor, tag), white
// space and comments between them included.
size_t afterProperties(std::string_view s, size_t at, size_t end) {
  while (at < end) {
    char c = s[at];
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      ++at;
    } else if (c == '#') {
      while (at < end && s[at] != '\n') ++at;
    } else if (c == '&' || c == '!') {
      while (at < end && !std::strchr(" \t\r\n", s[at])) ++at;
    } else {
      break;
    }
  }
  return at;
}

// What a collection is, for the walk: a document's (or list item's) top-level
// mapping, its metadata mapping, its items sequence, or anything else.
enum class Role : uint8_t { Top, Metadata, Items, Other };
// Which key's value comes next in a mapping.
enum class Pending : uint8_t { None, Metadata, Account, Items };

struct Frame {
  bool mapping = false;
  Role role = Role::Other;
  bool expectKey = true;
  Pending pending = Pending::None;
  // Only the first key of each name counts.
  bool sawMetadata = false, sawItems = false, sawAccount = false;
};

struct Parser {
  yaml_parser_t p;
  Parser() { yaml_parser_initialize(&p); }
  ~Parser() { yaml_parser_delete(&p); }
};
struct Event {
  yaml_event_t e{};
  ~Event() { yaml_event_delete(&e); }
};

// The edits for a stream (offsets from base); false when it doesn't read as YAML.
bool findEdits(std::string_view stream, const std::map<std::string, std::string>& names, std::vector<Edit>& edits,
               size_t base = 0) {
  Parser parser;
  yaml_parser_set_input_string(&parser.p, reinterpret_cast<const unsigned char*>(stream.data()), stream.size());
  yaml_parser_set_encoding(&parser.p, YAML_UTF8_ENCODING);
  ByteOffsets offsets(stream);
  std::vector<Frame> stack;
  for (;;) {
    Event ev;
    if (!yaml_parser_parse(&parser.p, &ev.e)) return false;
    yaml_event_type_t type = ev.e.type;
    if (type == YAML_STREAM_END_EVENT) return true;
    if (type == YAML_MAPPING_END_EVENT || type == YAML_SEQUENCE_END_EVENT) {
      if (!stack.empty()) stack.pop_back();
      continue;
    }
    bool isMap = type == YAML_MAPPING_START_EVENT, isSeq = type == YAML_SEQUENCE_START_EVENT;
    bool isScalar = type == YAML_SCALAR_EVENT;
    if (!isMap && !isSeq && !isScalar && type != YAML_ALIAS_EVENT) continue;  // stream and document marks

    // The role of this node, from where it stands.
    Role role = Role::Other;
    if (stack.empty()) {
      role = Role::Top;
    } else {
      Frame& f = stack.back();
      if (f.mapping && f.expectKey) {
        f.expectKey = false;
        f.pending = Pending::None;
        if (isScalar && f.role != Role::Other) {
          std::string_view key(reinterpret_cast<const char*>(ev.e.data.scalar.value), ev.e.data.scalar.length);
          if (f.role == Role::Top && key == "metadata" && !f.sawMetadata) {
            f.sawMetadata = true;
            f.pending = Pending::Metadata;
          } else if (f.role == Role::Top && key == "items" && !f.sawItems) {
            f.sawItems = true;
            f.pending = Pending::Items;
          } else if (f.role == Role::Metadata && key == "account" && !f.sawAccount) {
            f.sawAccount = true;
            f.pending = Pending::Account;
          }
        }
      } else if (f.mapping) {
        f.expectKey = true;
        if (f.pending == Pending::Metadata && isMap) role = Role::Metadata;
        if (f.pending == Pending::Items && isSeq) role = Role::Items;
        if (f.pending == Pending::Account && isScalar) {
          std::string_view value(reinterpret_cast<const char*>(ev.e.data.scalar.value), ev.e.data.scalar.length);
          auto it = names.find(std::string(value));
          if (it != names.end() && it->second != value) {
            size_t begin = offsets.at(ev.e.start_mark.index);
            size_t end = offsets.at(ev.e.end_mark.index);
            // An anchor or a tag stays: only the scalar after them changes.
            if (ev.e.data.scalar.anchor || ev.e.data.scalar.tag) begin = afterProperties(stream, begin, end);
            begin += base;
            end += base;
            edits.push_back({begin, end, &it->second});
          }
        }
        f.pending = Pending::None;
      } else if (f.role == Role::Items && isMap) {
        role = Role::Top;
      }
    }
    if (isMap || isSeq) {
      Frame f;
      f.mapping = isMap;
      f.role = (isMap && role != Role::Items) || (isSeq && role == Role::Items) ? role : Role::Other;
      stack.push_back(f);
    }
  }
}

// Where a piece may begin: every line that starts with "---" and a blank
// starts a document (or is an error inside a quoted scalar or a flow
// collection, which the reading of the whole stream then meets as well).
// Cut at most `count` pieces; none when directives (which reach across
// documents) or a NUL (another encoding) make cutting unsafe.
std::vector<std::string_view> pieces(std::string_view text, size_t count) {
  if (text.find('\0') != std::string_view::npos) return {};
  std::vector<size_t> starts{0};
  for (size_t pos = 0;;) {
    if (text.compare(pos, 1, "%") == 0) return {};
    if (pos > 0 && text.compare(pos, 3, "---") == 0 &&
        (pos + 3 == text.size() || std::strchr(" \t\r\n", text[pos + 3])))
      starts.push_back(pos);
    size_t nl = text.find('\n', pos);
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
  std::vector<std::string_view> out;
  size_t want = text.size() / count + 1, begin = 0;
  for (size_t i = 1; i <= starts.size(); ++i) {
    size_t end = i < starts.size() ? starts[i] : text.size();
    if (end - begin >= want || end == text.size()) {
      out.push_back(text.substr(begin, end - begin));
      begin = end;
    }
  }
  return out;
}

// libyaml reads about 35 MB/s on one core: a long stream is read in pieces
// cut at document starts, in parallel. Any piece that doesn't read sends the
// whole stream through one reading, which decides.
bool findAllEdits(std::string_view stream, const std::map<std::string, std::string>& names, std::vector<Edit>& edits) {
  constexpr size_t kParallelFrom = 1 << 20;
  unsigned threads = std::min(8u, std::thread::hardware_concurrency());
  std::vector<std::string_view> parts;
  if (stream.size() >= kParallelFrom && threads >= 2) parts = pieces(stream, threads * 4);
  if (parts.size() < 2) return findEdits(stream, names, edits);
  std::vector<std::vector<Edit>> found(parts.size());
  std::vector<char> ok(parts.size(), 0);
  std::atomic<size_t> next{0};
  auto work = [&] {
    for (size_t i; (i = next.fetch_add(1)) < parts.size();)
      ok[i] = findEdits(parts[i], names, found[i], static_cast<size_t>(parts[i].data() - stream.data()));
  };
  std::vector<std::thread> pool;
  for (unsigned t = 1; t < threads; ++t) pool.emplace_back(work);
  work();
  for (auto& t : pool) t.join();
  if (std::find(ok.begin(), ok.end(), 0) != ok.end()) return findEdits(stream, names, edits);
  for (auto& f : found) edits.insert(edits.end(), f.begin(), f.end());
  return true;
}

}  // namespace

std::string translateDocuments(std::string stream, const std::optional<pseudonym::NameMap>& names) {
  if (!names || names->Names.empty()) return stream;
  std::vector<Edit> edits;
  if (!findAllEdits(stream, names->Names, edits) || edits.empty()) return stream;
  // The new name as a double-quoted scalar: whatever it holds, it reads back
  // as that text (never as a number or a flag), and the JSON escapes of a
  // quoted string are valid YAML escapes.
  std::string out;
  size_t grow = 0;
  for (const Edit& e : edits) grow += e.name->size() + 2;
  out.reserve(stream.size() + grow);
  size_t at = 0;
  for (const Edit& e : edits) {
    out.append(stream, at, e.begin - at);
    rec::appendQuoted(out, *e.name);
    at = e.end;
  }
  out.append(stream, at, std::string::npos);
  return out;
}

}  // namespace vost::cli
