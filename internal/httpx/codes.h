// The API error codes shared with the servers: each code with the HTTP status
// it comes with. The error presentation words its messages by these codes.
#pragma once

#include <string>
#include <string_view>

namespace vost::httpx {

// An API error code ("not_found" ...), as a text.
using Code = std::string;

inline constexpr std::string_view kCodeInvalid = "invalid";
inline constexpr std::string_view kCodeUnauthorized = "unauthorized";
inline constexpr std::string_view kCodeForbidden = "forbidden";
inline constexpr std::string_view kCodeQuotaExceeded = "quota_exceeded";
inline constexpr std::string_view kCodeNotFound = "not_found";
inline constexpr std::string_view kCodeMethodNotAllowed = "method_not_allowed";
inline constexpr std::string_view kCodeConflict = "conflict";
inline constexpr std::string_view kCodeInsufficientCapacity = "insufficient_capacity";
inline constexpr std::string_view kCodeExpired = "expired";
inline constexpr std::string_view kCodeTooLarge = "too_large";
inline constexpr std::string_view kCodeIdempotencyMismatch = "idempotency_mismatch";
inline constexpr std::string_view kCodeRateLimited = "rate_limited";
inline constexpr std::string_view kCodeInternal = "internal";
inline constexpr std::string_view kCodeLocationError = "location_error";
inline constexpr std::string_view kCodeUnavailable = "unavailable";
inline constexpr std::string_view kCodeLocationOffline = "location_offline";
inline constexpr std::string_view kCodeLocationTimeout = "location_timeout";

// The HTTP status of a code; a code outside the table stands for 500.
int codeStatus(std::string_view code);
// True for the 17 codes of the table.
bool knownCode(std::string_view code);

}  // namespace vost::httpx
