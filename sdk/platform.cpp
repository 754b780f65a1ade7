// The platform's account and session calls.
#include "internal/gocompat/urlescape.h"
#include "sdk/client.h"

namespace vost::sdk {

api::AccountInfo Client::Account(const Context& ctx, const std::string& name) {
  api::AccountInfo out;
  // The reply is decoded into out, and the null argument means that no request body is given.
  DoContext(ctx, "GET", "/v1/accounts/" + go::pathEscape(name), nullptr, &out);
  return out;
}

api::AccountInfo Client::RenameAccount(const Context& ctx, const std::string& name, const std::string& newName) {
  api::AccountInfo out;
  // ":rename" is joined on after escaping, so its colon stays literal and marks the action. The
  // old name goes in the path, the new one in the body.
  DoContext(ctx, "POST", "/v1/accounts/" + go::pathEscape(name) + ":rename", api::AccountRename{.name = newName}, &out);
  return out;
}

// Both filters are optional and combine: user "ann" with all set gives
// "/v1/sessions?all=true&user=ann" if keys are encoded in sorted order, as Go's url.Values does.
rec::List<api::Session> Client::Sessions(const Context& ctx, const std::string& user, bool all) {
  go::Values q;
  if (!user.empty()) q.Set("user", user);
  // When all is false the parameter is left out, not sent as "false".
  if (all) q.Set("all", "true");
  std::string path = "/v1/sessions";
  if (!q.empty()) path += "?" + q.Encode();
  // A reply that left the items out gives a list that is still null.
  rec::List<api::Session> sessions;
  if (auto items = ListItems<api::Session>(ctx, path)) sessions = std::move(*items);
  return sessions;
}

void Client::RevokeSession(const Context& ctx, const std::string& id) {
  DoContext(ctx, "DELETE", "/v1/sessions/" + go::pathEscape(id));
}

int64_t Client::RevokeUserSessions(const Context& ctx, const std::string& user) {
  api::SessionsRevoked out;
  // The count returned is the one the reply reports, not one worked out here.
  DoContext(ctx, "DELETE", "/v1/users/" + go::pathEscape(user) + "/sessions", nullptr, &out);
  return out.revoked;
}

void Client::SignOut(const Context& ctx) {
  // The fixed word "current" stands where RevokeSession puts an id, so the caller needn't know its
  // own.
  DoContext(ctx, "DELETE", "/v1/sessions/current");
}

void Client::DeleteUser(const Context& ctx, const std::string& user) {
  DoContext(ctx, "DELETE", "/v1/users/" + go::pathEscape(user));
}

}  // namespace vost::sdk
