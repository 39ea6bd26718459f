/*
 * Sets up an end-to-end fixture for the start-up self-update. SetUp creates a test signer, starts
 * the testnet service with its update folder set to a "served" folder, reads the CA file and
 * download base from the service's log, and copies the probe into a temporary folder as
 * quonvel-viewer. offer writes a signed manifest envelope and the build it lists into the served
 * folder. run_probe starts the copy with a controlled environment and waits for it to exit. marks,
 * requests and log_lines then read back what the probe recorded, what the server logged and the
 * update log. A test calls offer before run_probe when it wants an update to be found.
 */
#pragma once
// The fixture of the start-up self-update tests: quonvel-testnet's update server, a signer whose
// key the probe (update_probe.cpp) trusts, and the probe copied to a temporary folder as
// quonvel-viewer, started there as the program would be.

#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "testnet_process.h"
#include "updater/testing/test_tools.h"
#include "updater/update_check.h"
#include "updater/update_log.h"

// The process's own environment, which run_probe copies and then edits for the probe.
extern char** environ;

namespace quonvel::updater {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::read_bytes;
using testing::TempDir;
using testing::write_bytes;

// Prefixed to the manifest text before signing and also given to the probe as
// UPDATE_PROBE_CONTEXT, so both sides use the same "context\nmanifest" bytes for the signature.
inline constexpr std::string_view kContext = "quonvel-probe-ctx";

class SelfUpdateE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    auto signer = testing::TestSigner::create(keys_.path());
    ASSERT_TRUE(signer) << signer.error();
    signer_.emplace(*signer);
    // "root" is the service's own folder; "served" is handed over with --update-dir and is where
    // offer puts the envelope and the build.
    fs::create_directory(service_.path() / "root");
    fs::create_directory(service_.path() / "served");
    testnet_ = std::make_unique<e2e::TestnetProcess>(
        service_.path() / "root",
        std::vector<std::string>{"--update-dir", (service_.path() / "served").string()});
    ASSERT_TRUE(testnet_->started());
    // Each pattern's captured group is the value read from the log. Both captures are checked only
    // after "ready", so a failure prints the whole log.
    auto ca = testnet_->wait_for(R"(ca file (\S+))", 20s);
    auto base = testnet_->wait_for(R"(updates (https://127\.0\.0\.1:\d+/download/))", 5s);
    ASSERT_TRUE(testnet_->wait_for("ready", 5s)) << testnet_->log();
    ASSERT_TRUE(ca && base) << testnet_->log();
    ca_ = *ca;
    base_ = *base;
    exe_ = dir_.path() / "quonvel-viewer";
    // A copy is used so the update can replace the file in dir_ and leave the built probe
    // untouched; the chmod that follows makes the copy executable.
    fs::copy_file(QUONVEL_UPDATE_PROBE, exe_);
    ::chmod(exe_.c_str(), 0755);
  }

  void offer(const std::string& build) {
    // The single files entry carries the size and SHA-256 of `build`, so the probe can check the
    // downloaded bytes against the signed manifest.
    nlohmann::json manifest = {{"format", 1},
                               {"issued", 9'999'999'999},
                               {"version", "9.9.9"},
                               {"files",
                                {{{"name", std::string(listed_exe_name)},
                                  {"size", build.size()},
                                  {"sha256", sha256_hex(build)}}}}};
    std::string text = manifest.dump();
    // The manifest goes into the envelope as a string, so the signed bytes are exactly `text` and
    // need no re-serialising on the probe's side.
    std::string signature = signer_->sign(std::string(kContext) + "\n" + text);
    write_bytes(
        service_.path() / "served" / std::string(kEnvelopeName),
        nlohmann::json{{"manifest", text}, {"signature", testing::to_hex(signature)}}.dump());
    write_bytes(service_.path() / "served" / std::string(listed_exe_name), build);
  }

  // How many requests for `name` the update server logged.
  std::size_t requests(std::string_view name) {
    std::string log = testnet_->log();
    std::string line = fmt::format("update: GET /download/{} ", name);
    std::size_t n = 0;
    // The search resumes at at + 1 so each occurrence is counted once. The trailing space in
    // `line` keeps a longer name that starts with `name` from matching.
    for (auto at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++n;
    return n;
  }

  // Starts the copied probe with "a b" (and QUONVEL_NO_UPDATE when `no_update`) and returns its
  // exit code.
  int run_probe(std::optional<std::string> no_update = std::nullopt) {
    std::vector<std::string> env_text;
    for (char** e = environ; *e; ++e) {
      std::string v = *e;
      // Inherited values of these two variables are dropped, so the ones added below are the only
      // ones. Otherwise a QUONVEL_NO_UPDATE from the caller's shell could switch the update off.
      if (!v.starts_with("XDG_RUNTIME_DIR=") && !v.starts_with("QUONVEL_NO_UPDATE=")) {
        env_text.push_back(v);
      }
    }
    env_text.push_back("XDG_RUNTIME_DIR=" + runtime_.path().string());
    env_text.push_back(
        "UPDATE_PROBE_KEY=" +
        testing::to_hex(std::string(signer_->public_key().begin(), signer_->public_key().end())));
    env_text.push_back("UPDATE_PROBE_CONTEXT=" + std::string(kContext));
    // An empty string still adds "QUONVEL_NO_UPDATE=" with no value, which is the case
    // SwitchedOffEvenWhenEmpty runs.
    if (no_update) env_text.push_back("QUONVEL_NO_UPDATE=" + *no_update);
    env_text.push_back("UPDATE_PROBE_BASE=" + base_);
    env_text.push_back("UPDATE_PROBE_CA=" + ca_.string());
    env_text.push_back("UPDATE_PROBE_MARK=" + (marks_.path() / "mark").string());
    std::vector<char*> envp;
    for (auto& v : env_text) envp.push_back(v.data());
    envp.push_back(nullptr);
    std::string a0 = exe_.string(), a1 = "a", a2 = "b";
    char* argv[] = {a0.data(), a1.data(), a2.data(), nullptr};
    pid_t pid = 0;
    // Gives -1 when the spawn fails. Below, -1 is also the result when the probe ends by a signal
    // rather than by exiting.
    if (::posix_spawn(&pid, exe_.c_str(), nullptr, nullptr, argv, envp.data()) != 0) return -1;
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // The arguments each probe process recorded.
  std::vector<std::string> marks(std::size_t wanted) {
    // Polls for up to 30 s, because a relaunched probe may still be running after the first one
    // has exited. A file counts only once it ends with a newline, so a mark still being written is
    // not read half-done. After the timeout the result may hold fewer than `wanted`.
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
    // The update log lives under runtime_ because run_probe sets XDG_RUNTIME_DIR to it. When the
    // file is missing, the result is empty.
    std::ifstream in(runtime_.path() / "quonvel" / std::string(kUpdateLogName));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  // keys_ holds the signer's key, dir_ the copied program, runtime_ the probe's runtime folder,
  // marks_ the probe's mark files, and service_ the testnet folders.
  TempDir keys_, dir_, runtime_, marks_, service_;
  // Optional because the signer exists only after SetUp's create call succeeds.
  std::optional<testing::TestSigner> signer_;
  std::unique_ptr<e2e::TestnetProcess> testnet_;
  fs::path ca_, exe_;
  std::string base_;
};

}  // namespace quonvel::updater
