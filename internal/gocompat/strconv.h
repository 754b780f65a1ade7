// strconv as Go has it: ParseBool's words, Atoi/ParseInt/ParseUint with Go's
// error texts, ParseFloat, FormatInt. (Quote and FormatFloat are in format.h.)
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "internal/gocompat/errors.h"

namespace vost::go {

// strconv.ErrRange and strconv.ErrSyntax, reachable with go::is().
extern const Sentinel ErrRange;   // "value out of range"
extern const Sentinel ErrSyntax;  // "invalid syntax"

// strconv.NumError: `strconv.Atoi: parsing "x": invalid syntax`.
class NumError : public ErrorBase<NumError> {
 public:
  NumError(std::string func, std::string num, const Error& err);
  std::string func;  // "Atoi", "ParseInt", "ParseUint", "ParseBool"
  std::string num;
};

// "1", "t", "T", "TRUE", "true", "True" and the same for false; else NumError.
bool parseBool(std::string_view s);
// base 0 reads 0x, 0o, 0b and 0 prefixes and allows underscores; bitSize 0 is 64.
int64_t parseInt(std::string_view s, int base = 10, int bitSize = 64);
uint64_t parseUint(std::string_view s, int base = 10, int bitSize = 64);
int64_t atoi(std::string_view s);
// strconv.ParseFloat(s, 64): decimal forms with underscores as in base-0
// integers, "inf", "infinity" and "nan" in any case with an optional sign.
double parseFloat(std::string_view s);

std::string formatInt(int64_t v, int base = 10);
std::string formatUint(uint64_t v, int base = 10);
inline std::string itoa(int64_t v) { return formatInt(v, 10); }
inline std::string formatBool(bool b) { return b ? "true" : "false"; }

}  // namespace vost::go
