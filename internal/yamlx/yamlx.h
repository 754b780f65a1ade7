// YAML in and out. Reading turns YAML into JSON while keeping what the author
// wrote: timestamps stay text, keys become JSON keys (1 becomes "1", true
// "true", 2.5 "2.5"), keys that collide are refused. Writing makes YAML from a
// JSON form: block style, keys sorted, strings that would read back as
// something else quoted, long lines never folded.
//
// Untrusted input is bounded: nesting deeper than kMaxDepth and documents whose
// size comes mostly from expanding aliases are refused with an error.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace vost::yamlx {

inline constexpr int kMaxDepth = 1000;

// One document of a stream, as compact JSON (keys sorted, Go's escapes).
struct Document {
  int number;  // counted from 1 over every document of the stream, skipped ones included
  std::string json;
};

// The documents of a multi-document stream that hold something: a document
// that is empty, holds only a comment or only a null is skipped. Errors:
// "document %d: %w" around the reader's or the conversion's error. Nothing is
// returned with an error.
std::vector<Document> readDocuments(std::string_view text);

// One YAML document to compact JSON. Errors: "empty document" for a stream
// without documents, "one document only" when a second follows, the reader's
// and the conversion's errors as they are.
std::string ToJSON(std::string_view text);

// The YAML form of a JSON value (for -o yaml), ending with a newline. Number
// texts are kept as written.
std::string fromJSON(std::string_view json);

// A JSON value as an entry of a block sequence that is the value of a
// top-level key ("items:"), appended to out: "- " before its first line, its
// lines indented as the whole document would have them, ending with a line
// break. Such entries one after another are the text fromJSON writes for the
// sequence. A stream that ends after a literal keeping its final line breaks
// ends with "...\n": the answer is 2 when the entry's last literal does, 0
// when it doesn't, -1 when the entry holds no literal (the one before decides).
int appendListItem(std::string& out, std::string_view json);

}  // namespace vost::yamlx
