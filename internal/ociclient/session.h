// Inside the registry client: the session shared by copies of one Options,
// and one operation's connection to a registry (scheme, logins, redirects).
#pragma once

#include <map>
#include <mutex>
#include <string>

#include "internal/ociclient/ociclient.h"

namespace vost::ociclient {

struct Session {
  std::mutex m;
  // "https" or "http", per registry, once a request has been answered.
  std::map<std::string, std::string> scheme;
  struct Login {
    bool resolved = false;  // cred holds what the keychain said
    Credential cred;
    // The registry's challenge: "bearer", "basic" or "" before any 401.
    std::string challenge;
    std::string realm, service;
    // Bearer tokens per scope ("repository:team/app:pull").
    std::map<std::string, std::string> tokens;
  };
  std::map<std::string, Login> logins;
  std::shared_ptr<httpx::Transport> transport;

  ~Session();
};

// One request as the registry code describes it.
struct Call {
  std::string method = "GET";
  // A path below the registry ("/v2/..."), or an absolute URL (an upload
  // location).
  std::string target;
  // The repository actions the request needs: "pull" or "pull,push".
  std::string scope = "pull";
  httpx::Header header;
  // The body, made afresh for every attempt; null: none.
  std::function<std::shared_ptr<httpx::BodyReader>()> body;
  int64_t contentLength = -1;
  // Follow redirects (blob reads).
  bool redirects = false;
};

struct Reply {
  httpx::ResponsePtr resp;
  std::string url;  // the URL that answered, after redirects
};

// A Location header against the URL it answered: absolute, scheme-relative,
// absolute path or relative path (a query is kept).
std::string resolveLocation(const std::string& base, const std::string& loc);

class Conn {
 public:
  Conn(const ociref::Repository& repo, const Options& opts) : repo_(repo), opts_(opts) {}

  // Sends the call with the registry's login, answering one 401 and
  // following redirects when asked; the reply of any status.
  Reply send(const Call& c);
  // Throws a RegistryError unless the reply has the status wanted.
  void expect(Reply& r, const Call& c, std::initializer_list<int> statuses);

  const ociref::Repository& repo() const { return repo_; }
  // "/v2/" + the repository path, each part escaped.
  std::string repoPath() const;

 private:
  const ociref::Repository& repo_;
  const Options& opts_;

  httpx::RoundTripper& transport();
  // "https://REGISTRY" or "http://REGISTRY", probing a registry that may be
  // reached over plain HTTP once per session.
  std::string base();
  bool credentialsAllowed(const std::string& url);
  httpx::ResponsePtr roundTrip(const Call& c, const std::string& url, const std::string& authorization);
  std::string authorization(const std::string& scope);
  // Notes the registry's challenge (Bearer wins over Basic); false when it
  // names none that we answer.
  bool answerChallengeOnly(const httpx::Response& resp);
  // The same after a 401: kept tokens are dropped; true when asking again
  // can help.
  bool answerChallenge(const httpx::Response& resp);
  std::string fetchToken(const std::string& scope);
  // "repository:PATH:" + actions.
  std::string scopeText(const std::string& actions) const;
  Credential credential();
  std::string hint(const std::string& url, int status);
};

}  // namespace vost::ociclient
