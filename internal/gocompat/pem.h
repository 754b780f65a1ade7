// PEM blocks as Go's encoding/pem decodes them: the first well-formed block
// after any text, with its type, headers and decoded bytes.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace vost::go {

struct PemBlock {
  std::string type;                            // "CERTIFICATE", "PRIVATE KEY", ...
  std::map<std::string, std::string> headers;  // "Key: value" lines before the data
  std::string bytes;                           // the base64 content, decoded
};

// pem.Decode: the first block found in data (text before it is skipped, as are
// malformed blocks), or nullopt when there is none. When rest is given, it is
// set to the text after the block (all of data when there is none).
std::optional<PemBlock> pemDecode(std::string_view data, std::string_view* rest = nullptr);

}  // namespace vost::go
