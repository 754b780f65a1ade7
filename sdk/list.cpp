// Lists page by page and watches as server-sent event streams.
#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <limits>
#include <mutex>
#include <thread>

#include "internal/gocompat/format.h"
#include "internal/gocompat/scanner.h"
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
  if (neg)
    return v == static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) + 1 ? std::numeric_limits<int64_t>::min()
                                                                               : -static_cast<int64_t>(v);
  return static_cast<int64_t>(v);
}

// Lines of a body, read as they arrive. next() is false at the end of the
// stream, on a read failure (a cancelled context included) and at a line
// longer than the limit: a watch ends quietly in all three cases.
class LineReader {
 public:
  explicit LineReader(httpx::ResponseBody& body)
      : lines_([&body](char* buf, size_t n) { return body.read(buf, n); }, kLineStart, kLineLimit) {}

  bool next(std::string_view& line) {
    try {
      return lines_.next(line);
    } catch (const std::exception&) {
      // A broken or cancelled stream ends the watch; the caller resumes.
      return false;
    }
  }

 private:
  go::LineScanner lines_;
};

// Closes the reply's body on every way out.
struct BodyCloser {
  httpx::Response& r;
  ~BodyCloser() { r.body().close(); }
};

}  // namespace

bool PageTokens::next(const std::string& token) {
  if (token.empty()) return false;
  if (!seen_.insert(token).second) throw ErrRepeatedPageToken.error();
  return true;
}

void Client::followPages(const Context& ctx, std::string_view path,
                         const std::function<std::string(std::string_view body)>& page) {
  PageTokens tokens;
  std::string token = page(TextContext(ctx, "GET", path));
  // Each page's query is built from the path as given, so tokens never pile up.
  while (tokens.next(token)) token = page(TextContext(ctx, "GET", WithQuery(path, "continue", token)));
}

std::string WithQuery(std::string_view path, std::string_view key, std::string_view value) {
  std::string out(path);
  out += path.find('?') != std::string_view::npos ? '&' : '?';
  out += key;
  out += '=';
  out += go::queryEscape(value);
  return out;
}

namespace {

// A list's items passed over unchecked: the page's full decoding checks them.
struct SkimmedItems {};

// A list's items handed to the caller's work one at a time as they decode.
struct EachItem {
  const detail::ItemWork* work = nullptr;
  std::shared_ptr<void>* result = nullptr;
};

}  // namespace

namespace streamed {
// A page of a list whose items go to an ItemWork: api::List with its items
// swapped, by the same name (decoding errors name it).
struct List {
  std::string apiVersion;
  std::string kind;
  api::ListMeta metadata;
  EachItem items;

  template <class S, class V>
  static void fields(S& s, V& v) {
    api::List::fields(s, v);
  }
};
}  // namespace streamed
}  // namespace vost::sdk

template <>
struct vost::rec::Codec<vost::sdk::EachItem> {
  // As the list of objects it stands for decodes: null is no items, and a
  // second "items" key replaces the first (the page's result starts again).
  static void decode(Reader& r, vost::sdk::EachItem& v) {
    *v.result = v.work->start();
    Kind k = r.peek();
    if (k == Kind::Null) {
      r.readNull();
      return;
    }
    if (k != Kind::Array) {
      r.typeError(kindName(k), detail::goTypeName<std::vector<vost::api::Object>>());
      return;
    }
    r.beginArray();
    while (r.nextElement()) {
      vost::api::Object o;
      decodeValue(r, o);
      v.work->each(*v.result, o);
    }
  }
  static void encode(Writer& w, const vost::sdk::EachItem&) { w.null(); }
};

template <>
struct vost::rec::Codec<vost::sdk::SkimmedItems> {
  static constexpr std::string_view goType = "[]v1.Object";
  static void decode(Reader& r, vost::sdk::SkimmedItems&) { r.skimValue(); }
  static void encode(Writer& w, const vost::sdk::SkimmedItems&) { w.null(); }
};

namespace vost::sdk {
namespace {

// What a page says about the list, read without decoding its items: enough
// to ask for the next page while this one is still being decoded.
struct ListHead {
  api::ListMeta metadata;
  SkimmedItems items;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("metadata", s.metadata);
    v("items", s.items);
  }
};

// Pages fetched ahead of the caller at most: with the page being decoded and
// the one the caller holds, memory stays at a few pages however long the list.
constexpr size_t kPagesAhead = 3;

// Threads that decode pages (and do the caller's per-page work) besides the
// one that fetches them.
unsigned pageWorkers() {
  unsigned n = std::thread::hardware_concurrency();
  return std::clamp(n > 2 ? n - 2 : 1u, 1u, 3u);
}

struct Page {
  std::string body;
  std::exception_ptr error;    // fetching, decoding or the caller's work failed
  std::exception_ptr skimErr;  // its head did not read (the full decode decides)
  api::List list;
  std::shared_ptr<void> result;
  bool ready = false;  // through a worker: decoded and worked on (or failed)
};

void decodePage(Page& p, const std::function<std::shared_ptr<void>(std::vector<api::Object>&)>& work,
                const detail::ItemWork* items) {
  try {
    if (items) {
      streamed::List sp;
      sp.items = {items, &p.result};
      if (!p.body.empty()) rec::decodeInto(p.body, sp);
      p.body.clear();  // its storage goes to the next page's reply
      if (p.skimErr) std::rethrow_exception(p.skimErr);
      p.list.metadata = std::move(sp.metadata);
      p.list.items.emplace();
      if (!p.result) p.result = items->start();
      items->end(p.result);
      return;
    }
    // An empty body is a page without items and without a next page.
    if (!p.body.empty()) rec::decodeInto(p.body, p.list);
    p.body.clear();  // its storage goes to the next page's reply
    if (p.skimErr) std::rethrow_exception(p.skimErr);
    if (!p.list.items) p.list.items.emplace();
    if (work) p.result = work(*p.list.items);
  } catch (...) {
    p.error = std::current_exception();
  }
}

// The continue token of a page's text, "" on the last page. A page whose
// head does not read ends the fetching; its full decoding reports why.
std::string nextToken(Page& p) {
  if (p.body.empty()) return "";
  try {
    ListHead head;
    rec::decodeInto(p.body, head);
    return head.metadata.continue_;
  } catch (...) {
    p.skimErr = std::current_exception();
    return "";
  }
}

}  // namespace

// One thread fetches the pages one after another (the next request goes out
// as soon as a page's continue token is read), a few decode them and do the
// caller's work, and the caller's thread receives them in order. A single
// page is handled on the caller's thread alone.
int64_t Client::listPipeline(const Context& ctx, std::string_view path, const PageWork& work, const PageDone& done,
                             const detail::ItemWork* items) {
  int64_t rv = 0;
  auto deliver = [&](Page& p) {
    if (p.error) std::rethrow_exception(p.error);
    if (rv == 0) rv = p.list.metadata.resourceVersion;
    done(*p.list.items, p.result);
  };

  auto first = std::make_unique<Page>();
  first->body = TextContext(ctx, "GET", path);
  std::string token = nextToken(*first);
  PageTokens tokens;
  if (!tokens.next(token)) {
    decodePage(*first, work, items);
    deliver(*first);
    return rv;
  }

  std::mutex mu;
  std::condition_variable cv;
  std::deque<std::unique_ptr<Page>> pages;  // fetched and not yet delivered, in order
  // Storage of decoded pages' bodies for the next replies: a long list then
  // reads into memory it already has instead of fresh memory each page.
  std::vector<std::string> spare;
  size_t decodeAt = 0;                      // index into pages of the next page to decode
  bool fetched = false;                     // the last page is in (or fetching failed)
  bool stop = false;
  Context fetchCtx = ctx.withCancel();
  pages.push_back(std::move(first));

  std::vector<std::thread> threads;
  auto finish = [&] {
    {
      std::lock_guard<std::mutex> l(mu);
      stop = true;
    }
    fetchCtx.cancel();
    cv.notify_all();
    for (std::thread& t : threads) t.join();
    threads.clear();
  };

  std::string base(path);
  threads.emplace_back([&, token]() mutable {
    std::string buffer;
    for (;;) {
      {
        std::unique_lock<std::mutex> l(mu);
        cv.wait(l, [&] { return stop || pages.size() < kPagesAhead; });
        if (stop) return;
        if (!spare.empty()) {
          buffer = std::move(spare.back());
          spare.pop_back();
        }
      }
      auto p = std::make_unique<Page>();
      std::string next;
      try {
        // Each page's query is built from the path as given, so tokens never pile up.
        p->body = text(fetchCtx, "GET", WithQuery(base, "continue", token), {}, std::move(buffer));
        next = nextToken(*p);
        // A token that comes back would have us fetch for ever: the list
        // fails where it would loop.
        if (!tokens.next(next)) next.clear();
      } catch (...) {
        next.clear();
        p->error = std::current_exception();
      }
      std::lock_guard<std::mutex> l(mu);
      pages.push_back(std::move(p));
      if (next.empty()) fetched = true;
      cv.notify_all();
      if (fetched) return;
      token = std::move(next);
    }
  });
  for (unsigned i = 0; i < pageWorkers(); i++) {
    threads.emplace_back([&] {
      for (;;) {
        Page* p = nullptr;
        {
          std::unique_lock<std::mutex> l(mu);
          cv.wait(l, [&] { return stop || decodeAt < pages.size() || fetched; });
          if (stop || decodeAt == pages.size()) return;
          p = pages[decodeAt++].get();
        }
        if (!p->error) decodePage(*p, work, items);
        std::lock_guard<std::mutex> l(mu);
        if (p->body.empty() && p->body.capacity() > 0 && spare.size() < kPagesAhead)
          spare.push_back(std::move(p->body));
        p->ready = true;
        cv.notify_all();
      }
    });
  }

  try {
    for (;;) {
      std::unique_ptr<Page> p;
      {
        std::unique_lock<std::mutex> l(mu);
        cv.wait(l, [&] { return (!pages.empty() && pages.front()->ready) || (pages.empty() && fetched); });
        if (pages.empty()) break;
        p = std::move(pages.front());
        pages.pop_front();
        decodeAt--;
        cv.notify_all();
      }
      deliver(*p);
    }
  } catch (...) {
    finish();
    throw;
  }
  finish();
  return rv;
}

int64_t Client::ListEach(const Context& ctx, std::string_view path, const std::function<void(api::Object&)>& f) {
  return listPipeline(ctx, path, nullptr, [&](std::vector<api::Object>& items, std::shared_ptr<void>&) {
    for (auto& o : items) f(o);
  });
}

std::pair<std::vector<api::Object>, int64_t> Client::ListContext(const Context& ctx, std::string_view path) {
  // Pages are kept apart until the total is known, so the result is sized
  // once instead of doubling (which would briefly hold one and a half lists).
  std::vector<std::vector<api::Object>> pages;
  size_t total = 0;
  int64_t rv = listPipeline(ctx, path, nullptr, [&](std::vector<api::Object>& items, std::shared_ptr<void>&) {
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
