/*
 * Tests for the trace helpers, judged by what they expect: clock readings become wall times nine
 * hours ahead of UTC with the raw epoch seconds attached, session keys are cut down before being
 * logged, text is quoted with escapes, and lines are appended to private files under the state
 * folder.
 */
#include "transport/trace.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "base/testing/fake_clock.h"
#include "transport/testing/temp_state_dir.h"

namespace quonvel::transport {
namespace {

using namespace std::chrono_literals;

// Checks the +9 hour offset at the epoch, at a large stamp and at the day's end. For example,
// 140399.999 s is 14:59:59.999 UTC, which becomes 23:59:59.999. A time before the epoch gives "?".
TEST(Trace, TimeStampIsKoreanTimeWithEpoch) {
  struct Case {
    std::chrono::milliseconds since_epoch;
    std::string_view expected;
  };
  const Case cases[] = {
      {0ms, "09:00:00.000(epoch 0.000)"},
      {1'700'000'000'789ms, "07:13:20.789(epoch 1700000000.789)"},
      // 14:59:59.999 UTC is one millisecond before midnight in Korea.
      {86'400'000ms + 14h + 59min + 59s + 999ms, "23:59:59.999(epoch 140399.999)"},
      {-1ms, "?"},
  };
  for (const auto& c : cases) {
    base::testing::FakeClock clock(std::chrono::system_clock::time_point(c.since_epoch));
    // Stepping back one second makes the clock read exactly `since_epoch`.
    clock.advance(-1s);  // the fake's wall time starts one second in
    EXPECT_EQ(trace_time_stamp(clock), c.expected) << c.since_epoch.count();
  }
}

// Four characters are kept, not four bytes: the Hangul case keeps four multi-byte characters
// whole. Shorter keys are kept entire, and the ellipsis is always added.
TEST(Trace, SessionKeyKeepsFourCharacters) {
  EXPECT_EQ(redact_session_key("ABCDEFGH12"), "ABCD…");
  EXPECT_EQ(redact_session_key("AB"), "AB…");
  EXPECT_EQ(redact_session_key("가나다라마바"), "가나다라…");
}

TEST(Trace, QuotedTextEscapes) {
  EXPECT_EQ(quoted_text("to 1.2.3.4:5: \"x\"\\\n\t\x01"),
            "\"to 1.2.3.4:5: \\\"x\\\"\\\\\\n\\t\\u{1}\"");
  EXPECT_EQ(some_or_none(std::nullopt), "None");
  EXPECT_EQ(some_or_none("3"), "Some(3)");
}

TEST(Trace, LinesAppendToPrivateFileInStateFolder) {
  testing::TempStateDir state;
  append_punch_log("first");
  append_punch_log("둘째");
  append_trace_text(kPathTraceFile, "a\nb\n");
  EXPECT_EQ(trace_file_path(kPunchTraceFile), state.root() / "quonvel" / "quonvel_punch.txt");
  EXPECT_EQ(state.lines(kPunchTraceFile), (std::vector<std::string>{"first", "둘째"}));
  EXPECT_EQ(state.lines(kPathTraceFile), (std::vector<std::string>{"a", "b"}));
  struct stat st {};
  ASSERT_EQ(::stat(trace_file_path(kPunchTraceFile).c_str(), &st), 0);
  // Only the owner may read and write the file.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A folder that cannot be created is ignored quietly.
  ::setenv("XDG_STATE_HOME", "/proc/none", 1);
  // The call must return without failing the test, even though the folder cannot exist.
  append_punch_log("lost");
}

}  // namespace
}  // namespace quonvel::transport
