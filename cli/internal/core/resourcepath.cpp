/*
 * Builds API paths from a kind's scope and runs the requests that commands share on top of them.
 * Commands get a path from resourcePath or objectPath and pass it to a client; completeNames,
 * atLocationToo and locationWideHint make their own extra requests and swallow failures, so that
 * an optional extra never hides the main result. streamGet copies a reply as it arrives, and
 * streamOutput adds the log options to its path.
 */
#include "cli/internal/core/resourcepath.h"

#include <set>

#include "cli/internal/core/globals.h"
#include "cli/internal/core/text.h"
#include "internal/gocompat/format.h"
#include "internal/gocompat/strings.h"
#include "internal/gocompat/urlescape.h"

namespace vost::cli {
namespace {

// The kinds that can also live at the location itself. atLocationToo and locationWideHint deal
// with the first two only.
bool locationWideKind(std::string_view kind) {
  return kind == "Network" || kind == "Subnet" || kind == "AlertRule" || kind == "NotificationChannel";
}

}  // namespace

std::string resourcePath(const api::KindInfo& kind, std::string_view account, std::string_view project,
                         std::string_view name) {
  std::string path;
  switch (kind.Scope) {
    case api::ScopeProject:
      path = "/v1/projects/" + pathSegment(account) + "/" + pathSegment(project) + "/";
      break;
    case api::ScopeAccount:
      path = "/v1/accounts/" + pathSegment(account) + "/";
      break;
    case api::ScopeLocation:
      path = "/v1/location/";
      break;
  }
  // The plural goes in as it stands; account, project and name are escaped. For a project-scoped
  // kind with plural "networks", acme, web and lan give "/v1/projects/acme/web/networks/lan".
  path += kind.Plural;
  if (!name.empty()) path += "/" + pathSegment(name);
  return path;
}

std::string objectPath(const api::KindInfo& kind, bool locationWide, std::string_view account, std::string_view project,
                       std::string_view name) {
  if (!locationWide) return resourcePath(kind, account, project, name);
  // Checked before a path is built, so a wrong flag fails here with a clear message and not as a
  // missing route on the server.
  if (!locationWideKind(kind.Kind))
    throw go::errorf(
        "--location-wide is for networks and subnets (the location's external ones), alert rules and notification "
        "channels (the location's own), not %s",
        kind.Plural);
  std::string path = "/v1/location/" + std::string(kind.Plural);
  if (!name.empty()) path += "/" + pathSegment(name);
  return path;
}

std::vector<std::string> completeNames(globals& g, std::string_view typeName) {
  std::vector<std::string> names;
  api::KindLookup k = api::LookupKind(typeName);
  // An unknown type ends here, before the configuration is read or a server asked.
  if (!k.found) return names;
  // resolve is inside the try as well, since a missing context or location throws. A listing that
  // breaks off halfway also returns nothing, not the names gathered so far.
  try {
    Resolved r = g.resolve();
    r.client->ListEach(httpx::Context::background(), resourcePath(k.info, r.account, r.project, ""),
                       [&names](api::Object& o) { names.push_back(std::move(o.metadata.name)); });
  } catch (const std::exception&) {
    // Completion offers nothing rather than an error in the middle of the command line.
    return {};
  }
  return names;
}

std::vector<api::Object> atLocationToo(sdk::Client& client, const api::KindInfo& kind, std::vector<api::Object> items,
                                       const httpx::Context& ctx) {
  if (kind.Kind != "Network" && kind.Kind != "Subnet") return items;
  std::vector<api::Object> location;
  try {
    location = client.ListContext(ctx, "/v1/location/" + std::string(kind.Plural)).first;
  } catch (const std::exception&) {
    // The project's list stands on its own: a caller who may not read the
    // location's networks simply doesn't see them.
    return items;
  }
  // Keyed by account, project and name together, so objects of the same name in different projects
  // stay apart. The project's items keep their order and come first.
  std::set<std::string> keys;
  for (const api::Object& o : items) keys.insert(o.metadata.account + "/" + o.metadata.project + "/" + o.metadata.name);
  for (api::Object& o : location)
    if (!keys.count(o.metadata.account + "/" + o.metadata.project + "/" + o.metadata.name))
      items.push_back(std::move(o));
  return items;
}

void locationWideHint(sdk::Client& client, const api::KindInfo& kind, std::string_view account,
                      std::string_view project, std::string_view name, const std::exception& err,
                      const httpx::Context& ctx) {
  if (kind.Kind != "Network" && kind.Kind != "Subnet") return;
  const auto* api = go::as<sdk::APIError>(err);
  // Only a 404 means the object is missing; after any other failure a hint about --location-wide
  // would mislead.
  if (!api || api->Status != 404) return;
  try {
    // A probe whose reply is ignored: returning normally proves that the location has the object.
    // If it fails for whatever reason, the caller's original error stands.
    client.DoContext(ctx, "GET", "/v1/location/" + std::string(kind.Plural) + "/" + pathSegment(name));
  } catch (const std::exception&) {
    return;
  }
  std::string k = go::toLower(kind.Kind);
  throw go::errorf("%s %s not found in project %s/%s; the location has an external %s %s: add --location-wide for it",
                   k, name, account, project, k, name);
}

void streamGet(std::ostream& out, sdk::Client& client, const std::string& path, const httpx::Context& ctx) {
  httpx::ResponsePtr resp = client.RawContext(ctx, "GET", path);
  if (resp->status >= 300) {
    // The error is made from the reply, so it has to be built before the body is closed.
    sdk::APIError e = sdk::NewAPIError(*resp, "GET", path);
    resp->body().close();
    throw e;
  }
  char buf[32 * 1024];
  try {
    for (;;) {
      // A read returns what has arrived, up to 32 KiB, and 0 at the end of the body.
      size_t n = resp->body().read(buf, sizeof buf);
      if (n == 0) break;
      out.write(buf, static_cast<std::streamsize>(n));
      // Lines show as they come (logs -f), not when a buffer fills.
      out.flush();
      // Comes after the flush, so that bytes still held in the stream's buffer are counted as
      // well.
      checkWritten(out);
    }
  } catch (...) {
    // Closes the reply when reading or writing fails; a followed log could otherwise stay open
    // with nobody reading it.
    resp->body().close();
    throw;
  }
  resp->body().close();
}

void streamOutput(std::ostream& out, sdk::Client& client, const std::string& path, int64_t tail, bool follow,
                  const httpx::Context& ctx) {
  go::Values q;
  q.Set("tail", std::to_string(tail));
  if (follow) q.Set("follow", "true");
  // The path must not have a query of its own, as "?" is added here. A tail of 100 gives
  // "?tail=100", or "?follow=true&tail=100" when following.
  streamGet(out, client, path + "?" + q.Encode(), ctx);
}

}  // namespace vost::cli
