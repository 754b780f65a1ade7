#include "sdk/apierror.h"

#include "internal/gocompat/format.h"
#include "internal/gocompat/regexp.h"
#include "internal/gocompat/strings.h"

namespace vost::sdk {

namespace {

// Both patterns are fixed; they compile on first use.
const go::Regexp kRenamePattern(R"re(^299 \S+ "account (\S+) was renamed to (\S+); the old name works until (\S+)"$)re");
const go::Regexp kWarningPattern(R"re(^299 \S+ "((?:[^"\\]|\\.)*)")re");

struct ReasonOnly {
  std::string reason;
  template <class S, class V>
  static void fields(S& s, V& v) {
    v("reason", s.reason);
  }
};

// A backslash followed by a character stands for that character; one at the
// very end stays.
std::string unescape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); i++) {
    if (s[i] == '\\' && i + 1 < s.size()) i++;
    out += s[i];
  }
  return out;
}

}  // namespace

APIError::APIError(int status, std::string code, std::string message, rec::RawJSON details, std::string method,
                   std::string path)
    : Status(status),
      Code(std::move(code)),
      Message(std::move(message)),
      Details(std::move(details)),
      Method(std::move(method)),
      Path(std::move(path)) {
  refresh();
}

std::string APIError::Error() const { return Message.empty() ? go::sprintf("HTTP %d", Status) : Message; }

void APIError::refresh() { message_ = Error(); }

std::string APIError::Reason() const {
  if (Details.empty()) return "";
  ReasonOnly r;
  try {
    rec::decodeInto(Details.bytes(), r);
  } catch (const go::Error&) {
    // Details of another shape carry no reason.
    return "";
  }
  return r.reason;
}

APIError NewAPIError(httpx::Response& resp, std::string_view method, std::string_view path) {
  std::string body;
  char buf[16384];
  try {
    while (body.size() <= kMaxErrorReply) {
      size_t n = resp.body().read(buf, sizeof buf);
      if (n == 0) break;
      body.append(buf, n);
    }
  } catch (const std::exception&) {
    // What arrived before the failure is all there is to report.
  }
  if (body.size() > kMaxErrorReply) {
    // Cut, it is no JSON and no sentence: the status says what is known.
    resp.body().close();
    return APIError(resp.status, "", "the error reply is more than 1 MiB", {}, std::string(method), std::string(path));
  }
  return NewAPIError(resp.status, body, method, path);
}

APIError NewAPIError(int status, std::string_view body, std::string_view method, std::string_view path) {
  APIError e;
  e.Status = status;
  e.Method = std::string(method);
  e.Path = std::string(path);
  bool decoded = false;
  if (!body.empty()) {
    try {
      rec::decodeInto(body, e);
      decoded = true;
    } catch (const go::Error&) {
      // Not JSON (a proxy's page, a plain-text message): the text itself is the message.
    }
  }
  if (!decoded || e.Message.empty()) e.Message = std::string(go::trimSpace(body));
  e.refresh();
  return e;
}

std::vector<std::string> Warnings(const httpx::Header& h) {
  std::vector<std::string> out;
  std::vector<std::string> g;
  for (const auto& v : h.values("Warning")) {
    if (kRenamePattern.match(v)) continue;
    if (kWarningPattern.matchPrefix(v, &g)) out.push_back(unescape(g[0]));
  }
  return out;
}

std::vector<AccountRenamed> AccountsRenamed(const httpx::Header& h) {
  std::vector<AccountRenamed> out;
  std::vector<std::string> g;
  for (const auto& v : h.values("Warning")) {
    if (!kRenamePattern.match(v, &g)) continue;
    AccountRenamed r{.Old = g[0], .Current = g[1], .Until = {}};
    try {
      r.Until = go::parse(go::kRFC3339, g[2]);
    } catch (const go::Error&) {
      // An unreadable date leaves the zero time.
    }
    out.push_back(std::move(r));
  }
  return out;
}

}  // namespace vost::sdk
