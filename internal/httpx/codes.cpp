/*
 * Answers both questions about an API error code by a linear search of one fixed table, so they
 * can't disagree.
 */
#include "internal/httpx/codes.h"

#include <array>
#include <utility>

namespace vost::httpx {

namespace {

// 403, 409 and 503 each belong to two codes, so a status can't be turned back into a code.
constexpr std::array<std::pair<std::string_view, int>, 17> kCodes{{
    {kCodeInvalid, 400},
    {kCodeUnauthorized, 401},
    {kCodeForbidden, 403},
    {kCodeQuotaExceeded, 403},
    {kCodeNotFound, 404},
    {kCodeMethodNotAllowed, 405},
    {kCodeConflict, 409},
    {kCodeInsufficientCapacity, 409},
    {kCodeExpired, 410},
    {kCodeTooLarge, 413},
    {kCodeIdempotencyMismatch, 422},
    {kCodeRateLimited, 429},
    {kCodeInternal, 500},
    {kCodeLocationError, 502},
    {kCodeUnavailable, 503},
    {kCodeLocationOffline, 503},
    {kCodeLocationTimeout, 504},
}};

}  // namespace

int codeStatus(std::string_view code) {
  for (const auto& [c, s] : kCodes)
    if (c == code) return s;
  // kCodeInternal gives 500 too; only knownCode tells the two apart.
  return 500;
}

bool knownCode(std::string_view code) {
  for (const auto& [c, s] : kCodes)
    if (c == code) return true;
  return false;
}

}  // namespace vost::httpx
