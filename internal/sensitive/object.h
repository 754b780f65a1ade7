// A JSON object of secret values, written into a wiped buffer: the body of a
// location secret's write ({"data": {...}}) is made of it.
#pragma once

#include <map>
#include <string>

#include "internal/sensitive/bytes.h"

namespace vost::sensitive {

// Appends a JSON object of string values, keys in the map's order, each
// escaped as Go's encoder escapes it.
void appendJSONObject(Bytes& out, const std::map<std::string, Bytes>& fields);

}  // namespace vost::sensitive
