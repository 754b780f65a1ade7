// Account-name maps: a location may know the platform's accounts under
// pseudonyms. A platform context caches, per location, the names that differ
// so that commands can name an account as the location knows it.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "internal/gocompat/time.h"
#include "internal/record/record.h"

namespace vost::pseudonym {

// One location's map, cached in a context.
struct NameMap {
  // Account name at the platform -> the name the location knows it by; only
  // the accounts whose two names differ.
  std::map<std::string, std::string> Names;
  bool Pseudonymous = false;
  go::Time FetchedAt;

  // The location's name for an account name of the platform.
  std::string local(const std::string& platformName) const;
  // The platform's name for a name the location uses.
  std::string platform(const std::string& localName) const;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("names", s.Names, rec::Omit::Empty);
    v("pseudonymous", s.Pseudonymous, rec::Omit::Empty);
    v("fetchedAt", s.FetchedAt);
  }
};

// One of the user's accounts at a location, as the platform lists them.
struct IdentityAccount {
  std::string ID;
  std::string Name;
  std::string Pseudonym;
  std::string Role;
  std::string Access;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("id", s.ID);
    v("name", s.Name);
    v("pseudonym", s.Pseudonym, rec::Omit::Empty);
    v("role", s.Role);
    v("access", s.Access);
  }
};

// The platform's answer to GET <location path>/identities.
struct Identities {
  bool Pseudonymous = false;
  std::string User;
  std::vector<IdentityAccount> Accounts;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("pseudonymous", s.Pseudonymous);
    v("user", s.User, rec::Omit::Empty);
    v("accounts", s.Accounts);
  }
};

}  // namespace vost::pseudonym
