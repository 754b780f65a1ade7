// PEM blocks as Go's encoding/pem decodes and encodes them: the first
// well-formed block after any text, with its type, headers and decoded bytes;
// and a block written again on its own.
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

// pem.EncodeToMemory: the BEGIN line, the headers ("Proc-Type" first, the rest
// sorted) and an empty line after them, the bytes in standard base64 lines of
// 64 characters, the END line; every line ends in "\n".
std::string pemEncode(const PemBlock& block);

// base64.StdEncoding.EncodeToString: standard alphabet, padded with "=".
std::string base64Encode(std::string_view data);

}  // namespace vost::go
