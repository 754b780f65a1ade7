// What a location hands out to let nodes join it and to reach into a node
// that can't help itself: join tokens and codes, a node's GRUB password and
// its data-recovery passphrase. Only the `node` commands send or read them.
#pragma once

#include <cstdint>
#include <string>

#include "internal/gocompat/time.h"
#include "internal/record/record.h"

namespace vost::api {

// The body of POST /v1/location/join-tokens.
struct JoinTokenRequest {
  int64_t uses = 0;      // how many nodes may join with the token
  int64_t ttlHours = 0;  // hours until it expires
  bool code = false;     // a join code instead: one node, an hour

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("uses", s.uses, rec::Omit::Empty);
    v("ttlHours", s.ttlHours, rec::Omit::Empty);
    v("code", s.code, rec::Omit::Empty);
  }
};

// Its reply. A location whose release knows no join codes leaves code out.
struct JoinToken {
  std::string token;  // the token, or the join code
  go::Time expiresAt;
  int64_t uses = 0;
  bool code = false;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("token", s.token);
    v("expiresAt", s.expiresAt);
    v("uses", s.uses);
    v("code", s.code, rec::Omit::Empty);
  }
};

// GET /v1/location/nodes/NODE/grub-password.
struct GRUBPassword {
  std::string node;
  std::string user;
  std::string password;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("node", s.node);
    v("user", s.user);
    v("password", s.password);
  }
};

// GET /v1/location/nodes/NODE/data-recovery-key.
struct DataRecoveryKey {
  std::string node;    // the node's name
  std::string nodeID;  // what its disk's recovery token names it by
  std::string keyID;   // the location key the passphrase derives from
  std::string passphrase;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("node", s.node);
    v("nodeID", s.nodeID);
    v("keyID", s.keyID);
    v("passphrase", s.passphrase);
  }
};

}  // namespace vost::api
