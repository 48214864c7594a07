/*
 * Tests the URL parser and the text form it rebuilds, its error messages, host and port splitting,
 * form encoding and path cleaning. Each failure is tagged with its input, so a bad table row names
 * itself.
 */
#include "platform/url/url.h"

#include <gtest/gtest.h>

namespace talvo::url {
namespace {

TEST(URL, ParseAndStringRoundTrip) {
  struct Case {
    const char* in;
    const char* scheme;
    const char* host;
    const char* path;
    const char* query;
    const char* out;
  } cases[] = {
      {"https://api.talvo.cloud/gw?x=1", "https", "api.talvo.cloud", "/gw", "x=1",
       "https://api.talvo.cloud/gw?x=1"},
      {"HTTP://Host:8080", "http", "Host:8080", "", "", "http://Host:8080"},
      {"/compute/v1beta1/projects/p/disks?labelSelector=env%3Dprod", "", "",
       "/compute/v1beta1/projects/p/disks", "labelSelector=env%3Dprod",
       "/compute/v1beta1/projects/p/disks?labelSelector=env%3Dprod"},
      {"/a%2Fb/c", "", "", "/a/b/c", "", "/a%2Fb/c"},  // written form kept
      {"/with space", "", "", "/with space", "", "/with%20space"},
      {"http://[::1]:9000/x", "http", "[::1]:9000", "/x", "", "http://[::1]:9000/x"},
      {"", "", "", "", "", ""},
      {"relative/path", "", "", "relative/path", "", "relative/path"},
      {"/p?", "", "", "/p", "", "/p?"},
  };
  for (const auto& c : cases) {
    auto u = Parse(c.in);
    ASSERT_TRUE(u.has_value()) << c.in << ": " << u.error().Message();
    EXPECT_EQ(u->scheme, c.scheme) << c.in;
    EXPECT_EQ(u->host, c.host) << c.in;
    EXPECT_EQ(u->path, c.path) << c.in;
    EXPECT_EQ(u->raw_query, c.query) << c.in;
    // String() rebuilds the text, so out can differ from in: the scheme is lower-cased and a space
    // becomes %20. /a%2Fb/c is kept as written because raw_path is a valid encoding of /a/b/c, and
    // a lone trailing ? survives through force_query.
    EXPECT_EQ(u->String(), c.out) << c.in;
  }
}

TEST(URL, ParseErrors) {
  struct Case {
    const char* in;
    const char* message;
  } cases[] = {
      {":foo", "parse \":foo\": missing protocol scheme"},
      {"http://host:port/", "parse \"http://host:port/\": invalid port \":port\" after host"},
      {"/bad%zzescape", "parse \"/bad%zzescape\": invalid URL escape \"%zz\""},
      {"a:b/c", nullptr},  // a scheme "a" with opaque "b/c" is fine
      {"1a:b", "parse \"1a:b\": first path segment in URL cannot contain colon"},
      {"http://h/\x01", "parse \"http://h/\x01\": invalid control character in URL"},
      {"http://[::1/x", "parse \"http://[::1/x\": missing ']' in host"},
  };
  for (const auto& c : cases) {
    auto u = Parse(c.in);
    // A null message marks input that must parse: a:b/c reads a as its scheme, while 1a:b cannot
    // start a scheme and so fails.
    if (c.message == nullptr) {
      EXPECT_TRUE(u.has_value()) << c.in;
      continue;
    }
    ASSERT_FALSE(u.has_value()) << c.in;
    EXPECT_EQ(u.error().Message(), c.message);
  }
}

TEST(URL, HostnameAndPort) {
  auto u = *Parse("https://api.localhost:8443/x");
  EXPECT_EQ(u.Hostname(), "api.localhost");
  EXPECT_EQ(u.Port(), "8443");
  // Hostname drops the IPv6 brackets, and Port still finds the port after them.
  auto v6 = *Parse("http://[::1]:80");
  EXPECT_EQ(v6.Hostname(), "::1");
  EXPECT_EQ(v6.Port(), "80");
  EXPECT_EQ(Parse("http://h")->Port(), "");
}

TEST(URL, FormEncoding) {
  EXPECT_EQ(QueryEscape("env=prod"), "env%3Dprod");
  EXPECT_EQ(QueryEscape("a in (x, y)"), "a+in+%28x%2C+y%29");
  EXPECT_EQ(QueryEscape("-_.~AZaz09"), "-_.~AZaz09");
  // Non-ASCII text is escaped byte by byte: é is the UTF-8 pair C3 A9.
  EXPECT_EQ(QueryEscape("é/"), "%C3%A9%2F");
  EXPECT_EQ(*QueryUnescape("a+in+%28x%2C+y%29"), "a in (x, y)");
  // A truncated escape fails instead of passing through.
  EXPECT_FALSE(QueryUnescape("%4").has_value());
  EXPECT_EQ(PathEscape("a b/c"), "a%20b%2Fc");
}

TEST(URL, ValuesEncodeSortedAndParse) {
  Values v;
  v.Set("state", "x+y/=");
  v.Add("code", "1");
  v.Add("code", "2");
  v.Set("a b", "");
  // The names come out sorted whatever order they were added in, and + and / in values are escaped
  // so they read back literally.
  EXPECT_EQ(v.Encode(), "a+b=&code=1&code=2&state=x%2By%2F%3D");
  auto parsed = ParseQuery("state=x%2By%2F%3D&code=1&code=2&flag");
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(parsed->Get("state"), "x+y/=");
  EXPECT_EQ(parsed->All("code")->size(), 2u);
  EXPECT_TRUE(parsed->Has("flag"));
  // A ; separator is rejected and is not treated as &.
  EXPECT_FALSE(ParseQuery("a=1;b=2").has_value());
  auto u = *Parse("http://localhost:8000/?state=s%3D&code=c");
  EXPECT_EQ(u.Query().Get("state"), "s=");
}

TEST(URL, CleanPath) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"/gw//compute/./v1/", "/gw/compute/v1"},
      {"/a/b/../c", "/a/c"},
      {"/../a", "/a"},
      {"", "."},
      {"/", "/"},
      {"a/../..", ".."},
      {"/x/disks/", "/x/disks"},
  };
  // Repeated slashes, dots and a trailing slash go away, .. cannot climb above the root, and an
  // empty path becomes "."
  for (const auto& c : cases) EXPECT_EQ(CleanPath(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace talvo::url
