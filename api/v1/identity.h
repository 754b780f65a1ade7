// Account roles and service identities: the non-human principals that
// workloads run as, the roles they hold and the people who may use them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "internal/record/record.h"

namespace vost::api {

// Account roles (AccountRole is text: a role of rank 0 is no role).
inline constexpr std::string_view kRoleOwner = "owner";
inline constexpr std::string_view kRoleAdmin = "admin";
inline constexpr std::string_view kRoleMember = "member";
inline constexpr std::string_view kRoleViewer = "viewer";

// owner 4, admin 3, member 2, viewer 1, anything else 0.
int Rank(std::string_view role);

// A role a service identity holds, in one project or the whole account.
struct IdentityRole {
  std::string role;     // admin, member or viewer
  std::string project;  // empty: the whole account

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("role", s.role);
    v("project", s.project, rec::Omit::Empty);
  }
  bool operator==(const IdentityRole&) const = default;
};

// People given by role (every member with it) or by user name.
struct IdentityUser {
  std::string role;
  std::string user;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("role", s.role, rec::Omit::Empty);
    v("user", s.user, rec::Omit::Empty);
  }
  bool operator==(const IdentityUser&) const = default;
};

// The check of one entry of a list of people; list names the list in
// messages ("users", "revealers").
void validateIdentityUser(const IdentityUser& u, std::string_view list, size_t index);

struct ServiceIdentitySpec {
  std::string description;
  std::vector<IdentityRole> roles;
  std::vector<IdentityUser> users;  // empty: the account's admins

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("description", s.description, rec::Omit::Empty);
    v("roles", s.roles, rec::Omit::Empty);
    v("users", s.users, rec::Omit::Empty);
  }
  void Validate() const;
  // Who may use the identity: users, or the account's admins when none are listed.
  std::vector<IdentityUser> MayUse() const;
};

struct ServiceIdentityStatus {
  std::string id;
  int64_t workloads = 0;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("id", s.id, rec::Omit::Empty);
    v("workloads", s.workloads, rec::Omit::Empty);
  }
};

}  // namespace vost::api
