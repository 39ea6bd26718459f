/*
 * Checks the updater's start-up side: which files beside the executable count as leftovers, how
 * the relaunch arguments are filtered, and how the start-up and periodic checks behave against a
 * local HTTPS server. The StartupSteps fixture signs manifests with a throwaway key and points the
 * settings at that server. Only refusals run against the test program's own file. The one real
 * install targets a temporary file inside a child process, because the periodic thread never
 * returns.
 */
#include "updater/self_update.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "updater/testing/test_http_server.h"
#include "updater/testing/test_tools.h"
#include "updater/update_log.h"

namespace quonvel::updater {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::read_bytes;
using testing::Reply;
using testing::TempDir;
using testing::TestHttpServer;
using testing::to_hex;
using testing::write_bytes;

// Put in front of the manifest text before signing, the same join verify_manifest_signature makes
// when checking.
constexpr std::string_view kContext = "quonvel-test-ctx2\n";
// A build that runs: it answers the build-stamp question with the list's issued time.
const std::string kNewBuild = "#!/bin/sh\necho 9999999999\n";

// Sorted so the comparison below does not depend on the order in which the directory is listed.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(SelfUpdate, LeftoversBesideTheExecutable) {
  TempDir dir;
  // Leftovers here are .new, .old, .old3, .old12345 and update.json.tmp. The names .old.bak,
  // .older and .old-1 have something other than digits after ".old", and other.exe.new belongs to
  // another executable, so all of those stay.
  for (const char* name : {"app.exe", "app.exe.new", "app.exe.old", "app.exe.old3",
                           "app.exe.old12345", "update.json.tmp", "app.exe.old.bak",
                           "app.exe.older", "app.exe.old-1", "other.exe.new", "target"}) {
    write_bytes(dir.path() / name, "x");
  }
  // The .new entry becomes a symlink to "target": deleting it must remove the link and leave
  // target's "x" untouched.
  fs::remove(dir.path() / "app.exe.new");
  fs::create_symlink(dir.path() / "target", dir.path() / "app.exe.new");
  delete_update_leftovers(dir.path() / "app.exe");
  EXPECT_EQ(names_in(dir.path()),
            (std::vector<std::string>{"app.exe", "app.exe.old-1", "app.exe.old.bak",
                                      "app.exe.older", "other.exe.new", "target"}));
  EXPECT_EQ(read_bytes(dir.path() / "target"), "x") << "a link is removed, not followed";
  // An empty path has an empty parent, so the function returns before listing any folder.
  delete_update_leftovers("");  // no folder: nothing happens
}

// Only exact "--updated" entries go: "--updated=1" and "-updated" pass through unchanged.
TEST(SelfUpdate, RelaunchArguments) {
  EXPECT_EQ(skip_updated_flag({"a", "--updated", "b", "--updated"}),
            (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(skip_updated_flag({"--updated=1", "-updated"}),
            (std::vector<std::string>{"--updated=1", "-updated"}));
}

class StartupSteps : public ::testing::Test {
 protected:
  // Keys and certificates are made in keys_, and the server presents the test certificate, which
  // is trusted only through ca_file. The settings point every request at this server.
  void SetUp() override {
    ::setenv("XDG_RUNTIME_DIR", runtime_.path().c_str(), 1);
    ::unsetenv("QUONVEL_NO_UPDATE");
    ::unsetenv("QUONVEL_UPDATE_BASE");
    auto signer = testing::TestSigner::create(keys_.path());
    ASSERT_TRUE(signer) << signer.error();
    signer_.emplace(*signer);
    auto pki = testing::make_test_pki(keys_.path());
    ASSERT_TRUE(pki) << pki.error();
    server_ = std::make_unique<TestHttpServer>(pki->server_cert, pki->server_key);
    settings_.public_key = signer_->public_key();
    settings_.signing_context = std::string(kContext);
    settings_.default_base = server_->base_url();
    settings_.http.ca_file = pki->ca_file;
    // Serves kNewBuild under the listed executable name, so any download the check makes gets the
    // runnable script.
    server_->set_reply("/" + std::string(listed_exe_name), Reply{200, kNewBuild});
  }
  void TearDown() override {
    ::unsetenv("XDG_RUNTIME_DIR");
    ::unsetenv("QUONVEL_NO_UPDATE");
  }
  // The issued time 9999999999 matches what kNewBuild prints, so the started build answers with
  // the expected stamp.
  std::string envelope(bool good_signature) {
    nlohmann::json manifest = {{"format", 1},
                               {"issued", 9'999'999'999},
                               {"version", "2.0.0"},
                               {"files",
                                {{{"name", std::string(listed_exe_name)},
                                  {"size", kNewBuild.size()},
                                  {"sha256", sha256_hex(kNewBuild)}}}}};
    std::string text = manifest.dump();
    std::string signature = signer_->sign(std::string(kContext) + text);
    // Flipping the lowest bit of the first signature byte keeps the length valid but makes
    // verification fail.
    if (!good_signature) signature[0] = static_cast<char>(signature[0] ^ 1);
    return nlohmann::json{{"manifest", text}, {"signature", to_hex(signature)}}.dump();
  }
  std::vector<std::string> log_lines() {
    std::ifstream in(update_log_path());
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  // Counts requests for the envelope only, so a run that skipped the check leaves it unchanged.
  std::size_t envelope_hits() const { return server_->hits("/update-viewer.json"); }

  TempDir runtime_;
  TempDir keys_;
  std::optional<testing::TestSigner> signer_;
  std::unique_ptr<TestHttpServer> server_;
  UpdateSettings settings_;
};

// The start-up check runs against this test program's own file; nothing it does here may
// replace it, so only refusals are tried in-process.
TEST_F(StartupSteps, SwitchesAndABadSignature) {
  server_->set_reply("/update-viewer.json", Reply{200, envelope(false)});
  ::setenv("QUONVEL_NO_UPDATE", "", 1);
  // An empty value still switches updates off: the check is skipped and no thread starts.
  run_startup_update_steps({"a"}, settings_, 1h);
  EXPECT_EQ(envelope_hits(), 0u);
  ::unsetenv("QUONVEL_NO_UPDATE");
  // "--updated" skips only the start-up check. The periodic thread does start, but with a one-hour
  // period it sleeps through the whole test.
  run_startup_update_steps({"a", "--updated"}, settings_, 1h);
  EXPECT_EQ(envelope_hits(), 0u);
  run_startup_update_steps({"a"}, std::nullopt, 1h);  // a build without key
  EXPECT_EQ(envelope_hits(), 0u);
  EXPECT_TRUE(log_lines().empty());

  // The envelope is fetched once, and the bad signature is logged as a skipped check with a
  // bracketed prefix; nothing is replaced.
  run_startup_update_steps({"a"}, settings_, 1h);
  EXPECT_EQ(envelope_hits(), 1u);
  auto lines = log_lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("["));
  EXPECT_TRUE(lines[0].ends_with("] 시작 전 확인 건너뜀: 서명이 맞지 않음")) << lines[0];
}

// The periodic check on a short period installs the newer build once and logs it once; the
// next checks find the file already current.
TEST_F(StartupSteps, PeriodicCheckLogsAnInstalledBuildOnce) {
  // A correctly signed envelope, so the periodic check goes on to install.
  server_->set_reply("/update-viewer.json", Reply{200, envelope(true)});
  TempDir dir;
  fs::path exe = dir.path() / "quonvel-viewer";
  write_bytes(exe, "old build\n");
  ::chmod(exe.c_str(), 0750);
  // Points the update at this temporary file instead of the test program itself.
  set_current_exe_path(exe);
  // The thread never ends, so it runs in a child process of its own.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The "threadsafe" style starts a fresh child, so the detached thread and the replaced file stay
  // out of the parent test.
  EXPECT_EXIT(
      {
        std::thread([s = settings_] { periodic_update_check(s, 200ms); }).detach();
        auto end = std::chrono::steady_clock::now() + 20s;
        while (envelope_hits() < 3 && std::chrono::steady_clock::now() < end) {
          // Waits for three checks at 200 ms each, or 20 s at most. The first installs; the next
          // two must find the file current and add no log line.
          std::this_thread::sleep_for(50ms);
        }
        auto lines = log_lines();
        bool ok = envelope_hits() >= 3 && lines.size() == 1 &&
                  lines[0].ends_with("] 실행 중 업데이트 → 2.0.0(다음 실행부터 적용)") &&
                  read_bytes(exe) == kNewBuild;
        if (!ok) {
          // Printed only on failure. The empty matcher accepts any stderr, so this text is just
          // for reading the failure.
          std::fprintf(stderr, "hits %zu lines %zu\n", envelope_hits(), lines.size());
          for (const auto& l : lines) std::fprintf(stderr, "%s\n", l.c_str());
        }
        std::fflush(nullptr);
        std::_Exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace quonvel::updater
