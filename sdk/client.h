// The client through which every command reaches the platform, a location
// (directly, CA-pinned, across its endpoints or relayed through the platform)
// or the workload socket. No command talks to the HTTP engine itself.
//
//   auto c = sdk::New({.Server = url, .TokenSource = tokens, .CAFingerprint = pin});
//   c.SetOnWarning([](const std::string& w) { ... });
//   api::Object obj;
//   c.DoContext(ctx, "GET", "/v1/volumes/" + go::pathEscape(name), nullptr, &obj);
//   bool old = c.Keyed().Action(ctx, "POST", path + ":start", oldPath, nullptr, nullptr);
//   auto [items, rv] = c.ListContext(ctx, "/v1/projects/p/volumes");
//   c.ListEach(ctx, path, [](api::Object& o) { ... });          // one page in memory at a time
//   auto users = c.ListItems<LocalUser>(ctx, "/v1/location/users");  // a list of any record
//   rv = c.WatchContext(ctx, path, rv, [](const std::string& type, const rec::RawJSON& obj) { ... });
//   auto ws = c.Console(ctx, "/v1/projects/p/vms/x/console", {});
#pragma once

#include <cstdint>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "api/v1/account.h"
#include "api/v1/object.h"
#include "internal/gocompat/errors.h"
#include "internal/httpx/context.h"
#include "internal/httpx/http.h"
#include "sdk/apierror.h"
#include "sdk/body.h"
#include "sdk/console.h"
#include "sdk/stream.h"

namespace vost::sdk {

using Context = httpx::Context;

// Gives a bearer token; refresh asks for a new one (after a 401). Throws on failure.
using TokenSourceFunc = std::function<std::string(const Context&, bool refresh)>;
using PinCallback = std::function<void(const std::string& oldPin, const std::string& full)>;

// "the location doesn't serve watches": a watch answered without an event stream.
extern const go::Sentinel ErrNoWatches;
// The console request was answered 200 without an upgrade.
extern const go::Sentinel ErrNoWebSocketConsole;
// "the server repeated a page token; the list is incomplete": a list whose
// continue token comes back would be read for ever.
extern const go::Sentinel ErrRepeatedPageToken;

// The continue tokens of one listing. next(token) tells whether there is a
// page to fetch with it ("" ends the list); a token handed out before in the
// same listing throws ErrRepeatedPageToken.
class PageTokens {
 public:
  bool next(const std::string& token);

 private:
  std::unordered_set<std::string> seen_;
};

namespace detail {
// The work on a page's items one at a time (Client::ListPageItems).
struct ItemWork {
  std::function<std::shared_ptr<void>()> start;                    // a page's result, before its items
  std::function<void(std::shared_ptr<void>&, api::Object&)> each;  // each item, in order
  std::function<void(std::shared_ptr<void>&)> end;                 // after the page's last item
};
// What a page of a list says about the next one.
struct PageMeta {
  std::string continue_;
  template <class S, class V>
  static void fields(S& s, V& v) {
    v("continue", s.continue_);
  }
};
// One page of a list of T.
template <class T>
struct ItemsPage {
  std::optional<std::vector<T>> items;
  std::optional<PageMeta> metadata;
  template <class S, class V>
  static void fields(S& s, V& v) {
    v("items", s.items);
    v("metadata", s.metadata);
  }
};
}  // namespace detail

// A new random version-4 UUID in its 36-character form (idempotency keys, token IDs).
std::string newUUID();

// A reply read whole (one object, one page of a list) is at most this long;
// bigger data is streamed (RawContext).
inline constexpr size_t kMaxReply = size_t{64} << 20;

// The default User-Agent; the command line sets "vost/" + its version.
inline constexpr const char* kDefaultUserAgent = "vostrel-sdk/1";

// Every field is optional; its zero value means "not given".
struct Options {
  // Root URL (trailing "/" removed).
  std::string Server;
  // A fixed bearer token; TokenSource wins over it.
  std::string Token;
  TokenSourceFunc TokenSource;
  // A pin of the location's CA: the client then uses a CA-pinned transport.
  std::string CAFingerprint;
  // No certificate checks (only without a pin).
  bool Insecure = false;
  // With a pin: accept certificates outside their validity dates.
  bool IgnoreCertificateDates = false;
  // Further root URLs of the same location, tried after Server.
  std::vector<std::string> Endpoints;
  // The server is the platform: no failover, no pin promotion.
  bool Platform = false;
  // With Platform: the location to reach through the platform.
  std::string Location;
  std::string UserAgent;
  // Source of idempotency keys; default "sdk-" + a new random UUID per call.
  std::function<std::string()> IdempotencyKey;
  PinCallback OnPinPromoted;
  std::function<void(const AccountRenamed&)> OnAccountRenamed;
  std::function<void(const std::string&)> OnWarning;
  // Reach the location end to end through the platform over relays this opens.
  StreamDialer Stream;
  // Told each time the stream transport opens a relay.
  std::function<void()> StreamOpened;
  // Talk to the location's workload API from inside a container or VM.
  bool Workload = false;
  // The workload socket (tests point it elsewhere); "" is the standard path.
  std::string WorkloadSocket;
};

class Client;

// Builds a client and chooses its transport. Throws the transport's errors.
Client New(Options opts);

// WithQuery("/v1/x", "continue", "a b&c") = "/v1/x?continue=a+b%26c" ("&" when
// the path has a query already).
std::string WithQuery(std::string_view path, std::string_view key, std::string_view value);

// A value with shared internals: copies share the HTTP client, the pin
// promotion and the stream transport.
class Client {
 public:
  // A copy whose writes (PUT, POST, PATCH, DELETE) carry idempotency keys.
  Client Keyed() const;
  bool keyed() const { return keyed_; }
  // A copy on the same connections that sends no token and has no token
  // source: what a token source of the client's own signs in with, without
  // holding the client (and so itself) alive.
  Client Tokenless() const;

  // Hooks, set right after New.
  void SetOnAccountRenamed(std::function<void(const AccountRenamed&)> f) { opts_.OnAccountRenamed = std::move(f); }
  void SetOnWarning(std::function<void(const std::string&)> f) { opts_.OnWarning = std::move(f); }
  // Does nothing when the client promotes no pin.
  void SetPinSaved(PinCallback f);

  // One request; the caller reads the reply's body (closed with the reply).
  // Throws token-source, encoding and transport failures (an APIError inside
  // a transport failure is thrown alone). Any status is returned.
  httpx::ResponsePtr RawContext(const Context& ctx, std::string_view method, std::string_view path,
                                const Body& body = {});
  // One request; a status of 300 or more throws an APIError; a non-empty
  // reply body is decoded into out (its decoding error is thrown).
  void DoContext(const Context& ctx, std::string_view method, std::string_view path, const Body& body = {},
                 const Out& out = {});
  void Do(std::string_view method, std::string_view path, const Body& body = {}, const Out& out = {});
  // DoContext at path; when that path is answered 404 or 405 and a fallback
  // path is given, the same call at the fallback path (a new request, with a
  // new key). Returns whether the fallback was used; *used (when given) says
  // so also when the call throws.
  bool Action(const Context& ctx, std::string_view method, std::string_view path, std::string_view fallback,
              const Body& body = {}, const Out& out = {}, bool* used = nullptr);

  // The reply body of one request, read whole; a status of 300 or more
  // throws an APIError. A reply of more than kMaxReply bytes (a list's
  // page too) throws "%s %s: the reply is more than 64 MiB".
  std::string TextContext(const Context& ctx, std::string_view method, std::string_view path, const Body& body = {});

  // All items of a paged collection and the resource version of the list.
  // Any failure throws (the pages already read are dropped).
  std::pair<std::vector<api::Object>, int64_t> ListContext(const Context& ctx, std::string_view path);
  // The same, one page at a time: each page's items are handed to f in order,
  // on the caller's thread, and dropped once f has seen them. While f works
  // on a page the next pages are fetched and decoded on helper threads (a few
  // pages ahead at most, so memory stays near one page). Returns the list's
  // resource version. A failure after pages were handed out throws; their
  // items were seen already.
  int64_t ListEach(const Context& ctx, std::string_view path, const std::function<void(api::Object&)>& f);
  // ListEach with work of the caller's own on the helper threads: each page's
  // items go to work(items) there (several pages at once; work must not touch
  // state it shares with other pages), and then, with what work made of them,
  // to done(items, result) on the caller's thread in page order.
  template <class R>
  int64_t ListPages(const Context& ctx, std::string_view path,
                    const std::function<R(std::vector<api::Object>& items)>& work,
                    const std::function<void(std::vector<api::Object>& items, R& result)>& done) {
    return listPipeline(
        ctx, path,
        [&work](std::vector<api::Object>& items) -> std::shared_ptr<void> { return std::make_shared<R>(work(items)); },
        [&done](std::vector<api::Object>& items, std::shared_ptr<void>& r) { done(items, *static_cast<R*>(r.get())); });
  }
  // ListPages where a page's items are decoded one at a time, so a page never
  // holds all of them: on the helper thread that takes a page, each(result,
  // item) sees its items in order (an item is dropped once seen), then
  // end(result); done(result) takes the pages in order on the caller's
  // thread. Every page's result starts as R{}. A page that fails to decode
  // fails the list as in ListPages, though each() may have seen some of its
  // items.
  template <class R>
  int64_t ListPageItems(const Context& ctx, std::string_view path, const std::function<void(R&, api::Object&)>& each,
                        const std::function<void(R&)>& end, const std::function<void(R&)>& done) {
    detail::ItemWork w{[] { return std::static_pointer_cast<void>(std::make_shared<R>()); },
                       [&each](std::shared_ptr<void>& r, api::Object& o) { each(*static_cast<R*>(r.get()), o); },
                       [&end](std::shared_ptr<void>& r) { end(*static_cast<R*>(r.get())); }};
    return listPipeline(
        ctx, path, nullptr,
        [&done](std::vector<api::Object>&, std::shared_ptr<void>& r) { done(*static_cast<R*>(r.get())); }, &w);
  }

  // The items of a paged list of any record ({"items": [...], "metadata":
  // {"continue": ...}}: the platform's lists, a location's lists of records
  // that are not objects), every page followed. nullopt when no page held
  // items at all (null or absent), so that a list written again keeps that.
  // Any failure throws, the pages read before it dropped.
  template <class T>
  std::optional<std::vector<T>> ListItems(const Context& ctx, std::string_view path) {
    std::optional<std::vector<T>> all;
    followPages(ctx, path, [&all](std::string_view body) {
      detail::ItemsPage<T> page;
      if (!body.empty()) rec::decodeInto(body, page);
      if (page.items) {
        if (!all)
          all = std::move(page.items);
        else
          std::move(page.items->begin(), page.items->end(), std::back_inserter(*all));
      }
      return page.metadata ? std::move(page.metadata->continue_) : std::string();
    });
    return all;
  }
  // The pages of a list one after another: page(body) reads one and gives
  // its continue token ("" on the last page).
  void followPages(const Context& ctx, std::string_view path,
                   const std::function<std::string(std::string_view body)>& page);

  // Follows the collection's changes from resourceVersion (0: from now) and
  // calls handler(type, object) for each event. Returns the resource version
  // to resume from when the stream ends (end, read failure, cancelled
  // context, over-long line); throws refusals, ErrNoWatches, handler errors
  // and "watch event: %w". progress, when given, holds the resource version
  // of the last accepted event at every moment, so that a caller knows where
  // to resume also when an error was thrown.
  using WatchHandler = std::function<void(const std::string& type, const rec::RawJSON& object)>;
  int64_t WatchContext(const Context& ctx, std::string_view path, int64_t resourceVersion, const WatchHandler& handler,
                       int64_t* progress = nullptr);

  // A WebSocket to a VM's serial console through this client's own route.
  std::unique_ptr<WebSocket> Console(const Context& ctx, std::string_view path,
                                     const std::map<std::string, std::vector<std::string>>& query = {});

  // The platform's account and session calls. Names and IDs go into the path
  // as one escaped segment each, so a "/" in them stays inside its segment.
  api::AccountInfo Account(const Context& ctx, const std::string& name);
  api::AccountInfo RenameAccount(const Context& ctx, const std::string& name, const std::string& newName);
  // The caller's sessions, one user's (user not ""), or everyone's (all).
  rec::List<api::Session> Sessions(const Context& ctx, const std::string& user, bool all);
  void RevokeSession(const Context& ctx, const std::string& id);
  // The number of sessions and tokens ended.
  int64_t RevokeUserSessions(const Context& ctx, const std::string& user);
  void SignOut(const Context& ctx);
  void DeleteUser(const Context& ctx, const std::string& user);

  // What the client was built with (after defaults), its root URL and transport.
  const Options& options() const { return opts_; }
  const std::string& root() const { return root_; }
  const std::shared_ptr<httpx::RoundTripper>& transport() const { return shared_->http; }
  // The relayed stream transport, null when the client has none.
  const std::shared_ptr<StreamTransport>& streamTransport() const { return shared_->stream; }
  // Runs the pin promotion on a reply (a no-op without one or without TLS).
  void promotePin(const httpx::Response& resp) const;
  // The token to send now (asks the token source with refresh false).
  std::string token(const Context& ctx) const;

 private:
  // TextContext, the reply read into buffer's storage (Request::replyStorage).
  std::string text(const Context& ctx, std::string_view method, std::string_view path, const Body& body,
                   std::string buffer);
  using PageWork = std::function<std::shared_ptr<void>(std::vector<api::Object>&)>;
  using PageDone = std::function<void(std::vector<api::Object>&, std::shared_ptr<void>&)>;
  int64_t listPipeline(const Context& ctx, std::string_view path, const PageWork& work, const PageDone& done,
                       const detail::ItemWork* items = nullptr);

  friend Client New(Options opts);
  friend Client newStreamClient(Options opts);
  struct PinPromotion;
  struct Shared {
    std::shared_ptr<httpx::RoundTripper> http;
    std::shared_ptr<StreamTransport> stream;
    std::shared_ptr<PinPromotion> pin;
    // Per-request limit of the workload socket (0: none).
    go::Duration requestTimeout{};
    // Candidates for connections we make ourselves (the console), in order.
    std::vector<std::string> endpoints;
    // Workload clients connect to this Unix socket, or over vsock when it is "".
    bool workload = false;
    std::string workloadSocket;
  };

  Client() = default;
  // storage (optional): where the reply's body is to be read (Request::replyStorage).
  httpx::ResponsePtr send(const Context& ctx, std::string_view method, const std::string& url, const Body& body,
                          const std::string& key, const std::string& token, std::string* storage = nullptr);
  httpx::ResponsePtr raw(const Context& ctx, std::string_view method, std::string_view path, const Body& body,
                         std::string* storage);
  std::unique_ptr<WebSocket> dialConsole(const Context& ctx, const std::string& target, const std::string& token);
  void afterReply(const httpx::Response& resp) const;

  Options opts_;
  std::shared_ptr<Shared> shared_;
  std::string root_;
  bool keyed_ = false;
};

}  // namespace vost::sdk
