/*
 * Runs the client's paged lists and event-stream watches against a scripted HTTP server inside the
 * process. A test scripts replies for a path, points a client at the server's address, then
 * compares the items or events handed out, the version reached, and often the number and queries
 * of the requests the server recorded. Small helpers build list pages and watch events as JSON
 * text, and two more run a list or a watch and turn a thrown error into text that can be compared.
 * A server's scripted replies are used up in order, so a test that needs a fresh script makes a
 * new server.
 */
#include <gtest/gtest.h>

#include "sdk/client.h"
#include "testing/fake_server.h"

namespace vost::sdk {
namespace {

using testing::FakeServer;
using testing::Reply;
using testing::sseEvent;

// The version is written even when it is 0, while an empty token leaves the continue key out,
// which is what makes a page the last one. Names and tokens go into the JSON unescaped, so they
// must not hold quotes or backslashes.
std::string page(const std::vector<std::string>& names, int64_t rv, const std::string& cont) {
  std::string items;
  for (const auto& n : names) {
    if (!items.empty()) items += ",";
    items += R"({"apiVersion":"v1","kind":"Volume","metadata":{"name":")" + n + R"("},"spec":{"sizeGiB":1}})";
  }
  std::string meta = R"({"resourceVersion":)" + std::to_string(rv);
  if (!cont.empty()) meta += R"(,"continue":")" + cont + "\"";
  return R"({"apiVersion":"v1","kind":"List","metadata":)" + meta + R"(},"items":[)" + items + "]}";
}

// Names of a list's items and its version through ListPageItems, or the error.
std::string listByItems(Client& c, int64_t* rv = nullptr) {
  // One value of this type gathers one page. The ended flag shows the order of the three
  // callbacks: items first, then the end of the page, then its delivery.
  struct Names {
    std::string seen;
    bool ended = false;
  };
  std::string out;
  try {
    int64_t v = c.ListPageItems<Names>(
        Context(), "/v1/vols",
        [](Names& n, api::Object& o) {
          EXPECT_FALSE(n.ended);
          n.seen += o.metadata.name + ",";
        },
        [](Names& n) { n.ended = true; },
        [&](Names& n) {
          EXPECT_TRUE(n.ended);
          // The bar closes a page, so pages a,b and c give "a,b,|c,|" and a page without items
          // still leaves a lone "|".
          out += n.seen + "|";
        });
    if (rv) *rv = v;
    return out;
  } catch (const go::Error& e) {
    // Text gathered from pages delivered before the failure is dropped here, so a failed list
    // compares as its error alone.
    return std::string("error: ") + e.what();
  }
}

TEST(WithQuery, Forms) {
  EXPECT_EQ(WithQuery("/v1/x", "watch", "true"), "/v1/x?watch=true");
  EXPECT_EQ(WithQuery("/v1/x?a=1", "watch", "true"), "/v1/x?a=1&watch=true");
  // A space becomes a plus sign, and the characters that would split the query are
  // percent-escaped. The é goes out as its two UTF-8 bytes, C3 and A9.
  EXPECT_EQ(WithQuery("/v1/x", "continue", "a b&c=d/é"), "/v1/x?continue=a+b%26c%3Dd%2F%C3%A9");
}

TEST(List, PagesByContinueToken) {
  FakeServer s;
  // The token holds characters that must be escaped; each page's query starts from the path as given.
  s.on("GET", "/v1/vols").handle([](const testing::RecordedRequest& r) {
    Reply rep{.status = 200, .headers = {{"Content-Type", "application/json"}}};
    // The query is compared in its escaped form. If a token were added to the previous page's
    // query instead of the original path, no branch would match and the 400 would fail the list.
    if (r.query == "label=a")
      rep.body = page({"a", "b"}, 0, "t 1");
    else if (r.query == "label=a&continue=t+1")
      rep.body = page({"c"}, 42, "t/2");
    else if (r.query == "label=a&continue=t%2F2")
      rep.body = page({}, 50, "");
    else
      rep.status = 400;
    return rep;
  });
  auto c = New({.Server = s.url()});
  auto [items, rv] = c.ListContext(Context(), "/v1/vols?label=a");
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].metadata.name, "a");
  EXPECT_EQ(items[2].metadata.name, "c");
  // The spec is kept as the JSON text the server sent, so it is compared byte for byte.
  EXPECT_EQ(items[0].spec.bytes(), R"({"sizeGiB":1})");
  EXPECT_EQ(rv, 42);  // the first non-zero version
  EXPECT_EQ(s.requestCount(), 3u);
}

TEST(List, FirstPagesVersionWins) {
  FakeServer s;
  // Both pages carry a version. The first non-zero one is kept, so 9 must not replace 7.
  s.on("GET", "/v1/vols").json(200, page({"a"}, 7, "n")).json(200, page({"b"}, 9, ""));
  auto [items, rv] = New({.Server = s.url()}).ListContext(Context(), "/v1/vols");
  EXPECT_EQ(items.size(), 2u);
  EXPECT_EQ(rv, 7);
}

TEST(List, AFailedPageDropsEverything) {
  FakeServer s;
  s.on("GET", "/v1/vols")
      .json(200, page({"a"}, 1, "2"))
      .json(200, page({"b"}, 1, "3"))
      .json(410, R"({"code":"expired","message":"continue token too old"})");
  auto c = New({.Server = s.url()});
  std::vector<api::Object> items{api::Object{}};
  try {
    items = c.ListContext(Context(), "/v1/vols").first;
    FAIL();
  } catch (const APIError& e) {
    EXPECT_EQ(e.Status, 410);
    // The path in the error includes the query of the request that failed, here the token handed
    // out by the second page.
    EXPECT_EQ(e.Path, "/v1/vols?continue=3");
  }
  EXPECT_EQ(s.requestCount(), 3u);
}

TEST(List, EachHandsOutPagesInOrder) {
  FakeServer s;
  // The last page has neither a version nor a token, and its items are null. It has to count as an
  // empty page: no callback runs for it and the version stays 3.
  s.on("GET", "/v1/vols").json(200, page({"a", "b"}, 3, "x")).json(200, R"({"items":null})");
  std::vector<std::string> seen;
  int64_t rv = New({.Server = s.url()}).ListEach(Context(), "/v1/vols", [&](api::Object& o) {
    seen.push_back(o.metadata.name);
  });
  EXPECT_EQ(seen, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(rv, 3);
}

// A long list served as pages "p0".."p<n-1>" of two items each; the page
// named in failAt answers 500.
void servePages(FakeServer& s, int n, int failAt = -1) {
  s.on("GET", "/v1/vols").handle([n, failAt](const testing::RecordedRequest& r) {
    // The first request has no query and is page 0. For the others the text after "continue=p" is
    // the page number, so "continue=p12" gives 12.
    int at = r.query.empty() ? 0 : std::stoi(r.query.substr(std::string("continue=p").size()));
    Reply rep{.status = 200, .headers = {{"Content-Type", "application/json"}}};
    if (at == failAt) {
      rep.status = 500;
      rep.body = R"({"code":"internal","message":"page lost"})";
      return rep;
    }
    std::string a = std::to_string(2 * at), b = std::to_string(2 * at + 1);
    // Page 3 of 25 holds items "6" and "7", version 103 and token "p4". Page 0 has version 0 so
    // that a list must take its version from page 1, and page n-1 has no token.
    rep.body = page({a, b}, at == 0 ? 0 : 100 + at, at + 1 < n ? "p" + std::to_string(at + 1) : "");
    return rep;
  });
}

// Pages are fetched and decoded ahead on helper threads; the caller still
// sees every item once, in order, and the work done on each page with it.
TEST(List, ManyPagesArriveInOrder) {
  FakeServer s;
  // 25 pages are far more than the three that may wait in the pipeline, so the fetching thread has
  // to pause for the caller and page buffers get reused.
  servePages(s, 25);
  auto c = New({.Server = s.url()});
  std::vector<std::string> seen;
  std::vector<size_t> counts;
  // The pipeline runs the first function on its worker threads, where pages may overlap, so it
  // touches nothing but its own page and returns a value. The second runs on the calling thread in
  // page order, which is why it can fill seen and counts without a lock.
  int64_t rv = c.ListPages<std::string>(
      Context(), "/v1/vols",
      [](std::vector<api::Object>& items) {
        std::string names;
        for (auto& o : items) names += o.metadata.name + ",";
        return names;
      },
      [&](std::vector<api::Object>& items, std::string& names) {
        counts.push_back(items.size());
        seen.push_back(names);
      });
  ASSERT_EQ(seen.size(), 25u);
  for (int i = 0; i < 25; i++) EXPECT_EQ(seen[i], std::to_string(2 * i) + "," + std::to_string(2 * i + 1) + ",");
  EXPECT_EQ(counts, std::vector<size_t>(25, 2));
  EXPECT_EQ(rv, 101);  // the first page's version is 0: the second one's counts

  // The same pages joined into one vector: item i must carry the name i, so a page out of place or
  // lost shows at once.
  auto [items, rv2] = c.ListContext(Context(), "/v1/vols");
  ASSERT_EQ(items.size(), 50u);
  for (int i = 0; i < 50; i++) EXPECT_EQ(items[i].metadata.name, std::to_string(i));
  EXPECT_EQ(rv2, 101);

  // Page 0 contributes "0,1,|" and page 1 "2,3,|", so the item-by-item route is held to the same
  // order and page borders.
  std::string want;
  for (int i = 0; i < 25; i++) want += std::to_string(2 * i) + "," + std::to_string(2 * i + 1) + ",|";
  int64_t rv3 = 0;
  EXPECT_EQ(listByItems(c, &rv3), want);
  EXPECT_EQ(rv3, 101);
}

// A failing page stops the listing: the caller saw only the pages before it,
// and the error is the failing page's, whatever was fetched ahead.
TEST(List, AFailedPageStopsThePipeline) {
  // Page 1 is the first one fetched by the helper thread, page 6 lies beyond what can be fetched
  // ahead at the start, and page 24 is the last.
  for (int failAt : {1, 6, 24}) {
    FakeServer s;
    servePages(s, 25, failAt);
    std::vector<std::string> seen;
    try {
      New({.Server = s.url()}).ListEach(Context(), "/v1/vols", [&](api::Object& o) {
        seen.push_back(o.metadata.name);
      });
      ADD_FAILURE() << failAt;
    } catch (const APIError& e) {
      EXPECT_EQ(e.Status, 500);
      EXPECT_EQ(e.Path, "/v1/vols?continue=p" + std::to_string(failAt));
    }
    // Pages before the failing one arrive whole: with failAt 6, pages 0 to 5 give 12 items.
    EXPECT_EQ(seen.size(), size_t(2 * failAt)) << failAt;
    // The fetching thread stops at a failed page and the request is not repeated, so failAt 6
    // means exactly 7 requests.
    EXPECT_EQ(s.requestCount(), size_t(failAt + 1)) << failAt;
  }
}

// Items decoded one at a time come out as the whole page's decoding gives
// them, in order, pages apart; a page that does not decode fails the list
// with the whole decoding's own error.
TEST(List, PageItemsAsTheWholePageDecodes) {
  struct Case {
    const char* name;
    std::vector<std::string> pages;  // the last one without a continue token
    // Left empty when the case must fail; the expected error text is then taken from ListContext.
    std::string want;                // names by page, or the error
  } cases[] = {
      {"items by page", {page({"a", "b"}, 4, ""), page({"c"}, 0, "")}, "a,b,|c,|"},
      {"null, absent and empty items", {R"({"items":null})", R"({"metadata":{}})", R"({"items":[]})"}, "|||"},
      {"a second items key replaces the first",
       {R"({"items":[{"metadata":{"name":"x"}}],"items":[{"metadata":{"name":"y"}}]})"},
       "y,|"},
      {"a null item", {R"({"items":[null,{"metadata":{"name":"z"}}]})"}, ",z,|"},
      {"items of the wrong type", {R"({"items":{"a":1}})"}, ""},
      {"an item field of the wrong type", {page({"a"}, 1, ""), R"({"items":[{"metadata":{"name":5}}]})"}, ""},
      {"broken JSON in an item", {R"({"items":[{"metadata":{"name":"a"}},{"metadata":}]})"}, ""},
      {"the head of the wrong type", {R"({"kind":7,"items":[]})"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeServer s;
    auto& script = s.on("GET", "/v1/vols");
    for (size_t i = 0; i < c.pages.size(); i++) {
      std::string body = c.pages[i];
      if (i + 1 < c.pages.size()) {
        // A continue token to the next page, added to the page's head.
        body = R"({"metadata":{"continue":"p)" + std::to_string(i + 1) + R"("},)" + body.substr(1);
      }
      script.json(200, body);
    }
    auto cl = New({.Server = s.url()});
    std::string want = c.want;
    // Error texts are not spelled out: the whole-page decoding provides them and the item-by-item
    // decoding has to match word for word. This listing uses up the scripted replies, and the last
    // one, the page that fails, is served again to the listing by items below.
    if (want.empty()) {
      try {
        cl.ListContext(Context(), "/v1/vols");
        ADD_FAILURE() << "the whole decoding did not fail";
      } catch (const go::Error& e) {
        want = std::string("error: ") + e.what();
      }
    }
    EXPECT_EQ(listByItems(cl), want);
  }
}

// The caller's own failure stops the fetching within a few pages.
TEST(List, TheCallersErrorStopsTheFetching) {
  FakeServer s;
  servePages(s, 40);
  size_t pages = 0;
  try {
    New({.Server = s.url()})
        .ListPages<int>(
            Context(), "/v1/vols", [](std::vector<api::Object>&) { return 0; },
            [&](std::vector<api::Object>&, int&) {
              // The error comes from the delivery on the calling thread, not from the work on a
              // page. The pipeline must stop and join its threads before the error reaches this
              // test.
              if (++pages == 3) throw go::Error("output failed");
            });
    FAIL();
  } catch (const go::Error& e) {
    EXPECT_STREQ(e.what(), "output failed");
  }
  EXPECT_EQ(pages, 3u);
  // When the third page is taken, at most three more are waiting or on their way, which makes six
  // requests. The bound of 10 leaves room above that while staying far below the 40 pages on
  // offer.
  EXPECT_LE(s.requestCount(), 10u);
}

// The next page's token is read without decoding the items first: it is
// found wherever the metadata stands and however the items are written, and
// a page that is no JSON fails with the decoder's own error.
TEST(List, TheContinueTokenIsFoundBeforeTheItemsDecode) {
  FakeServer s;
  // The name holds an escaped quote and brackets, and the spec has nested empty values and an
  // escaped backslash. Skipping over items by counting brackets without following strings would
  // lose its place here.
  const std::string tricky = R"({"metadata":{"name":"q\"]}{["},"spec":{"a":[[],{},"\\",1.5e3,null,true]}})";
  // On the first page the metadata stands after the items, under a capitalised key with a space
  // before the colon. The token "2" must still be found, or the list would end after one page.
  s.on("GET", "/v1/vols")
      .json(200, R"({"items":[)" + tricky + R"(], "Metadata" : {"continue":"2","resourceVersion":5}})")
      .json(200, R"({"kind":"List","metadata":{"continue":"3"},"items":[)" + tricky + "," + tricky + "]}")
      .json(200, R"({"items":[{"metadata":{"name":"last"}}]})");
  auto c = New({.Server = s.url()});
  auto [items, rv] = c.ListContext(Context(), "/v1/vols");
  // One item on the first page, two on the second and one on the last.
  ASSERT_EQ(items.size(), 4u);
  EXPECT_EQ(items[0].metadata.name, "q\"]}{[");
  EXPECT_EQ(items[3].metadata.name, "last");
  EXPECT_EQ(rv, 5);

  FakeServer bad;
  // In the second page an item's closing brace is missing before the "]". Reading the head fails
  // there, so token "3" is never followed and the full decoding reports the error: two requests in
  // all.
  bad.on("GET", "/v1/vols")
      .json(200, page({"a"}, 1, "2"))
      .json(200, R"({"items":[{"metadata":{"name":"b"}],"metadata":{"continue":"3"}})");
  try {
    New({.Server = bad.url()}).ListContext(Context(), "/v1/vols");
    FAIL();
  } catch (const go::Error& e) {
    EXPECT_NE(std::string(e.what()).find("invalid character"), std::string::npos) << e.what();
  }
  EXPECT_EQ(bad.requestCount(), 2u);
}

// A token that comes back, at once or pages later, ends every kind of list
// with an error instead of a loop: nothing of it reaches the caller as a
// whole list.
TEST(List, ARepeatedTokenEndsTheList) {
  struct Case {
    const char* name;
    std::vector<std::string> tokens;  // of the pages in turn; the last one is served again and again
    // A repeat is noticed when the page carrying it is read, before another request goes out. For
    // tokens a, b, c, a that is the fourth page, so 4 requests; for the lone token "same" it is
    // the second reply.
    size_t requests;
  } cases[] = {
      {"the same token every time", {"same"}, 2},
      {"an earlier token", {"a", "b", "c", "a"}, 4},
      {"a token, then itself", {"a", "b", "b"}, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto serve = [&](FakeServer& s) {
      auto& script = s.on("GET", "/v1/vols");
      for (size_t i = 0; i < c.tokens.size(); i++) script.json(200, page({"v" + std::to_string(i)}, 1, c.tokens[i]));
    };
    // Each kind of list gets its own server, so the replies start from the first and the request
    // count from zero.
    auto expectRepeated = [&](const std::function<void(Client&)>& list) {
      FakeServer s;
      serve(s);
      auto cl = New({.Server = s.url()});
      try {
        list(cl);
        ADD_FAILURE() << "no error";
      } catch (const go::Error& e) {
        EXPECT_TRUE(go::is(e, ErrRepeatedPageToken)) << e.what();
        EXPECT_STREQ(e.what(), "the server repeated a page token; the list is incomplete");
      }
      EXPECT_EQ(s.requestCount(), c.requests);
    };
    expectRepeated([](Client& cl) { cl.ListContext(Context(), "/v1/vols"); });
    expectRepeated([](Client& cl) { cl.ListEach(Context(), "/v1/vols", [](api::Object&) {}); });
    expectRepeated([](Client& cl) { cl.ListItems<api::Object>(Context(), "/v1/vols"); });
  }
}

// Records that are not objects page the same way: every page's items in
// order; null when no page held any, an empty list when one held [].
struct Named {
  std::string name;
  template <class S, class V>
  static void fields(S& s, V& v) {
    v("name", s.name);
  }
};

TEST(List, ItemsOfAnyRecord) {
  FakeServer s;
  s.on("GET", "/v1/locations").handle([](const testing::RecordedRequest& r) {
    Reply rep{.status = 200, .headers = {{"Content-Type", "application/json"}}};
    // The middle page's null items add nothing, yet must not wipe out what the first page gave.
    // The last page's null metadata counts as having no token.
    if (r.query == "owner=me")
      rep.body = R"({"items":[{"name":"a"},{"name":"b"}],"metadata":{"continue":"t 2"}})";
    else if (r.query == "owner=me&continue=t+2")
      rep.body = R"({"items":null,"metadata":{"continue":"t3"}})";
    else if (r.query == "owner=me&continue=t3")
      rep.body = R"({"items":[{"name":"c"}],"metadata":null})";
    else
      rep.status = 400;
    return rep;
  });
  // The second reply is an empty body, which reads as a page without items and without a next
  // page.
  s.on("GET", "/v1/none").json(200, R"({"metadata":{"continue":"x"}})").json(200, "");
  s.on("GET", "/v1/empty").json(200, R"({"items":[]})");
  auto c = New({.Server = s.url()});
  auto items = c.ListItems<Named>(Context(), "/v1/locations?owner=me");
  ASSERT_TRUE(items);
  std::string names;
  for (const Named& n : *items) names += n.name;
  EXPECT_EQ(names, "abc");
  // Neither page held an items array, so the result is absent, unlike the present but empty one
  // below.
  EXPECT_FALSE(c.ListItems<Named>(Context(), "/v1/none"));
  auto empty = c.ListItems<Named>(Context(), "/v1/empty");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

struct WatchRun {
  std::vector<std::string> events;  // "TYPE name"
  int64_t rv = 0;
  // Starts at -1, which no test passes in, so a watch that never wrote its progress would show.
  // When a watch throws, rv stays 0 and this is the one record of the version reached.
  int64_t progress = -1;
  std::string error;
};

WatchRun watch(FakeServer& s, int64_t from, std::function<void(const std::string&)> fail = {}) {
  WatchRun w;
  auto c = New({.Server = s.url()});
  try {
    w.rv = c.WatchContext(
        Context(), "/v1/vols", from,
        [&](const std::string& type, const rec::RawJSON& obj) {
          auto o = rec::decodeLenient<api::Object>(obj.bytes());
          // Called before the event is recorded, so an event whose handler throws is missing from
          // events.
          if (fail) fail(o.metadata.name);
          w.events.push_back(type + " " + o.metadata.name);
        },
        &w.progress);
  } catch (const go::Error& e) {
    w.error = e.what();
  }
  return w;
}

// Kept on one line, since a watch event's data is a single line and a second data line would
// replace the first. Type and name go in unescaped.
std::string ev(const std::string& type, const std::string& name) {
  return R"({"type":")" + type + R"(","object":{"metadata":{"name":")" + name + R"("}}})";
}

TEST(Watch, QueryAndResourceVersion) {
  struct Case {
    int64_t from;
    std::string query;
  };
  // A version is sent in the query if it is above zero. With no events the starting value comes
  // back unchanged, so -3 is returned as -3 although it was never sent.
  for (const auto& c :
       std::vector<Case>{{0, "watch=true"}, {-3, "watch=true"}, {15, "watch=true&resourceVersion=15"}}) {
    FakeServer s;
    s.on("GET", "/v1/vols").sse({});
    auto w = watch(s, c.from);
    EXPECT_EQ(w.error, "");
    EXPECT_EQ(w.rv, c.from);
    EXPECT_EQ(s.requests().at(0).query, c.query);
  }
}

TEST(Watch, EventsIdsAndQuietEnd) {
  FakeServer s;
  s.on("GET", "/v1/vols")
      .sse({": comment\n", "event: change\nretry: 100\n", sseEvent(0, ev("ADDED", "a")),  // no id: version stays
            sseEvent(9, ev("MODIFIED", "b")), sseEvent(0, ev("DELETED", "c")),            // the last id (9) stays
            "id: 12\r\ndata: " + ev("ADDED", "first") + "\r\ndata: " + ev("ADDED", "second") + "\r\n\r\n", "\n\n",
            "id: junk\n", sseEvent(0, ev("BOOKMARK", "d")),  // an id that isn't a number is 0
            "data: " + ev("ADDED", "unterminated")});        // no blank line: never handed out
  auto w = watch(s, 5);
  EXPECT_EQ(w.error, "");
  EXPECT_EQ(w.events, (std::vector<std::string>{"ADDED a", "MODIFIED b", "DELETED c", "ADDED second", "BOOKMARK d"}));
  // The version goes from 5 to 9 with "b" and to 12 with "second". The junk id resets the last id
  // to 0, and since only a positive id moves the version, "d" leaves it at 12.
  EXPECT_EQ(w.rv, 12);
}

TEST(Watch, ResumesFromTheVersionReached) {
  FakeServer s;
  s.on("GET", "/v1/vols").sse({sseEvent(9, ev("ADDED", "a"))}).sse({sseEvent(11, ev("MODIFIED", "a"))});
  auto first = watch(s, 0);
  auto second = watch(s, first.rv);
  EXPECT_EQ(first.rv, 9);
  EXPECT_EQ(second.rv, 11);
  // The version returned by the first watch is what the second one asks to continue from.
  EXPECT_EQ(s.requests().at(1).query, "watch=true&resourceVersion=9");
}

TEST(Watch, HugeIdsSaturate) {
  FakeServer s;
  // The id is twenty nines, beyond the largest 64-bit signed value. Its digits are still read to
  // the end, and the result is held at that maximum instead of wrapping round.
  s.on("GET", "/v1/vols").sse({"id: 99999999999999999999\n" + std::string("data: ") + ev("ADDED", "a") + "\n\n"});
  EXPECT_EQ(watch(s, 0).rv, INT64_MAX);
}

TEST(Watch, ContentTypes) {
  struct Case {
    std::string type;
    bool ok;
  };
  // Parameters after the semicolon and letter case don't matter; another type or a missing header
  // is refused. The status is 200 throughout, so the type alone decides.
  for (const auto& c : std::vector<Case>{{"text/event-stream; charset=utf-8", true},
                                         {"Text/Event-Stream", true},
                                         {"application/json", false},
                                         {"", false}}) {
    SCOPED_TRACE(c.type);
    FakeServer s;
    testing::Headers h;
    if (!c.type.empty()) h.emplace_back("Content-Type", c.type);
    s.on("GET", "/v1/vols").reply(200, sseEvent(3, ev("ADDED", "a")), h);
    auto client = New({.Server = s.url()});
    try {
      int64_t rv = client.WatchContext(Context(), "/v1/vols", 1, [](const std::string&, const rec::RawJSON&) {});
      EXPECT_TRUE(c.ok);
      // The watch starts at 1, so 3 can only have come from the event's id.
      EXPECT_EQ(rv, 3);
    } catch (const go::Error& e) {
      EXPECT_FALSE(c.ok);
      EXPECT_TRUE(go::is(e, ErrNoWatches));
      EXPECT_STREQ(e.what(), "the location doesn't serve watches");
    }
  }
}

TEST(Watch, RefusalIsAnAPIErrorWithTheQuery) {
  FakeServer s;
  // This reply is JSON, not an event stream. The status is checked before the content type, so the
  // caller gets the server's own error and not the one about missing watches.
  s.on("GET", "/v1/vols").json(410, R"({"code":"expired","message":"too old"})");
  auto c = New({.Server = s.url()});
  try {
    c.WatchContext(Context(), "/v1/vols", 8, [](const std::string&, const rec::RawJSON&) {});
    FAIL();
  } catch (const APIError& e) {
    EXPECT_EQ(e.Status, 410);
    EXPECT_EQ(e.Path, "/v1/vols?watch=true&resourceVersion=8");
  }
}

TEST(Watch, HandlerErrorKeepsTheLastAcceptedVersion) {
  FakeServer s;
  s.on("GET", "/v1/vols")
      .sse({sseEvent(4, ev("ADDED", "a")), sseEvent(6, ev("ADDED", "bad")), sseEvent(8, ev("ADDED", "c"))});
  auto w = watch(s, 1, [](const std::string& name) {
    if (name == "bad") throw go::Error("printer broke");
  });
  EXPECT_EQ(w.error, "printer broke");
  EXPECT_EQ(w.events, std::vector<std::string>{"ADDED a"});
  // Progress moves after the handler returns. Event 4 was accepted and event 6 threw, so a watch
  // resumed from 4 can be sent event 6 again.
  EXPECT_EQ(w.progress, 4);
}

TEST(Watch, UndecodableEvent) {
  FakeServer s;
  s.on("GET", "/v1/vols").sse({sseEvent(2, ev("ADDED", "a")), sseEvent(3, R"({"type":5})")});
  auto w = watch(s, 0);
  // Only the beginning of the message is compared: the watch's own prefix and the start of the
  // decoder's text.
  EXPECT_EQ(w.error.rfind("watch event: json: cannot unmarshal number", 0), 0u) << w.error;
  // Decoding comes before the version is updated, so the event with id 3 does not count as
  // reached.
  EXPECT_EQ(w.progress, 2);
}

TEST(Watch, OverlongLineEndsQuietly) {
  FakeServer s;
  // The 16 MiB of filler alone equals the line limit, and the JSON around it pushes the line past
  // it. Reading stops there for good, so the event with id 7 is not reached either.
  std::string big = "data: {\"type\":\"ADDED\",\"object\":\"" + std::string(16 * 1024 * 1024, 'x') + "\"}\n\n";
  s.on("GET", "/v1/vols").sse({sseEvent(5, ev("ADDED", "a")), big, sseEvent(7, ev("ADDED", "never"))});
  auto w = watch(s, 0);
  EXPECT_EQ(w.error, "");
  EXPECT_EQ(w.events, std::vector<std::string>{"ADDED a"});
  EXPECT_EQ(w.rv, 5);
}

TEST(Watch, LongLineUnderTheLimitIsRead) {
  FakeServer s;
  // At 1 MiB the line is far longer than the 64 KiB the line buffer starts with and well below the
  // limit, so the buffer has to grow to hold it.
  std::string name(1024 * 1024, 'n');
  s.on("GET", "/v1/vols").sse({sseEvent(5, ev("ADDED", name))});
  auto w = watch(s, 0);
  ASSERT_EQ(w.events.size(), 1u);
  // The 6 is the length of "ADDED" and the space that watch() puts before the name.
  EXPECT_EQ(w.events[0].size(), 6 + name.size());
}

TEST(Watch, CancelEndsQuietly) {
  FakeServer s;
  // The server keeps the connection open after the event, so the stream has no end of its own and
  // the cancelled context is what stops the watch.
  s.on("GET", "/v1/vols").sse({sseEvent(3, ev("ADDED", "a"))}, /*holdOpen=*/true);
  auto ctx = Context().withCancel();
  auto c = New({.Server = s.url()});
  // The context is cancelled while the handler runs, but the event still counts: the version
  // becomes 3 once the handler returns, and the next read then ends the loop without an error.
  int64_t rv = c.WatchContext(ctx, "/v1/vols", 0, [&](const std::string&, const rec::RawJSON&) { ctx.cancel(); });
  EXPECT_EQ(rv, 3);
}

TEST(Watch, RenewsTheTokenOnce) {
  FakeServer s;
  s.on("GET", "/v1/vols").json(401, "{}").sse({sseEvent(3, ev("ADDED", "a"))});
  int refreshes = 0;
  auto c = New({.Server = s.url(), .TokenSource = [&](const Context&, bool r) {
                  // The flag is true when the client asks for a renewed token, so adding it counts
                  // renewals and not ordinary calls.
                  refreshes += r;
                  return std::string(r ? "new" : "old");
                }});
  EXPECT_EQ(c.WatchContext(Context(), "/v1/vols", 0, [](const std::string&, const rec::RawJSON&) {}), 3);
  EXPECT_EQ(refreshes, 1);
  // The second request is the repeat after the 401, and it must carry the renewed token.
  EXPECT_EQ(s.requests().at(1).header("Authorization"), "Bearer new");
}

}  // namespace
}  // namespace vost::sdk
