// The update server over real HTTPS with the updater's own download code.

#include <filesystem>
#include <fstream>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/testing/temp_dir.h"
#include "client_core/testing/test_pki.h"
#include "testnet/update_server.h"
#include "updater/http_get.h"

namespace quonvel::testnet {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Each target runs through download_name; "/downloadfile" shares the prefix but has no slash after
// it, and the backslash case must be refused like a real slash.
TEST(UpdateServer, DownloadNamesArePlainFileNames) {
  struct Case {
    const char* target;
    std::optional<std::string> name;
  };
  const Case cases[] = {
      {"/download/update-viewer.json", "update-viewer.json"},
      {"/download/quonvel.viewer.exe?t=1", "quonvel.viewer.exe"},
      {"/download/", std::nullopt},
      {"/download/..", std::nullopt},
      {"/download/.", std::nullopt},
      {"/download/sub/file", std::nullopt},
      {"/download/..\\secret", std::nullopt},
      {"/other/file", std::nullopt},
      {"/downloadfile", std::nullopt},
  };
  // SCOPED_TRACE names the target, since every failure in the loop reports the same line.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    EXPECT_EQ(download_name(c.target), c.name);
  }
}

TEST(UpdateServer, ServesTheFolderFilesOverHttpsWithTheServiceCa) {
  base::testing::TempDir tmp;
  fs::path served = tmp.path() / "served";
  // The folder holds one servable file and items that must be refused: a subfolder, a file inside
  // it, and a link to a file outside the folder.
  fs::create_directories(served / "sub");
  std::ofstream(served / "update-viewer.json") << R"({"version":"1"})";
  std::ofstream(served / "sub" / "inner") << "inner";
  std::ofstream(tmp.path() / "outside") << "secret";
  fs::create_symlink(tmp.path() / "outside", served / "link");
  auto pki = client_core::testing::make_test_pki();
  fs::path ca = tmp.path() / "ca.pem";
  std::ofstream(ca) << pki.ca_cert_pem;

  // Port 0 lets the system choose a free port, which port() then reports for building the URLs.
  auto server = UpdateServer::start("127.0.0.1", 0, served, pki);
  ASSERT_TRUE(server.has_value()) << server.error();
  std::string base = fmt::format("https://127.0.0.1:{}/download/", (*server)->port());
  // Carries the CA file so the client accepts the server's certificate; the empty options used
  // later must reject it.
  updater::HttpOptions trusted{ca};
  auto get = [&](const std::string& name, const updater::HttpOptions& options) {
    return updater::http_get_limited(base + name, 1 << 20, 10s, options);
  };

  // Stdout is captured so the server's request log can be checked once all requests are done.
  testing::internal::CaptureStdout();
  auto body = get("update-viewer.json", trusted);
  ASSERT_TRUE(body.has_value()) << body.error();
  EXPECT_EQ(*body, R"({"version":"1"})");
  EXPECT_EQ(*get("update-viewer.json", trusted), *body) << "served again";
  // "sub%2Finner" is an encoded slash: it must be refused, and the log records the target as
  // received, undecoded.
  for (const char* refused : {"missing", "sub", "link", "sub%2Finner"}) {
    SCOPED_TRACE(refused);
    EXPECT_FALSE(get(refused, trusted).has_value());
  }
  EXPECT_FALSE(get("update-viewer.json", {}).has_value()) << "unknown CA";
  std::string log = testing::internal::GetCapturedStdout();
  // 15 bytes is the length of {"version":"1"}.
  EXPECT_NE(log.find("[testnet] update: GET /download/update-viewer.json 200 (15 bytes)"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("[testnet] update: GET /download/link 404"), std::string::npos) << log;
  EXPECT_NE(log.find("[testnet] update: GET /download/sub%2Finner 404"), std::string::npos) << log;
}

}  // namespace
}  // namespace quonvel::testnet
