// The hostnames an account claims at the platform for its endpoint checks.
#pragma once

#include <optional>
#include <string>

#include "internal/gocompat/time.h"
#include "internal/record/record.h"

namespace vost::api {

// The TXT record that proves a hostname; its keys are read in any letter case.
struct HostnameRecord {
  std::string Name;  // where to publish it
  std::string Type;
  std::string Value;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("Name", s.Name);
    v("Type", s.Type);
    v("Value", s.Value);
  }
};

// A hostname as the platform lists it, claims it and verifies it.
struct Hostname {
  std::string hostname;
  HostnameRecord record;
  bool verified = false;
  bool lapsed = false;
  std::optional<go::Time> failingSince;  // null when absent

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("hostname", s.hostname);
    v("record", s.record);
    v("verified", s.verified);
    v("lapsed", s.lapsed);
    v("failingSince", s.failingSince);
  }
};

}  // namespace vost::api
