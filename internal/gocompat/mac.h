// MAC (hardware) addresses as Go's net.ParseMAC reads them: 6, 8 or 20 octets
// written as two hex digits joined by ":" or "-", or as groups of four hex
// digits joined by "."; either letter case. Printed as lower-case octets
// joined by ":".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vost::go {

struct HardwareAddr {
  std::vector<uint8_t> bytes;

  size_t size() const { return bytes.size(); }
  // The canonical form, e.g. "00:00:5e:00:53:01" (empty for no bytes).
  std::string String() const;
  bool operator==(const HardwareAddr&) const = default;
};

// net.ParseMAC. Throws go::AddrError "address <s>: invalid MAC address".
HardwareAddr parseMAC(std::string_view s);
std::optional<HardwareAddr> tryParseMAC(std::string_view s);

}  // namespace vost::go
