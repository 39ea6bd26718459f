#include "updater/self_update.h"

#include <spawn.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "base/thread.h"
#include "updater/update_log.h"

extern char** environ;

namespace quonvel::updater {

namespace fs = std::filesystem;

namespace {

bool is_leftover(const std::string& entry, const std::string& exe_name) {
  if (entry == "update.json.tmp" || entry == exe_name + ".new") return true;
  const std::string old = exe_name + ".old";
  if (!entry.starts_with(old)) return false;
  for (std::size_t i = old.size(); i < entry.size(); ++i) {
    if (entry[i] < '0' || entry[i] > '9') return false;
  }
  return true;
}

// Starts `exe` with `args`; inherits environment, folder and standard handles. Yields the
// system's error text when it cannot be started.
std::optional<std::string> relaunch(const fs::path& exe, const std::vector<std::string>& args) {
  std::vector<std::string> argv_text;
  argv_text.push_back(exe.string());
  for (const auto& a : skip_updated_flag(args)) argv_text.push_back(a);
  argv_text.emplace_back(kUpdatedFlag);
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::fflush(nullptr);
  // Nothing else of ours: the new instance outlives this one, and an open socket or pipe of
  // ours would stay open (and its peer waiting) for as long as it runs.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  pid_t pid = 0;
  int rc = ::posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return std::system_category().message(rc);
  return std::nullopt;
}

std::string outcome_version(const UpdateOutcome& o) { return o.version; }

}  // namespace

bool updates_disabled() { return std::getenv("QUONVEL_NO_UPDATE") != nullptr; }

void delete_update_leftovers(const fs::path& exe_path) {
  const fs::path folder = exe_path.parent_path();
  const std::string name = exe_path.filename().string();
  if (folder.empty() || name.empty()) return;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::string entry = it->path().filename().string();
    if (!is_leftover(entry, name)) continue;
    ::unlink(it->path().c_str());  // the entry itself, never what a link points to
  }
}

std::vector<std::string> skip_updated_flag(const std::vector<std::string>& args) {
  std::vector<std::string> out;
  for (const auto& a : args) {
    if (a != kUpdatedFlag) out.push_back(a);
  }
  return out;
}

std::optional<fs::path> read_own_exe_path() {
  std::error_code ec;
  fs::path p = fs::read_symlink("/proc/self/exe", ec);
  if (ec || p.empty() || p.string().ends_with(" (deleted)")) return std::nullopt;
  return p;
}

[[noreturn]] void periodic_update_check(UpdateSettings settings, std::chrono::milliseconds period) {
  while (true) {
    std::this_thread::sleep_for(period);
    auto outcome = check_for_update(settings, std::nullopt, std::nullopt);
    if (!outcome) {
      append_update_log(fmt::format("주기 확인 실패: {}", outcome.error()));
    } else if (outcome->kind == UpdateOutcome::Kind::Updated) {
      append_update_log(
          fmt::format("실행 중 업데이트 → {}(다음 실행부터 적용)", outcome_version(*outcome)));
    }
  }
}

void run_startup_update_steps(const std::vector<std::string>& args,
                              const std::optional<UpdateSettings>& settings,
                              std::chrono::milliseconds period) {
  auto exe = read_own_exe_path();
  if (exe) {
    set_current_exe_path(*exe);
    delete_update_leftovers(*exe);
    bool skip = updates_disabled() || !settings ||
                std::ranges::find(args, std::string(kUpdatedFlag)) != args.end();
    if (!skip) {
      using namespace std::chrono_literals;
      auto outcome = check_for_update(*settings, 2000ms, 60000ms);
      if (!outcome) {
        append_update_log(fmt::format("시작 전 확인 건너뜀: {}", outcome.error()));
      } else if (outcome->kind == UpdateOutcome::Kind::Updated) {
        append_update_log(
            fmt::format("시작 전 업데이트 → {}, 새 버전으로 다시 실행", outcome->version));
        auto failure = relaunch(*exe, args);
        if (!failure) {
          std::fflush(nullptr);
          ::_exit(0);
        }
        append_update_log(fmt::format("다시 실행 실패: {}", *failure));
        // The new build proved it runs before it was swapped in, yet it cannot be started now:
        // the build that is running goes back in its place, so the next start is this one.
        if (auto restored = restore_backup(*exe, outcome->backup); restored) {
          append_update_log("이전 빌드로 되돌림");
        } else {
          append_update_log(restored.error());
        }
      }
    }
  }
  if (updates_disabled() || !settings) return;
  try {
    base::spawn_detached("self-update",
                         [s = *settings, period] { periodic_update_check(s, period); });
  } catch (...) {
    // No thread: the program runs on without periodic checks.
  }
}

}  // namespace quonvel::updater
