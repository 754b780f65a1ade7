// The bytes of a secret (a value typed, read or revealed, and the request and
// reply texts that carry it), held so that no copy outlives its use: one
// block on the heap that is overwritten with zeros when it goes, and that
// grows by moving into a bigger block and wiping the old one, never by a
// reallocation that leaves the old bytes behind.
//
//   sensitive::Bytes body(64);
//   body.append(R"({"value":")");
//   sensitive::appendBase64(body, value.view());
//   body.append(R"("})");
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vost::sensitive {

class Bytes {
 public:
  Bytes() : Bytes(0) {}
  // Room for capacity bytes before the block has to move.
  explicit Bytes(size_t capacity);
  ~Bytes();
  Bytes(Bytes&& other) noexcept;
  Bytes& operator=(Bytes&& other) noexcept;
  Bytes(const Bytes&) = delete;
  Bytes& operator=(const Bytes&) = delete;

  std::string_view view() const { return s_; }
  const char* data() const { return s_.data(); }
  char* data() { return s_.data(); }
  size_t size() const { return s_.size(); }
  bool empty() const { return s_.empty(); }
  size_t capacity() const { return s_.capacity(); }

  // Makes room for n more bytes; a block that moves is wiped first.
  void reserveMore(size_t n);
  void append(std::string_view text);
  void push_back(char c);
  // Sets the size; growing fills with zeros (room is made as by reserveMore).
  void resize(size_t n);
  // Wipes every byte and empties it; the block stays.
  void clear();

  // The block itself, for writers that append to a string: they must not
  // append more than reserveMore made room for, or the string reallocates
  // and leaves a copy behind.
  std::string& unsafeText() { return s_; }

 private:
  void wipe();
  std::string s_;
};

// Appends the standard, padded base64 text of data.
void appendBase64(Bytes& out, std::string_view data);
// Appends the unpadded, URL-safe base64 text of data ("-" and "_" for "+"
// and "/", no "=").
void appendBase64URL(Bytes& out, std::string_view data);
// Appends what standard, padded base64 text stands for; line breaks inside
// it are skipped, as Go's decoder skips them. Throws "illegal base64 data at
// input byte %d" on anything else.
void appendBase64Decoded(Bytes& out, std::string_view text);
// Appends text as a JSON string, quotes included, escaped as Go's encoder
// escapes it.
void appendJSONString(Bytes& out, std::string_view text);

// The file's bytes as they are, at most limit of them (a caller that refuses
// values past a size asks for one byte more, so that an endless file is
// never read whole). Throws "open PATH: ..." or "read PATH: ...".
Bytes readFile(const std::string& path, size_t limit);

}  // namespace vost::sensitive
