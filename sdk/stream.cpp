#include "sdk/stream.h"

#include "internal/gocompat/format.h"
#include "internal/tlsx/tlsx.h"

namespace vost::sdk {

StreamTransport::StreamTransport(StreamDialer dial, std::string pin) : dial_(std::move(dial)), pin_(std::move(pin)) {}

StreamTransport::~StreamTransport() = default;

void StreamTransport::setOpened(std::function<void()> opened) { opened_ = std::move(opened); }

// The TLS and HTTP/2 layers inside the relay come with the relay itself; until
// they are built, a client over a stream fails its requests plainly.
httpx::ResponsePtr StreamTransport::roundTrip(httpx::Request& req) {
  req.ctx.check();
  auto conn = dial_(req.ctx);
  if (conn) conn->close();
  throw go::Error("requests through a relayed stream are not supported by this build");
}

void StreamTransport::closeIdleConnections() {}

std::shared_ptr<StreamTransport> newStreamTransport(StreamDialer dial, std::string_view pin) {
  tlsx::StreamConfig(pin);
  return std::make_shared<StreamTransport>(std::move(dial), std::string(pin));
}

}  // namespace vost::sdk
