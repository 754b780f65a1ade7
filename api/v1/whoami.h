// Who the caller is at a location: GET /v1/whoami.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "internal/record/record.h"

namespace vost::api {

// The calling workload, when a workload's token made the request.
struct WorkloadIdentity {
  std::string account;
  std::string project;
  rec::RawJSON roles;
  rec::RawJSON workload;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("account", s.account);
    v("project", s.project);
    v("roles", s.roles, rec::Omit::Empty);
    v("workload", s.workload, rec::Omit::Empty);
  }
};

struct WhoAmI {
  std::string id;
  std::string name;
  std::string kind;
  bool admin = false;
  // Account name -> the caller's role in it.
  std::map<std::string, std::string> accounts;
  // The location's account name -> the pseudonym under which the platform's
  // account is known there.
  std::map<std::string, std::string> platformAccounts;
  std::optional<WorkloadIdentity> identity;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("id", s.id);
    v("name", s.name);
    v("kind", s.kind);
    v("admin", s.admin);
    v("accounts", s.accounts);
    v("platformAccounts", s.platformAccounts, rec::Omit::Empty);
    v("identity", s.identity, rec::Omit::Empty);
  }
};

}  // namespace vost::api
