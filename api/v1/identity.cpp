/*
 * Ranks account roles and checks the spec of a service identity. Validate goes through
 * description, roles and users in that order and throws at the first broken rule, with the index
 * of the entry at fault. The check of a single user entry stands apart because it takes the name
 * of the list for its messages and so serves other lists too.
 */
#include "api/v1/identity.h"

#include "api/v1/kinds.h"
#include "internal/gocompat/format.h"

namespace vost::api {

int Rank(std::string_view role) {
  if (role == kRoleOwner) return 4;
  if (role == kRoleAdmin) return 3;
  if (role == kRoleMember) return 2;
  if (role == kRoleViewer) return 1;
  return 0;
}

void validateIdentityUser(const IdentityUser& u, std::string_view list, size_t index) {
  // The two emptiness tests are equal when both members are given or neither is, so this one
  // comparison demands exactly one of them.
  if (u.role.empty() == u.user.empty()) throw go::errorf("%s[%d]: give a role or a user", list, index);
  // Owner is accepted here, unlike in the roles a service identity holds, since this entry names
  // people.
  if (!u.role.empty() && Rank(u.role) == 0)
    throw go::errorf("%s[%d]: role must be owner, admin, member or viewer", list, index);
  if (!u.user.empty() && (u.user.size() > 256 || u.user.find_first_of(" \t\r\n") != std::string::npos))
    throw go::errorf("%s[%d]: %q is not a user", list, index, u.user);
}

void ServiceIdentitySpec::Validate() const {
  if (description.size() > 1024) throw go::errorf("description is at most 1024 characters");
  if (roles.size() > 32) throw go::errorf("at most %d roles", 32);
  for (size_t i = 0; i < roles.size(); i++) {
    const auto& r = roles[i];
    if (r.role == kRoleOwner) throw go::errorf("roles[%d]: a service identity can't be an owner", i);
    if (r.role != kRoleAdmin && r.role != kRoleMember && r.role != kRoleViewer)
      throw go::errorf("roles[%d]: role must be admin, member or viewer", i);
    if (!r.project.empty() && !ValidName(r.project))
      throw go::errorf("roles[%d]: %q is not a valid project name", i, r.project);
    // An empty project takes part in the comparison like a name, so two roles for the whole
    // account clash as well. The cap of 32 roles keeps the nested loop short.
    for (size_t j = 0; j < i; j++)
      if (roles[j].project == r.project)
        throw go::errorf("roles[%d]: one role per project (and one for the whole account)", i);
  }
  if (users.size() > 64) throw go::errorf("at most %d users", 64);
  for (size_t i = 0; i < users.size(); i++) validateIdentityUser(users[i], "users", i);
}

std::vector<IdentityUser> ServiceIdentitySpec::MayUse() const {
  // The fallback is one entry by role with no user, the same shape that validateIdentityUser
  // accepts.
  if (!users.empty()) return users;
  return {IdentityUser{std::string(kRoleAdmin), ""}};
}

}  // namespace vost::api
