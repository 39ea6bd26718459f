/*
 * Tests the update check end to end against a local HTTPS server, with keys and certificates made
 * at run time. Each test gets a fresh folder holding support.exe (the old build, mode 0750) and a
 * server whose executable path serves kCheckNewBuild. envelope() signs a manifest built from a
 * Listing, and apply() feeds it to apply_update, so each case varies only the listing and the
 * running stamp. Each test then checks the outcome or error text, how often the executable was
 * downloaded, the running file's bytes and the exact folder contents, which shows what was left
 * behind. The last two tests cover the stamp parser and the built settings.
 */
#include "updater/update_check.h"

#include <cstdlib>

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "updater/build_settings.h"
#include "updater/testing/test_http_server.h"
#include "updater/testing/test_tools.h"

namespace quonvel::updater {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::read_bytes;
using testing::Reply;
using testing::TempDir;
using testing::TestHttpServer;
using testing::TestPki;
using testing::TestSigner;
using testing::to_hex;
using testing::write_bytes;

// 18 bytes including the trailing line feed, the same shape the built signing context has.
constexpr std::string_view kCheckContext = "quonvel-test-ctx2\n";
const std::string kOldBuild = "old build\n";
// A build that runs: it answers the build-stamp question with the list's issued time.
const std::string kCheckNewBuild = "#!/bin/sh\necho 1800000000\n";
// Equal to the stamp the new build prints, so the stamp range ending at kIssued that apply_update
// passes on accepts it.
constexpr std::uint64_t kIssued = 1'800'000'000;

// The defaults describe exactly the build the server serves, so an unchanged Listing installs;
// each case overrides one field with designated initializers.
struct Listing {
  std::string name = std::string(listed_exe_name);
  std::uint64_t size = kCheckNewBuild.size();
  std::string sha256 = sha256_hex(kCheckNewBuild);
  std::uint64_t issued = kIssued;
};

class UpdateCheckTest : public ::testing::Test {
 protected:
  // Keys and certificates are made once for the whole suite and kept behind raw pointers until
  // TearDownTestSuite.
  static void SetUpTestSuite() {
    keys_ = new TempDir();
    auto signer = TestSigner::create(keys_->path());
    ASSERT_TRUE(signer) << signer.error();
    signer_ = new TestSigner(*signer);
    auto pki = testing::make_test_pki(keys_->path());
    ASSERT_TRUE(pki) << pki.error();
    pki_ = new TestPki(*pki);
  }
  static void TearDownTestSuite() {
    delete pki_;
    delete signer_;
    delete keys_;
  }

  void SetUp() override {
    // The server presents the CA-signed certificate and settings_.http.ca_file names that CA, so
    // the downloads get through TLS verification.
    server_ = std::make_unique<TestHttpServer>(pki_->server_cert, pki_->server_key);
    settings_.public_key = signer_->public_key();
    settings_.signing_context = std::string(kCheckContext);
    settings_.default_base = server_->base_url();
    settings_.http.ca_file = pki_->ca_file;
    // The running file's name differs from listed_exe_name, so the tests show that the listed name
    // chooses the download and the running path receives it.
    exe_ = dir_.path() / "support.exe";
    write_bytes(exe_, kOldBuild);
    ::chmod(exe_.c_str(), 0750);
    server_->set_reply("/" + std::string(listed_exe_name), Reply{200, kCheckNewBuild});
  }

  std::string envelope(const Listing& l) {
    nlohmann::json manifest = {
        {"format", 1},
        {"issued", l.issued},
        {"version", "2.0.0"},
        {"files", {{{"name", l.name}, {"size", l.size}, {"sha256", l.sha256}}}}};
    // The manifest is dumped once, and that exact text is both embedded as a string and signed
    // after kCheckContext, so the signature covers the bytes the checker reads.
    std::string text = manifest.dump();
    return nlohmann::json{{"manifest", text},
                          {"signature", to_hex(signer_->sign(std::string(kCheckContext) + text))}}
        .dump();
  }
  std::expected<UpdateOutcome, std::string> apply(const Listing& l, std::uint64_t stamp) {
    // Uses the server's base directly, bypassing QUONVEL_UPDATE_BASE, with a 10 s download
    // timeout.
    return apply_update(settings_, exe_, envelope(l), stamp, server_->base_url(), 10s);
  }
  std::size_t file_hits() const { return server_->hits("/" + std::string(listed_exe_name)); }
  fs::path sibling(std::string_view suffix) const {
    return exe_.parent_path() / (exe_.filename().string() + std::string(suffix));
  }
  std::vector<std::string> folder_names() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_.path())) names.push_back(e.path().filename());
    // Sorted, so comparisons do not depend on directory order.
    std::sort(names.begin(), names.end());
    return names;
  }

  static TempDir* keys_;
  static TestSigner* signer_;
  static TestPki* pki_;
  TempDir dir_;
  fs::path exe_;
  UpdateSettings settings_;
  std::unique_ptr<TestHttpServer> server_;
};
TempDir* UpdateCheckTest::keys_ = nullptr;
TestSigner* UpdateCheckTest::signer_ = nullptr;
TestPki* UpdateCheckTest::pki_ = nullptr;

TEST_F(UpdateCheckTest, DecidesWithoutDownloadingWhenNothingIsNewer) {
  struct Case {
    const char* what;
    Listing listing;
    std::uint64_t stamp;
    UpdateOutcome expected;
  };
  // The first case shows that a matching hash wins over the stamps: kIssued - 1 would otherwise
  // count as newer.
  const Case cases[] = {
      {"same file, older stamp",
       {.sha256 = sha256_hex(kOldBuild)},
       kIssued - 1,
       UpdateOutcome::up_to_date()},
      {"other file, stamp equal to issued", {}, kIssued, UpdateOutcome::not_newer()},
      {"other file, stamp after issued", {}, kIssued + 1, UpdateOutcome::not_newer()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto outcome = apply(c.listing, c.stamp);
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_EQ(*outcome, c.expected);
    // None of these outcomes downloads or writes anything.
    EXPECT_EQ(file_hits(), 0u);
    EXPECT_EQ(read_bytes(exe_), kOldBuild);
    EXPECT_EQ(folder_names(), std::vector<std::string>{"support.exe"});
  }
}

TEST_F(UpdateCheckTest, NewerBuildReplacesTheRunningFileUnderAnyName) {
  struct stat before;
  ASSERT_EQ(::stat(exe_.c_str(), &before), 0);

  // The folder's own record of names shows whether the running path was ever left empty: it
  // may only be overwritten by a rename onto it, never moved away or deleted.
  int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  // The watch is non-blocking, so the read loop below ends once the queued events are drained.
  ASSERT_GE(
      ::inotify_add_watch(watch, dir_.path().c_str(), IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE), 0);
  auto outcome = apply(Listing{}, kIssued - 1);
  std::vector<std::string> events;
  alignas(inotify_event) char buffer[4096];
  for (ssize_t n; (n = ::read(watch, buffer, sizeof buffer)) > 0;) {
    for (char* p = buffer; p < buffer + n;) {
      auto* e = reinterpret_cast<inotify_event*>(p);
      std::string what = (e->mask & IN_MOVED_FROM) ? "moved away "
                         : (e->mask & IN_MOVED_TO) ? "moved onto "
                                                   : "deleted ";
      events.push_back(what + e->name);
      // Each event is a fixed header followed by e->len bytes of name.
      p += sizeof(inotify_event) + e->len;
    }
  }
  ::close(watch);
  // Only the rename of support.exe.new onto support.exe shows up; the backup comes from a hard
  // link, which raises none of the watched events.
  EXPECT_EQ(events,
            (std::vector<std::string>{"moved away support.exe.new", "moved onto support.exe"}));

  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(*outcome, UpdateOutcome::updated("2.0.0"));
  EXPECT_EQ(file_hits(), 1u);
  EXPECT_EQ(read_bytes(exe_), kCheckNewBuild);
  EXPECT_EQ(folder_names(), (std::vector<std::string>{"support.exe", "support.exe.old"}));

  struct stat after, backup;
  ASSERT_EQ(::stat(exe_.c_str(), &after), 0);
  // The replacement keeps the running file's permission bits.
  EXPECT_EQ(after.st_mode & 07777, 0750u);
  // The backup is the very file that was running, not a copy of it.
  ASSERT_EQ(::stat(sibling(".old").c_str(), &backup), 0);
  EXPECT_EQ(backup.st_ino, before.st_ino);
  EXPECT_EQ(read_bytes(sibling(".old")), kOldBuild);

  // The next check in the same process finds the new build in place.
  auto again = apply(Listing{}, kIssued - 1);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(*again, UpdateOutcome::up_to_date());
}

TEST_F(UpdateCheckTest, LeftoversAndBusyBackupNames) {
  // A stale new file is replaced; an .old that cannot be deleted (here a folder with content)
  // is skipped for .old1, and a deletable .old1 makes way.
  write_bytes(sibling(".new"), "half written");
  fs::create_directory(sibling(".old"));
  write_bytes(sibling(".old") / "inside", "x");
  write_bytes(sibling(".old1"), "an older backup");

  // Stamp 0 makes any issued time newer.
  auto outcome = apply(Listing{}, 0);
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(read_bytes(exe_), kCheckNewBuild);
  EXPECT_EQ(read_bytes(sibling(".old1")), kOldBuild);
  EXPECT_FALSE(fs::exists(sibling(".new")));
  // The .old folder that could not be deleted is left as it was.
  EXPECT_TRUE(fs::exists(sibling(".old") / "inside"));
}

TEST_F(UpdateCheckTest, FailuresLeaveTheRunningFileAlone) {
  auto url = server_->base_url() + std::string(listed_exe_name);
  struct Case {
    const char* what;
    Listing listing;
    std::string expected;
    std::size_t downloads;
  };
  const Case cases[] = {
      {"listed only under the running file's own name",
       {.name = "support.exe"},
       "목록에 quonvel.viewer.exe 없음",
       0},
      {"one byte over the size limit",
       {.size = kExecutableLimit + 1},
       "quonvel.viewer.exe: 너무 큼(134217729바이트)",
       0},
      {"exactly the size limit is downloaded",
       {.size = kExecutableLimit},
       fmt::format("quonvel.viewer.exe: 받은 내용이 목록과 다름({}바이트, 목록 134217728바이트)",
                   kCheckNewBuild.size()),
       1},
      {"same size, other content",
       {.sha256 = sha256_hex("something else")},
       fmt::format("quonvel.viewer.exe: 받은 내용이 목록과 다름({0}바이트, 목록 {0}바이트)",
                   kCheckNewBuild.size()),
       1},
      {"uppercase listed hash never matches",
       {.sha256 =
            [] {
              std::string s = sha256_hex(kCheckNewBuild);
              for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
              return s;
            }()},
       fmt::format("quonvel.viewer.exe: 받은 내용이 목록과 다름({0}바이트, 목록 {0}바이트)",
                   kCheckNewBuild.size()),
       1},
  };
  // A running total, since the server's hit counter carries over from one case to the next.
  std::size_t downloads = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto outcome = apply(c.listing, 0);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error(), c.expected);
    downloads += c.downloads;
    EXPECT_EQ(file_hits(), downloads);
    EXPECT_EQ(read_bytes(exe_), kOldBuild);
    EXPECT_EQ(folder_names(), std::vector<std::string>{"support.exe"});
  }

  // A 404 fails the download, and the error begins with the full URL.
  server_->set_reply("/" + std::string(listed_exe_name), Reply{404});
  auto not_found = apply(Listing{}, 0);
  ASSERT_FALSE(not_found);
  EXPECT_TRUE(not_found.error().starts_with(url + ": ")) << not_found.error();

  // With the running file gone, hashing fails before any download.
  fs::remove(exe_);
  auto unreadable = apply(Listing{}, 0);
  ASSERT_FALSE(unreadable);
  EXPECT_TRUE(unreadable.error().starts_with(exe_.string() + " 읽기 실패: ")) << unreadable.error();
}

TEST_F(UpdateCheckTest, ReplacementFailuresNameTheirStep) {
  // The new file's name is taken by something that cannot be removed.
  fs::create_directory(sibling(".new"));
  write_bytes(sibling(".new") / "inside", "x");
  // replace_executable is called directly, without any envelope or download.
  auto blocked = replace_executable(exe_, kCheckNewBuild);
  ASSERT_FALSE(blocked);
  EXPECT_TRUE(blocked.error().starts_with(sibling(".new").string() + " 저장 실패: "))
      << blocked.error();
  EXPECT_EQ(read_bytes(exe_), kOldBuild);
  fs::remove_all(sibling(".new"));

  // Nothing to keep as the backup: the new file is taken away again.
  auto gone = dir_.path() / "gone.exe";
  auto moved = replace_executable(gone, kCheckNewBuild);
  ASSERT_FALSE(moved);
  // The error begins with the file name alone, not its folder.
  EXPECT_TRUE(moved.error().starts_with("gone.exe 옮기기 실패: ")) << moved.error();
  EXPECT_EQ(folder_names(), std::vector<std::string>{"support.exe"});

  // A bare relative name has no parent folder; a path ending in a separator has no file name.
  EXPECT_EQ(replace_executable("support.exe", kCheckNewBuild).error(),
            "실행 파일 폴더를 알 수 없음");
  EXPECT_EQ(replace_executable(dir_.path() / "", kCheckNewBuild).error(),
            "실행 파일 이름을 알 수 없음");
}

// The downloaded file is started (to see that it runs) only once its size and hash are the
// listed ones: a file that differs is never run, not even to ask for its stamp.
TEST_F(UpdateCheckTest, ADownloadIsRunOnlyAfterItMatchesTheList) {
  const fs::path ran = dir_.path() / "ran";
  // Each run appends a line to ran, so its content counts the runs.
  const std::string build = fmt::format("#!/bin/sh\necho x >> {}\necho 1800000000\n", ran.string());
  server_->set_reply("/" + std::string(listed_exe_name), Reply{200, build});
  // Right size but wrong hash: refused before it is run, so ran never appears.
  auto refused = apply({.size = build.size(), .sha256 = sha256_hex(build + "!")}, 0);
  ASSERT_FALSE(refused);
  EXPECT_FALSE(fs::exists(ran));
  EXPECT_EQ(folder_names(), std::vector<std::string>{"support.exe"});

  auto installed = apply({.size = build.size(), .sha256 = sha256_hex(build)}, 0);
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(read_bytes(ran), "x\n") << "run exactly once, to ask for its stamp";
}

// File systems without hard links refuse the backup link with one of these errors: the running
// file is then renamed to the backup name. Any other link error still stops the update.
TEST_F(UpdateCheckTest, BackupIsRenamedWhereHardLinksAreRefused) {
  // Static so that the lambda, which captures nothing and must convert to a plain function
  // pointer, can still read it.
  static int link_error = 0;
  LinkFunction refuse = [](const char*, const char*) {
    errno = link_error;
    return -1;
  };
  // These three error codes fall back to renaming the running file to .old.
  for (int err : {EPERM, ENOTSUP, EXDEV}) {
    SCOPED_TRACE(err);
    link_error = err;
    write_bytes(exe_, kOldBuild);
    fs::remove(sibling(".old"));
    auto replaced = replace_executable(exe_, kCheckNewBuild, refuse);
    ASSERT_TRUE(replaced.has_value()) << replaced.error();
    EXPECT_EQ(read_bytes(exe_), kCheckNewBuild);
    EXPECT_EQ(read_bytes(sibling(".old")), kOldBuild);
    EXPECT_EQ(folder_names(), (std::vector<std::string>{"support.exe", "support.exe.old"}));
  }
  // Any other error, here EACCES, fails the step and leaves the folder as it was.
  link_error = EACCES;
  write_bytes(exe_, kOldBuild);
  fs::remove(sibling(".old"));
  auto refused = replace_executable(exe_, kCheckNewBuild, refuse);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("support.exe 옮기기 실패: ")) << refused.error();
  EXPECT_EQ(read_bytes(exe_), kOldBuild);
  EXPECT_EQ(folder_names(), std::vector<std::string>{"support.exe"});
}

TEST_F(UpdateCheckTest, CheckUsesTheRecordedPathAndTheBaseFromTheEnvironment) {
  ::unsetenv("QUONVEL_UPDATE_BASE");
  // With the variable unset and the path cleared, the check fails at once.
  set_current_exe_path({});
  EXPECT_EQ(check_for_update(settings_, 5s, 5s).error(), "실행 파일 경로 없음");

  // The environment's base is a plain prefix: without a trailing "/" the names are glued on.
  set_current_exe_path(exe_);
  // An unreachable default, so a success shows that the environment's base was used.
  settings_.default_base = "https://127.0.0.1:1/unused/";
  std::string base = server_->base_url() + "dl";
  ::setenv("QUONVEL_UPDATE_BASE", base.c_str(), 1);
  // Issued far after this build, so the listed file counts as newer.
  server_->set_reply("/dlupdate-viewer.json", Reply{200, envelope({.issued = 9'999'999'999})});
  server_->set_reply("/dlquonvel.viewer.exe", Reply{200, kCheckNewBuild});
  auto outcome = check_for_update(settings_, 5s, 5s);
  ::unsetenv("QUONVEL_UPDATE_BASE");
  set_current_exe_path({});
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(*outcome, UpdateOutcome::updated("2.0.0"));
  EXPECT_EQ(read_bytes(exe_), kCheckNewBuild);
}

TEST(BuildStamp, TenDigitsOrZero) {
  EXPECT_EQ(build_stamp_value("1796175475"), 1796175475u);
  EXPECT_EQ(build_stamp_value("0000000001"), 1u);
  // In turn: a letter, nine digits, eleven digits, empty, and a leading space.
  for (std::string_view bad : {"17961754a5", "179617547", "17961754751", "", " 796175475"}) {
    EXPECT_EQ(build_stamp_value(bad), 0u) << bad;
  }
  EXPECT_EQ(build_stamp().size(), 10u);
  // The real build stamp is ten digits and parses to a value above 1700000000.
  EXPECT_GT(build_stamp_value(build_stamp()), 1'700'000'000u);
}

TEST(BuildSettings, NoKeyMeansNoSelfUpdate) {
  EXPECT_EQ(built_signing_context().size(), 18u);
  EXPECT_EQ(built_signing_context().back(), '\n');
  EXPECT_TRUE(built_default_update_base().starts_with("https://"));
  EXPECT_TRUE(built_default_update_base().ends_with("/download/"));
  // Settings exist exactly when the build carries a key text.
  EXPECT_EQ(build_update_settings().has_value(), !built_update_public_key_hex().empty());
}

}  // namespace
}  // namespace quonvel::updater
