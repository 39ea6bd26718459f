/*
 * Tests http_get_limited against a local test server whose certificates come from a test PKI made
 * once per suite. Each test sets replies for paths, fetches them and checks either the body or the
 * failure text. Success and failure are told apart by the text's prefix: "url: " marks a failed
 * request, "url 받기 실패: " a failed body read. Several tests also read the server's hit count or
 * user agent, to prove that a refused request never reached the server.
 */
#include "updater/http_get.h"

#include <cstdlib>

#include <gtest/gtest.h>

#include "updater/testing/test_http_server.h"
#include "updater/testing/test_tools.h"

namespace quonvel::updater {
namespace {

using namespace std::chrono_literals;
using testing::Reply;
using testing::TempDir;
using testing::TestHttpServer;
using testing::TestPki;

class HttpGetTest : public ::testing::Test {
 protected:
  // The directory and the PKI are heap statics so that they outlive every test in the suite.
  // TearDownTestSuite deletes the PKI before the directory that holds its files.
  static void SetUpTestSuite() {
    dir_ = new TempDir();
    auto pki = testing::make_test_pki(dir_->path());
    ASSERT_TRUE(pki) << pki.error();
    pki_ = new TestPki(*pki);
  }
  static void TearDownTestSuite() {
    delete pki_;
    delete dir_;
  }
  void SetUp() override {
    // Each test gets a new server, so replies and hit counts from one test do not carry into the
    // next.
    server_ = std::make_unique<TestHttpServer>(pki_->server_cert, pki_->server_key);
  }

  // The default limit of 10 s makes a broken case fail instead of hanging, and trusted_ always
  // makes the test CA the trust anchor.
  std::expected<std::string, std::string> get(const std::string& name, std::uint64_t limit,
                                              std::optional<std::chrono::milliseconds> t = 10s) {
    return http_get_limited(server_->base_url() + name, limit, t, trusted_);
  }

  static TempDir* dir_;
  static TestPki* pki_;
  // This initializer runs when each fixture object is built, which is after SetUpTestSuite has set
  // pki_.
  HttpOptions trusted_{pki_->ca_file};
  std::unique_ptr<TestHttpServer> server_;
};
TempDir* HttpGetTest::dir_ = nullptr;
TestPki* HttpGetTest::pki_ = nullptr;

TEST_F(HttpGetTest, FetchesOverVerifiedTlsWithItsUserAgent) {
  server_->set_reply("/update-viewer.json", Reply{200, "{\"a\":1}"});
  auto body = get("update-viewer.json", 100);
  ASSERT_TRUE(body) << body.error();
  EXPECT_EQ(*body, "{\"a\":1}");
  EXPECT_EQ(server_->last_user_agent(), "Quonvel-Updater/0.1.0");
}

// Each reply is one byte either side of the limit. on_body keeps limit + 1 bytes, so 65,536 passes
// and 65,537 fails with the limit named in the text.
TEST_F(HttpGetTest, BodyLimitIsInclusive) {
  server_->set_reply("/exact", Reply{200, std::string(65'536, 'x')});
  server_->set_reply("/over", Reply{200, std::string(65'537, 'x')});
  auto exact = get("exact", 65'536);
  ASSERT_TRUE(exact) << exact.error();
  EXPECT_EQ(exact->size(), 65'536u);
  auto over = get("over", 65'536);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), server_->base_url() + "over: 65536바이트보다 큼");
}

// With CURLOPT_FAILONERROR a 404 fails before any body is read. body_started stays false, so the
// text takes the request form, and the client's detail carries the status.
TEST_F(HttpGetTest, ErrorStatusFailsWithTheUrlAndStatus) {
  server_->set_reply("/gone", Reply{404, "not here"});
  auto result = get("gone", 100);
  ASSERT_FALSE(result);
  const std::string prefix = server_->base_url() + "gone: ";
  EXPECT_TRUE(result.error().starts_with(prefix)) << result.error();
  EXPECT_NE(result.error().find("404"), std::string::npos) << result.error();
}

// The headers said 200, so body_started is set and the broken connection is reported as a read
// failure.
TEST_F(HttpGetTest, BodyCutShortIsAReadFailure) {
  server_->set_reply("/cut", Reply{.body = std::string(1000, 'x'), .cut_short = true});
  auto result = get("cut", 10'000);
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().starts_with(server_->base_url() + "cut 받기 실패: "))
      << result.error();
}

// The silent server sends no headers, so the failure takes the request form. An elapsed time
// between 900 ms and 10 s shows that the 1 s limit, not the 60 s read rule, ended the wait.
TEST_F(HttpGetTest, SilentServerEndsAtTheTimeLimit) {
  server_->set_reply("/silent", Reply{.silent = true});
  auto start = std::chrono::steady_clock::now();
  auto result = get("silent", 100, 1s);
  auto elapsed = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().starts_with(server_->base_url() + "silent: ")) << result.error();
  EXPECT_GE(elapsed, 900ms);
  EXPECT_LT(elapsed, 10s);
}

// chain(n) makes /r0 through /r(n-1), each redirecting to the next, with the last pointing at
// /body. chain(6) rewrites the first five and adds one more, so six redirects exceed
// kMaxRedirects.
TEST_F(HttpGetTest, RedirectsFollowedUpToFive) {
  // /r0 -> /r1 -> ... -> /r<n> -> /body
  auto chain = [&](int n) {
    for (int i = 0; i < n; ++i) {
      std::string next = i + 1 < n ? "/r" + std::to_string(i + 1) : "/body";
      server_->set_reply("/r" + std::to_string(i), Reply{302, "", next});
    }
  };
  server_->set_reply("/body", Reply{200, "payload"});
  chain(5);
  auto five = get("r0", 100);
  ASSERT_TRUE(five) << five.error();
  EXPECT_EQ(*five, "payload");
  chain(6);
  auto six = get("r0", 100);
  ASSERT_FALSE(six);
  EXPECT_NE(six.error().find("redirects"), std::string::npos) << six.error();
  EXPECT_TRUE(six.error().starts_with(server_->base_url() + "r0: ")) << six.error();
}

// The second server has no certificate, so it serves plain http. A hit count of zero proves the
// redirect off https was refused before any request was sent.
TEST_F(HttpGetTest, HttpsNeverRedirectsToPlainHttp) {
  TestHttpServer plain;
  plain.set_reply("/file", Reply{200, "plain"});
  server_->set_reply("/down", Reply{302, "", plain.base_url() + "file"});
  auto result = get("down", 100);
  ASSERT_FALSE(result);
  EXPECT_EQ(plain.hits("/file"), 0u);
  EXPECT_TRUE(result.error().starts_with(server_->base_url() + "down: ")) << result.error();

  // A base that is plain http to begin with is fetched without TLS.
  auto direct = http_get_limited(plain.base_url() + "file", 100, 5s);
  ASSERT_TRUE(direct) << direct.error();
  EXPECT_EQ(*direct, "plain");
}

TEST_F(HttpGetTest, ProxyVariablesChangeNothing) {
  server_->set_reply("/f", Reply{200, "direct"});
  const char* names[] = {"HTTPS_PROXY", "https_proxy", "HTTP_PROXY",
                         "http_proxy",  "ALL_PROXY",   "all_proxy"};
  // Port 1 on loopback would make any proxied fetch fail. The variables are unset before the
  // assertions, because a failing ASSERT would return early and leave them set for later tests.
  for (const char* name : names) ::setenv(name, "http://127.0.0.1:1", 1);
  auto result = get("f", 100);
  for (const char* name : names) ::unsetenv(name);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(*result, "direct");
}

TEST_F(HttpGetTest, UntrustedCertificatesAreRefused) {
  // The self-signed server is refused even with trusted_. A zero hit count shows the TLS handshake
  // failed before the request was sent.
  TestHttpServer self_signed(pki_->self_signed_cert, pki_->self_signed_key);
  self_signed.set_reply("/f", Reply{200, "x"});
  auto refused = http_get_limited(self_signed.base_url() + "f", 100, 5s, trusted_);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("certificate"), std::string::npos) << refused.error();
  EXPECT_EQ(self_signed.hits("/f"), 0u);

  // Our test CA is not among the system's roots.
  server_->set_reply("/f", Reply{200, "x"});
  // Without options the system roots apply, and the test CA is not among them.
  auto untrusted = http_get_limited(server_->base_url() + "f", 100, 5s);
  ASSERT_FALSE(untrusted);
  EXPECT_NE(untrusted.error().find("certificate"), std::string::npos) << untrusted.error();
  EXPECT_EQ(server_->hits("/f"), 0u);
}

}  // namespace
}  // namespace quonvel::updater
