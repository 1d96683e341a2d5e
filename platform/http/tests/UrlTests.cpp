#include <gtest/gtest.h>

#include "platform/http/Url.hpp"

namespace platform::http {
namespace {

TEST(Url, ParsesTheParts) {
  auto url = Url::parse("https://signal.example:8443/api/v1?x=1&y=2#frag");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->scheme, "https");
  EXPECT_EQ(url->host, "signal.example");
  EXPECT_EQ(url->port, 8443);
  EXPECT_EQ(url->path, "/api/v1");
  EXPECT_EQ(url->query, "x=1&y=2");
  EXPECT_EQ(url->target(), "/api/v1?x=1&y=2");
  EXPECT_EQ(url->text(), "https://signal.example:8443/api/v1?x=1&y=2");

  auto v6 = Url::parse("wss://[::1]:9/");
  ASSERT_TRUE(v6);
  EXPECT_EQ(v6->host, "::1");
  EXPECT_EQ(v6->hostHeader(), "[::1]:9");
  EXPECT_EQ(Url::parse("https://h")->effectivePort(), 443);
  EXPECT_EQ(Url::parse("http://h")->effectivePort(), 80);
  EXPECT_EQ(Url::parse("https://h")->target(), "/");
  EXPECT_TRUE(Url::parse("file:///"));
}

TEST(Url, RefusesWhatNoRequestMayCarry) {
  for (const char* bad : {"", "https:/h", "://h", "1http://h", "https://h:65536/", "https://h:/", "https://u@h/",
                          "https://h/a b", "https://h/a\r\nHost: x", "https://[::1/", "https://h:12a/"}) {
    EXPECT_FALSE(Url::parse(bad)) << bad;
  }
}

TEST(Url, AppendsPathComponentsWithOneSlash) {
  struct Row {
    const char* base;
    const char* relative;
    const char* path;
  };
  const Row rows[] = {
      {"https://h", "/v1/session/join", "/v1/session/join"},
      {"https://h/", "v1/session/ws", "/v1/session/ws"},
      {"https://h/api/", "/v1/x/", "/api/v1/x"},
      {"https://h/api", "v1", "/api/v1"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(Url::parse(row.base)->appendingPath(row.relative).path, row.path) << row.base << " + " << row.relative;
  }
  EXPECT_EQ(percentEncodeQueryValue("a b&c=d/é~"), "a%20b%26c%3Dd%2F%C3%A9~");
}

}  // namespace
}  // namespace platform::http
