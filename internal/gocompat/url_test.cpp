#include "internal/gocompat/url.h"

#include <gtest/gtest.h>

#include <random>

#include "testing/mutate.h"

namespace vost::go {
namespace {

TEST(ParseURL, Parts) {
  URL u = parseURL("https://user:pa%20ss@Example.COM:8443/a%20b/c?x=1&y=2#frag");
  EXPECT_EQ(u.scheme, "https");
  ASSERT_TRUE(u.user);
  EXPECT_EQ(u.user->username, "user");
  EXPECT_EQ(u.user->password, "pa ss");
  EXPECT_TRUE(u.user->passwordSet);
  EXPECT_EQ(u.host, "Example.COM:8443");
  EXPECT_EQ(u.Hostname(), "Example.COM");
  EXPECT_EQ(u.Port(), "8443");
  EXPECT_EQ(u.path, "/a b/c");
  EXPECT_EQ(u.rawPath, "");
  EXPECT_EQ(u.rawQuery, "x=1&y=2");
  EXPECT_EQ(u.fragment, "frag");
  EXPECT_EQ(u.String(), "https://user:pa%20ss@Example.COM:8443/a%20b/c?x=1&y=2#frag");
}

TEST(ParseURL, GoOutputs) {
  struct Case {
    std::string in, scheme, host, hostname, port, path, query, str;
  };
  const Case cases[] = {
      {"HTTPS://x", "https", "x", "x", "", "", "", "https://x"},
      {"http://[::1]:80/", "http", "[::1]:80", "::1", "80", "/", "", "http://[::1]:80/"},
      {"http://[fe80::1%25eth0]:8080/", "http", "[fe80::1%eth0]:8080", "fe80::1%eth0", "8080", "/", "",
       "http://[fe80::1%25eth0]:8080/"},
      {"http://[::1]", "http", "[::1]", "::1", "", "", "", "http://[::1]"},
      {"http://[::ffff:1.2.3.4]:8/", "http", "[::ffff:1.2.3.4]:8", "::ffff:1.2.3.4", "8", "/", "",
       "http://[::ffff:1.2.3.4]:8/"},
      {"http://x:/", "http", "x:", "x", "", "/", "", "http://x:/"},
      {"/path?q", "", "", "", "", "/path", "q", "/path?q"},
      {"http:/p", "http", "", "", "", "/p", "", "http:/p"},
      {"//host/p", "", "host", "host", "", "/p", "", "//host/p"},
      {"http://x/a%2Fb", "http", "x", "x", "", "/a/b", "", "http://x/a%2Fb"},
      {"http://x/a b", "http", "x", "x", "", "/a b", "", "http://x/a%20b"},
      {"http://x?", "http", "x", "x", "", "", "", "http://x?"},
      {"http://x/?a?b", "http", "x", "x", "", "/", "a?b", "http://x/?a?b"},
      {"", "", "", "", "", "", "", ""},
      {"*", "", "", "", "", "*", "", "*"},
      {"a/b", "", "", "", "", "a/b", "", "a/b"},
      {"http://x#a%20b", "http", "x", "x", "", "", "", "http://x#a%20b"},
  };
  for (const auto& c : cases) {
    URL u = parseURL(c.in);
    EXPECT_EQ(u.scheme, c.scheme) << c.in;
    EXPECT_EQ(u.host, c.host) << c.in;
    EXPECT_EQ(u.Hostname(), c.hostname) << c.in;
    EXPECT_EQ(u.Port(), c.port) << c.in;
    EXPECT_EQ(u.path, c.path) << c.in;
    EXPECT_EQ(u.rawQuery, c.query) << c.in;
    EXPECT_EQ(u.String(), c.str) << c.in;
  }
  URL mail = parseURL("mailto:a@b");
  EXPECT_EQ(mail.opaque, "a@b");
  EXPECT_EQ(mail.String(), "mailto:a@b");
  URL userOnly = parseURL("http://user@x");
  ASSERT_TRUE(userOnly.user);
  EXPECT_FALSE(userOnly.user->passwordSet);
  EXPECT_EQ(userOnly.String(), "http://user@x");
  EXPECT_TRUE(parseURL("http:/p").omitHost);
  EXPECT_EQ(parseURL("http://x#a%20b").fragment, "a b");
}

TEST(ParseURL, Errors) {
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      {"http://x:abc", R"(parse "http://x:abc": invalid port ":abc" after host)"},
      {"http://[::1]x", R"(parse "http://[::1]x": invalid port "x" after host)"},
      {"http://[::1", R"(parse "http://[::1": missing ']' in host)"},
      {"http://[evil.example]/",
       R"(parse "http://[evil.example]/": invalid host: ParseAddr("evil.example"): unexpected character (at "evil.example"))"},
      {"http://[1.2.3.4]:80/", R"(parse "http://[1.2.3.4]:80/": invalid IP-literal)"},
      {"http://[]/", R"(parse "http://[]/": invalid host: ParseAddr(""): unable to parse IP)"},
      {"http://a b/", R"(parse "http://a b/": invalid character " " in host name)"},
      {"http://x/%zz", R"(parse "http://x/%zz": invalid URL escape "%zz")"},
      {"http://x/%4", R"(parse "http://x/%4": invalid URL escape "%4")"},
      {"http://%41/", R"(parse "http://%41/": invalid URL escape "%41")"},
      {"http://x/\n", R"(parse "http://x/\n": net/url: invalid control character in URL)"},
      {"http://x\x7f", R"(parse "http://x\x7f": net/url: invalid control character in URL)"},
      {":foo", R"(parse ":foo": missing protocol scheme)"},
      {"1a:b", R"(parse "1a:b": first path segment in URL cannot contain colon)"},
      {"http://us er@x", R"(parse "http://us er@x": net/url: invalid userinfo)"},
      {"http://u%zz@x", R"(parse "http://u%zz@x": invalid URL escape "%zz")"},
      {"http://x/#%zz", R"(parse "http://x/#%zz": invalid URL escape "%zz")"},
      {"http://x:8/p#%", R"(parse "http://x:8/p#%": invalid URL escape "%")"},
      {"http://[fe80::1%25%0A]/", R"(parse "http://[fe80::1%25%0A]/": invalid URL escape "%0A")"},
  };
  for (const auto& c : cases) {
    try {
      parseURL(c.in);
      ADD_FAILURE() << c.in << " was accepted";
    } catch (const URLError& e) {
      EXPECT_EQ(std::string(e.what()), c.want) << c.in;
      EXPECT_EQ(e.op(), "parse");
      EXPECT_EQ(e.causes().size(), 1u);
    }
  }
  EXPECT_FALSE(tryParseURL("http://x:abc"));
}

// Random edits never crash or hang the parser; parsed absolute URLs print
// text that parses back to the same parts.
TEST(NetTextFuzz, URL) {
  std::mt19937 rng(5);
  const std::string pieces[] = {"http",     "HTTP", ":",   "//",    "/",     "@", "[",    "]",   "::1", "%",
                                "%25",      "%2f",  "%zz", "?",     "#",     "x", "80",   " ",   "\n",  "\x7f",
                                "\xc3\xa9", "+",    "*",   "-----", "BEGIN", "=", "K: v", "\r\n"};
  const std::string urls[] = {"https://user:pw@host.example:8443/a/b%20c?c=d#e", "http://[fe80::1%25eth0]:80/",
                              "mailto:x@y", "/rel/path?q", "HTTP://[::1]:443"};
  int absolute = 0;
  for (int n = 0; n < 50000; n++) {
    std::string s = testing::mutate(rng, urls[rng() % std::size(urls)], pieces);
    try {
      URL u = parseURL(s);
      // Only absolute URLs with a host are promised to print back to themselves.
      if (u.scheme.empty() || u.host.empty()) continue;
      absolute++;
      URL again = parseURL(u.String());
      ASSERT_EQ(again.scheme, u.scheme) << s;
      ASSERT_EQ(again.host, u.host) << s;
      ASSERT_EQ(again.path, u.path) << s;
      ASSERT_EQ(again.rawQuery, u.rawQuery) << s;
      ASSERT_EQ(again.fragment, u.fragment) << s;
    } catch (const Error& e) {
      ASSERT_EQ(std::string(e.what()).find('\n'), std::string::npos) << e.what();
    }
  }
  EXPECT_GT(absolute, 1000);
}

}  // namespace
}  // namespace vost::go
