// The recovery copy of a location key: the one-line text ("VSTK1-...") that a
// location hands out once when it makes or rotates its key, which the user
// keeps offline. With it a node's data-recovery passphrase can be worked out
// without the location. Nothing here touches the network or the disk.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace vost::locationkey {

// A parsed location key. Immutable, so it may be used from any thread; its
// bytes are wiped when it goes away.
class Key {
 public:
  Key(const Key&) = default;
  Key& operator=(const Key&) = default;
  ~Key();

  // "lk-" and 12 lower-case hex digits, as the location names the key.
  const std::string& ID() const { return id_; }
  // The passphrase of the node's data-recovery slot: 8 groups of 4 modhex
  // letters joined by "-". Any node ID, even an empty one, gives one.
  std::string DataRecovery(std::string_view nodeID) const;

 private:
  Key() = default;
  friend Key fromBytes(std::span<const uint8_t, 32> bytes);

  std::string id_;
  std::array<uint8_t, 32> bytes_{};
};

// The key that a recovery copy carries. Case, "-", blanks, tabs and line
// breaks are ignored anywhere; every malformed text gets the one message
// "not a location key recovery copy (VSTK1-...), or it has a typo".
Key Parse(std::string_view text);

}  // namespace vost::locationkey
