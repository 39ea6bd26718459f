// The start-up self-update end to end. The probe (update_probe.cpp) is copied to a temporary
// folder as quonvel-viewer and started with "a b"; a local HTTPS server offers a signed newer
// build. The old process installs it, starts it with "a b --updated" and exits with 0; the new
// one deletes the backup, skips its own check and records its arguments.

#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "updater/testing/test_http_server.h"
#include "updater/testing/test_tools.h"
#include "updater/update_check.h"
#include "updater/update_log.h"

extern char** environ;

namespace quonvel::updater {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::read_bytes;
using testing::Reply;
using testing::TempDir;
using testing::write_bytes;

constexpr std::string_view kContext = "quonvel-probe-ctx";

class SelfUpdateE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    auto signer = testing::TestSigner::create(keys_.path());
    ASSERT_TRUE(signer) << signer.error();
    signer_.emplace(*signer);
    auto pki = testing::make_test_pki(keys_.path());
    ASSERT_TRUE(pki) << pki.error();
    ca_ = pki->ca_file;
    server_ = std::make_unique<testing::TestHttpServer>(pki->server_cert, pki->server_key);
    exe_ = dir_.path() / "quonvel-viewer";
    fs::copy_file(QUONVEL_UPDATE_PROBE, exe_);
    ::chmod(exe_.c_str(), 0755);
  }

  void offer(const std::string& build) {
    nlohmann::json manifest = {{"format", 1},
                               {"issued", 9'999'999'999},
                               {"version", "9.9.9"},
                               {"files",
                                {{{"name", std::string(listed_exe_name)},
                                  {"size", build.size()},
                                  {"sha256", sha256_hex(build)}}}}};
    std::string text = manifest.dump();
    std::string signature = signer_->sign(std::string(kContext) + "\n" + text);
    server_->set_reply(
        "/update-viewer.json",
        Reply{
            200,
            nlohmann::json{{"manifest", text}, {"signature", testing::to_hex(signature)}}.dump()});
    server_->set_reply("/" + std::string(listed_exe_name), Reply{200, build});
  }

  // Starts the copied probe with "a b" and returns its exit code.
  int run_probe() {
    std::vector<std::string> env_text;
    for (char** e = environ; *e; ++e) {
      std::string v = *e;
      if (!v.starts_with("XDG_RUNTIME_DIR=") && !v.starts_with("QUONVEL_NO_UPDATE=")) {
        env_text.push_back(v);
      }
    }
    env_text.push_back("XDG_RUNTIME_DIR=" + runtime_.path().string());
    env_text.push_back(
        "UPDATE_PROBE_KEY=" +
        testing::to_hex(std::string(signer_->public_key().begin(), signer_->public_key().end())));
    env_text.push_back("UPDATE_PROBE_CONTEXT=" + std::string(kContext));
    env_text.push_back("UPDATE_PROBE_BASE=" + server_->base_url());
    env_text.push_back("UPDATE_PROBE_CA=" + ca_.string());
    env_text.push_back("UPDATE_PROBE_MARK=" + (marks_.path() / "mark").string());
    std::vector<char*> envp;
    for (auto& v : env_text) envp.push_back(v.data());
    envp.push_back(nullptr);
    std::string a0 = exe_.string(), a1 = "a", a2 = "b";
    char* argv[] = {a0.data(), a1.data(), a2.data(), nullptr};
    pid_t pid = 0;
    if (::posix_spawn(&pid, exe_.c_str(), nullptr, nullptr, argv, envp.data()) != 0) return -1;
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // The arguments each probe process recorded.
  std::vector<std::string> marks(std::size_t wanted) {
    auto end = std::chrono::steady_clock::now() + 30s;
    std::vector<std::string> out;
    while (std::chrono::steady_clock::now() < end) {
      out.clear();
      for (const auto& e : fs::directory_iterator(marks_.path())) {
        std::string text = read_bytes(e.path());
        if (text.ends_with("\n")) out.push_back(text.substr(0, text.size() - 1));
      }
      if (out.size() >= wanted) break;
      std::this_thread::sleep_for(50ms);
    }
    return out;
  }

  std::vector<std::string> log_lines() {
    std::ifstream in(runtime_.path() / "quonvel" / std::string(kUpdateLogName));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  TempDir keys_, dir_, runtime_, marks_;
  std::optional<testing::TestSigner> signer_;
  std::unique_ptr<testing::TestHttpServer> server_;
  fs::path ca_, exe_;
};

TEST_F(SelfUpdateE2e, NewBuildRelaunchedWithUpdated) {
  std::string build = read_bytes(exe_) + std::string("\nappended build bytes\n");
  offer(build);
  EXPECT_EQ(run_probe(), 0);
  EXPECT_EQ(marks(1), (std::vector<std::string>{"a b --updated"}));
  EXPECT_EQ(read_bytes(exe_), build);
  EXPECT_EQ(server_->hits("/update-viewer.json"), 1u);
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir_.path())) names.push_back(e.path().filename());
  EXPECT_EQ(names, (std::vector<std::string>{"quonvel-viewer"}));
  auto lines = log_lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].ends_with("] 시작 전 업데이트 → 9.9.9, 새 버전으로 다시 실행")) << lines[0];
}

TEST_F(SelfUpdateE2e, ABuildThatCannotStartLeavesTheOldImageRunning) {
  offer("not a program\n");
  EXPECT_EQ(run_probe(), 0);
  EXPECT_EQ(marks(1), (std::vector<std::string>{"a b"}));
  auto lines = log_lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[1].ends_with("] 다시 실행 실패: Exec format error")) << lines[1];
}

}  // namespace
}  // namespace quonvel::updater
