// Accounts and sessions as the platform's API reports them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "internal/gocompat/time.h"
#include "internal/record/record.h"

namespace vost::api {

// One former name of an account.
struct AccountName {
  std::string name;
  go::Time renamedAt;
  go::Time aliasUntil;        // until when the old name still works
  go::Time quarantinedUntil;  // until when nobody can take the old name

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("name", s.name);
    v("renamedAt", s.renamedAt);
    v("aliasUntil", s.aliasUntil);
    v("quarantinedUntil", s.quarantinedUntil);
  }
};

struct AccountInfo {
  std::string id;      // the permanent ID
  std::string name;
  std::string source;  // the issuer, such as "platform"
  std::string platformAccount;
  go::Time createdAt;
  rec::List<AccountName> previousNames;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("id", s.id);
    v("name", s.name);
    v("source", s.source);
    v("platformAccount", s.platformAccount, rec::Omit::Empty);
    v("createdAt", s.createdAt);
    v("previousNames", s.previousNames);
  }
};

// The body of the rename action.
struct AccountRename {
  std::string name;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("name", s.name);
  }
};

// A session or token of a user.
struct Session {
  std::string id;
  std::string type;
  std::string user;
  std::string userID;
  go::Time createdAt;
  std::optional<go::Time> lastUsedAt;
  std::optional<go::Time> expiresAt;
  std::optional<go::Time> idleExpiresAt;
  std::optional<std::string> userAgent;
  std::optional<std::string> address;
  std::optional<bool> current;
  std::optional<std::string> localCredential;
  std::optional<std::string> signIn;  // "browser" for a browser sign-in
  std::optional<std::string> client;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("id", s.id);
    v("type", s.type);
    v("user", s.user);
    v("userID", s.userID);
    v("createdAt", s.createdAt);
    v("lastUsedAt", s.lastUsedAt, rec::Omit::Empty);
    v("expiresAt", s.expiresAt, rec::Omit::Empty);
    v("idleExpiresAt", s.idleExpiresAt, rec::Omit::Empty);
    v("userAgent", s.userAgent, rec::Omit::Empty);
    v("address", s.address, rec::Omit::Empty);
    v("current", s.current, rec::Omit::Empty);
    v("localCredential", s.localCredential, rec::Omit::Empty);
    v("signIn", s.signIn, rec::Omit::Empty);
    v("client", s.client, rec::Omit::Empty);
  }
};

struct SessionList {
  rec::List<Session> items;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("items", s.items);
  }
};

struct SessionsRevoked {
  int64_t revoked = 0;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("revoked", s.revoked);
  }
};

}  // namespace vost::api
