// The `platform` command of the platform's operators: the platform's users,
// page by page, and the probe sites that run the endpoint checks.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "cli/internal/core/services.h"
#include "internal/gocompat/time.h"
#include "internal/record/record.h"

namespace vost::cli {

// One of a user's accounts: the user's role in it and its count of locations.
struct operatorUserAccount {
  std::string id;
  std::string name;
  std::string role;
  int64_t locations = 0;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("id", s.id);
    v("name", s.name);
    v("role", s.role);
    v("locations", s.locations);
  }
};

struct operatorUser {
  std::string id;
  go::Time createdAt;
  std::string homeRegion;
  std::string email;
  std::string signupSource;
  std::optional<go::Time> lastSignInAt;
  rec::List<operatorUserAccount> accounts;

  template <class S, class V>
  static void fields(S& s, V& v) {
    using rec::Omit;
    v("id", s.id);
    v("createdAt", s.createdAt);
    v("homeRegion", s.homeRegion);
    v("email", s.email, Omit::Empty);
    v("signupSource", s.signupSource, Omit::Empty);
    v("lastSignInAt", s.lastSignInAt, Omit::Empty);
    v("accounts", s.accounts);
  }
};

struct operatorUsersMeta {
  std::string continueToken;  // the next page's token; "" on the last page

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("continue", s.continueToken);
  }
};

// A page of users, and what `platform users -o json` writes: items null when
// there is none, metadata only while a token is left.
struct operatorUsersPage {
  std::optional<std::vector<operatorUser>> items;
  std::optional<operatorUsersMeta> metadata;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("items", s.items);
    v("metadata", s.metadata, rec::Omit::Empty);
  }
};

struct probeSiteItem {
  std::string name;
  std::optional<go::Time> lastSeenAt;  // its last report
  bool silent = false;                 // the platform marked it silent
  bool fetchesOnly = false;
  std::optional<go::Time> fetchesPolledAt;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("name", s.name);
    v("lastSeenAt", s.lastSeenAt);
    v("silent", s.silent);
    v("fetchesOnly", s.fetchesOnly);
    v("fetchesPolledAt", s.fetchesPolledAt);
  }
};

// `platform`: users, then probe-sites.
CommandPtr platformCmd(globals& g);
// `platform probe-sites`: list, add and remove.
CommandPtr probeSitesCmd(globals& g);

// The tables. Throw the write error.
void printOperatorUsers(std::ostream& out, const std::vector<operatorUser>& users);
void printProbeSites(std::ostream& out, const std::vector<probeSiteItem>& sites);

}  // namespace vost::cli
