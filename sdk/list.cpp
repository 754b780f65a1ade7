// Lists page by page and watches as server-sent event streams.
#include <cstring>
#include <limits>

#include "internal/gocompat/format.h"
#include "internal/gocompat/strconv.h"
#include "internal/gocompat/strings.h"
#include "internal/gocompat/urlescape.h"
#include "sdk/client.h"

namespace vost::sdk {

namespace {

// A watch line may be this long at most; the buffer starts small and grows.
constexpr size_t kLineStart = 64 * 1024;
constexpr size_t kLineLimit = 16 * 1024 * 1024;

// The media type of a Content-Type value, parameters dropped, in lower case.
std::string mediaType(std::string_view ct) {
  auto semi = ct.find(';');
  return go::toLower(go::trimSpace(ct.substr(0, semi)));
}

// strconv.ParseInt's value with its error ignored: 0 for a text that is not a
// number, the nearest bound for one out of range.
int64_t eventID(std::string_view s) {
  bool neg = false;
  size_t i = 0;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    neg = s[0] == '-';
    i = 1;
  }
  if (i == s.size()) return 0;
  const uint64_t limit = static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) + (neg ? 1 : 0);
  uint64_t v = 0;
  bool over = false;
  for (; i < s.size(); i++) {
    if (s[i] < '0' || s[i] > '9') return 0;
    auto d = static_cast<uint64_t>(s[i] - '0');
    if (!over && v > (limit - d) / 10) over = true;
    if (!over) v = v * 10 + d;
  }
  if (over) return neg ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
  if (neg) return v == static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) + 1
                      ? std::numeric_limits<int64_t>::min()
                      : -static_cast<int64_t>(v);
  return static_cast<int64_t>(v);
}

// Lines of a body, read as they arrive. next() is false at the end of the
// stream, on a read failure (a cancelled context included) and at a line
// longer than the limit: a watch ends quietly in all three cases.
class LineReader {
 public:
  explicit LineReader(httpx::ResponseBody& body) : body_(body) { buf_.resize(kLineStart); }

  bool next(std::string_view& line) {
    for (;;) {
      if (auto nl = static_cast<const char*>(std::memchr(buf_.data() + start_, '\n', end_ - start_))) {
        size_t len = static_cast<size_t>(nl - (buf_.data() + start_));
        line = std::string_view(buf_.data() + start_, len);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        start_ += len + 1;
        return true;
      }
      if (done_) {
        // The last line need not end with a line feed.
        if (start_ == end_) return false;
        line = std::string_view(buf_.data() + start_, end_ - start_);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        start_ = end_;
        return true;
      }
      if (start_ > 0) {
        std::memmove(buf_.data(), buf_.data() + start_, end_ - start_);
        end_ -= start_;
        start_ = 0;
      }
      if (end_ == buf_.size()) {
        if (buf_.size() >= kLineLimit) return false;
        buf_.resize(std::min(buf_.size() * 2, kLineLimit));
      }
      size_t n = 0;
      try {
        n = body_.read(buf_.data() + end_, buf_.size() - end_);
      } catch (const std::exception&) {
        // A broken or cancelled stream ends the watch; the caller resumes.
        return false;
      }
      if (n == 0) done_ = true;
      end_ += n;
    }
  }

 private:
  httpx::ResponseBody& body_;
  std::string buf_;
  size_t start_ = 0, end_ = 0;
  bool done_ = false;
};

// Closes the reply's body on every way out.
struct BodyCloser {
  httpx::Response& r;
  ~BodyCloser() { r.body().close(); }
};

}  // namespace

std::string WithQuery(std::string_view path, std::string_view key, std::string_view value) {
  std::string out(path);
  out += path.find('?') != std::string_view::npos ? '&' : '?';
  out += key;
  out += '=';
  out += go::queryEscape(value);
  return out;
}

namespace {

// Every page of a list in turn, each page's items handed over whole.
int64_t listPages(Client& c, const Context& ctx, std::string_view path,
                  const std::function<void(std::vector<api::Object>&)>& f) {
  int64_t rv = 0;
  std::string next(path);
  for (;;) {
    api::List page;
    c.DoContext(ctx, "GET", next, nullptr, &page);
    if (page.items) f(*page.items);
    if (rv == 0) rv = page.metadata.resourceVersion;
    if (page.metadata.continue_.empty()) return rv;
    // Each page's query is built from the path as given, so tokens never pile up.
    next = WithQuery(path, "continue", page.metadata.continue_);
  }
}

}  // namespace

int64_t Client::ListEach(const Context& ctx, std::string_view path, const std::function<void(api::Object&)>& f) {
  return listPages(*this, ctx, path, [&](std::vector<api::Object>& items) {
    for (auto& o : items) f(o);
  });
}

std::pair<std::vector<api::Object>, int64_t> Client::ListContext(const Context& ctx, std::string_view path) {
  // Pages are kept apart until the total is known, so the result is sized
  // once instead of doubling (which would briefly hold one and a half lists).
  std::vector<std::vector<api::Object>> pages;
  size_t total = 0;
  int64_t rv = listPages(*this, ctx, path, [&](std::vector<api::Object>& items) {
    total += items.size();
    pages.push_back(std::move(items));
  });
  if (pages.size() == 1) return {std::move(pages.front()), rv};
  std::vector<api::Object> items;
  items.reserve(total);
  for (auto& p : pages) {
    std::move(p.begin(), p.end(), std::back_inserter(items));
    std::vector<api::Object>().swap(p);
  }
  return {std::move(items), rv};
}

int64_t Client::WatchContext(const Context& ctx, std::string_view path, int64_t resourceVersion,
                             const WatchHandler& handler, int64_t* progress) {
  if (progress) *progress = resourceVersion;
  std::string p = WithQuery(path, "watch", "true");
  if (resourceVersion > 0) p = WithQuery(p, "resourceVersion", go::itoa(resourceVersion));
  auto resp = RawContext(ctx, "GET", p);
  BodyCloser closer{*resp};
  if (resp->status >= 300) throw NewAPIError(*resp, "GET", p);
  if (mediaType(resp->header.get("Content-Type")) != "text/event-stream") throw ErrNoWatches.error();

  int64_t current = resourceVersion;
  int64_t lastID = 0;
  std::string data;
  LineReader lines(resp->body());
  std::string_view line;
  while (lines.next(line)) {
    if (line.starts_with("id: ")) {
      lastID = eventID(line.substr(4));
    } else if (line.starts_with("data: ")) {
      // A second data line replaces the first: events are one line of JSON.
      data.assign(line.substr(6));
    } else if (line.empty() && !data.empty()) {
      api::WatchEvent ev;
      try {
        rec::decodeInto(data, ev);
      } catch (const go::Error& e) {
        throw go::errorf("watch event: %w", e);
      }
      handler(ev.type, ev.object);
      if (lastID > 0) current = lastID;
      if (progress) *progress = current;
      data.clear();
    }
  }
  return current;
}

}  // namespace vost::sdk
