// The relay to a location through the platform: one WebSocket to the
// platform that carries our own TLS session with the location as binary
// messages. The platform only moves bytes.
//
//   auto bc = directstream::Dial(ctx, "https://platform.example", "id/" + go::pathEscape(id), token);
//   sdk::Options o{.CAFingerprint = pin, .Stream = [=](const httpx::Context& c) { return directstream::Dial(...); }};
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "internal/gocompat/errors.h"
#include "internal/httpx/context.h"
#include "internal/httpx/http.h"
#include "sdk/stream.h"

namespace vost::directstream {

inline constexpr const char* kSubprotocol = "vostrel-direct.v1";
// The largest relay message we accept.
inline constexpr size_t kReadLimit = 1 << 20;
// Bytes of a refusal's body we keep.
inline constexpr size_t kRefusalBodyLimit = 64 << 10;

// The platform answered the WebSocket request with another status than 101.
class PlatformRefused : public go::ErrorBase<PlatformRefused> {
 public:
  PlatformRefused(int status, httpx::Header header, std::string body);
  int Status = 0;
  httpx::Header Header;
  std::string Body;  // at most kRefusalBodyLimit bytes
};

// How we reach the platform: its TLS rules (the system's trust store by
// default; insecure for a context that says so).
struct PlatformClient {
  httpx::TLSConfig tls;
  // Connection, TLS and the upgrade together.
  go::Duration dialTimeout = 30 * go::kSecond;
};

// Opens a relay to the location named by location ("id/<escaped id>") at the
// platform's URL, with the bearer token. The connection outlives ctx, which
// only bounds the dial.
std::shared_ptr<sdk::ByteConn> Dial(const httpx::Context& ctx, std::string_view platformURL,
                                    std::string_view location, std::string_view token,
                                    const PlatformClient& client = {});

}  // namespace vost::directstream
