// The session screen as a user meets it, in the real program: a stream the decoder refuses, the
// agent's sound on a device and a machine without a sound card, the chat box's wrap, Escape in
// the file manager.

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "base/testing/wait_until.h"
#include "viewer_driver.h"

namespace quonvel::e2e {
namespace {

// Types `text` quickly (the chat box takes it as a person would, only faster).
void type_fast(const std::string& text) { run({"xdotool", "type", "--delay", "8", text}); }

// A support session with a customer's PC (sessions with a registered PC have no chat).
class SupportSessionE2e : public ViewerE2e {
 protected:
  SupportSessionE2e() { testnet_args_ = {"--support-agent", "pc", "--support-delay-ms", "500"}; }
};

TEST_F(SupportSessionE2e, ADecoderFailureIsToldAndTheNextGoodKeyFrameClearsIt) {
  start_viewer();
  sign_in(1);
  const Rect video = connect_support(1);
  ASSERT_GT(video.w, 0);
  ASSERT_TRUE(open_chat()) << viewer_->output();

  // The customer's side sends pictures the decoder refuses: the reason shows as a toast.
  LogCursor log = log_mark();
  type_fast("!testnet video broken");
  key("Return");
  ASSERT_TRUE(log.wait_for(R"(agent pc-\S+: video broken)", 20s)) << testnet_->log();
  auto toast = viewer_->wait_control_starting("⚠ decoder", 30s);
  ASSERT_TRUE(toast) << read_file(viewer_->runtime_file("quonvel_viewer_ui_map.txt"));
  EXPECT_NE(toast->first.find("decoder ProcessInput: "), std::string::npos) << toast->first;
  look("decoder_failure.png");
  // The viewer asks for key frames while it cannot decode.
  EXPECT_TRUE(log.wait_for(R"(agent pc-\S+: RequestKeyframe)", 20s));

  // Good pictures again: the next key frame decodes, the notice goes and the picture moves.
  ASSERT_TRUE(focus_field("채팅 입력"));
  log = log_mark();
  type_fast("!testnet video normal");
  key("Return");
  ASSERT_TRUE(log.wait_for(R"(agent pc-\S+: video normal)", 20s)) << testnet_->log();
  EXPECT_TRUE(viewer_->wait_control_gone(toast->first, 30s));
  EXPECT_TRUE(eventually([&] { return picture_moves(window_, video); }, 20s));
  look("decoder_recovered.png");
}

// The program starts without sound; a session's first sound starts it. SDL's disk driver stands
// in for the card and writes what it plays (16-bit samples) to a file.
TEST_F(ViewerE2e, TheAgentsToneReachesTheSoundDevice) {
  const fs::path played = root_ / "played.raw";
  start_viewer({"SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=" + played.string()});
  sign_in(1);
  ASSERT_GT(connect_first_pc(1).w, 0);
  int loudest = 0;
  eventually(
      [&] {
        const std::string bytes = read_file(played);
        for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
          std::int16_t sample = 0;
          std::memcpy(&sample, bytes.data() + i, 2);
          loudest = std::max(loudest, std::abs(int{sample}));
        }
        return loudest >= 1000;
      },
      30s);
  EXPECT_GE(loudest, 1000) << "the device played silence or nothing\n" << viewer_->output();
}

TEST_F(ViewerE2e, WithoutASoundCardTenSecondsOfSoundPrintAtMostAFewLines) {
  // SDL's ALSA driver on a machine without a card: every start-up fails.
  start_viewer({"SDL_AUDIODRIVER=alsa"});
  sign_in(1);
  ASSERT_GT(connect_first_pc(1).w, 0);
  // Each device start writes one line to the audio debug log, whatever the sound library said
  // around it (some 24 lines a start here, also in that log).
  const fs::path audio_log = viewer_->runtime_file("quonvel_viewer_audio.txt");
  auto starts = [&] { return count_lines(read_file(audio_log), "device start: "); };
  // The agent's tone (50 packets a second) comes with the session: its first packet tries a start.
  ASSERT_TRUE(base::testing::wait_until([&] { return starts() >= 1; }, 30s))
      << "no sound start was tried\n"
      << viewer_->output();
  const int starts_before = starts();
  const auto span_from = Clock::now();
  // Ten seconds of the tone: the span the start rule is watched over, not a wait for anything.
  std::this_thread::sleep_for(10s);
  const int tried = starts() - starts_before;
  const auto span = Clock::now() - span_from;
  EXPECT_TRUE(viewer_->wait_control("qv_end", 1s));  // the session still runs
  const std::string output = viewer_->output();
  EXPECT_LE(count_lines(output, "ALSA"), 3) << output.substr(0, 4000);
  // A failed start is tried again 2 s later at the earliest, while the sound goes on: in the
  // span, floor(span / 2 s) + 1 starts at most (6 in 10 s; a start that had been under way
  // for up to a second when the span began is counted in it too), and at least one.
  const auto allowed = static_cast<int>((span + 1s) / 2s) + 1;
  std::cout << "device starts in " << std::chrono::duration<double>(span).count() << " s: " << tried
            << " (at most " << allowed << ")\n";
  EXPECT_GE(tried, 1) << "the failed start was never tried again";
  EXPECT_LE(tried, allowed) << read_file(audio_log).substr(0, 4000);
}

TEST_F(SupportSessionE2e, TheChatBoxWrapsALongLineAndGrows) {
  start_viewer();
  sign_in(1);
  ASSERT_GT(connect_support(1).w, 0);
  auto box = open_chat();
  ASSERT_TRUE(box);
  const int one_line = box->h;
  std::string line;
  while (line.size() < 300) line += "long chat line ";
  line.resize(300);
  type_fast(line);
  // Three lines high (22 a line + 16), then the text scrolls inside.
  std::optional<Rect> grown;
  eventually(
      [&] {
        grown = viewer_->wait_control("채팅 입력", 5s);
        return grown && grown->h > one_line + 40;
      },
      20s);
  ASSERT_TRUE(grown);
  EXPECT_EQ(grown->h - one_line, 44) << "one line " << one_line << ", now " << grown->h;
  look("chat_wrapped.png");
}

// The customer's picture keeps moving on screen while the operator types into the chat box (the
// session screen is drawn when something changes, and a new picture is a change whatever has
// the keyboard), and every character typed meanwhile reaches the customer. Side by side with no
// field holding the keyboard. The screenshots are taken after each piece of text was read (the
// field's character count), so no key of the operator's is what brings a frame.
TEST_F(SupportSessionE2e, ThePictureKeepsMovingWhileTheChatBoxHasTheKeyboard) {
  start_viewer();
  sign_in(1);
  const Rect video = connect_support(1);
  ASSERT_GT(video.w, 300);
  // A part of the picture left of where the chat window opens (the test pattern's bands move
  // across the whole picture with every new one).
  const Rect part{video.x + 20, video.y + 40, 200, 150};
  // `pairs` times in a row: a screenshot, then the part watched until it changes, for 2 s at
  // most; how many times it did not. A screen drawn only when the operator does something stands
  // still for good; on two loaded cores a picture can come 200-400 ms after the one before (the
  // test service encodes live, the viewer draws in software), which is not what this looks for.
  auto frozen_pairs = [&](int pairs) {
    int frozen = 0;
    for (int i = 0; i < pairs; ++i) {
      const std::string before = screenshot(window_, part);
      const auto changed = [&] {
        std::this_thread::sleep_for(100ms);
        const std::string after = screenshot(window_, part);
        return !after.empty() && after != before;
      };
      frozen += !before.empty() && base::testing::wait_until(changed, 2s) ? 0 : 1;
    }
    return frozen;
  };
  move(window_, video.x + video.w - 5, video.y + video.h - 5);  // away from the parts shot
  EXPECT_EQ(frozen_pairs(4), 0) << "the picture stood still with no field focused";

  ASSERT_TRUE(open_chat());
  const std::vector<std::string> pieces = {"the picture", " keeps moving", " while I type"};
  std::string message;
  LogCursor log = log_mark();
  for (const std::string& piece : pieces) {
    type(piece);
    message += piece;
    ASSERT_TRUE(base::testing::wait_until(
        [&] { return viewer_->focused_chars() == static_cast<int>(message.size()); }, 20s))
        << "the chat box holds " << viewer_->focused_chars().value_or(-1) << " characters of "
        << message.size();
    EXPECT_EQ(viewer_->focused(), "채팅 입력");
    EXPECT_EQ(frozen_pairs(4), 0) << "the picture stood still with the chat box focused, after '"
                                  << message << "'";
  }
  look("picture_while_typing.png");
  key("Return");
  const auto line = log.wait_for(R"(agent pc-\S+: chat line from the viewer: (.*))", 20s);
  ASSERT_TRUE(line) << testnet_->log();
  EXPECT_EQ(*line, message);
}

TEST_F(ViewerE2e, EscapeKeepsATypedNameAndClosesTheFavourites) {
  start_viewer();
  sign_in(1);
  ASSERT_GT(connect_first_pc(1).w, 0);
  auto entry = viewer_->wait_control("파일 전송", 30s);
  ASSERT_TRUE(entry);
  click(window_, *entry);

  // The favourites popup of the local pane: Escape closes it.
  auto favourites = viewer_->wait_control("바로가기 [내 PC]", 30s);
  ASSERT_TRUE(favourites);
  click(window_, *favourites);
  ASSERT_TRUE(viewer_->wait_control("다운로드", 10s));
  key("Escape");
  EXPECT_TRUE(viewer_->wait_control_gone("다운로드", 10s));

  // A new folder in the local pane (the operator's home): Escape keeps the name typed so far
  // and the dialog stays; "확인" then makes the folder of that name.
  auto mkdir = viewer_->wait_control("fm_mkdir [내 PC]", 10s);
  ASSERT_TRUE(mkdir);
  click(window_, *mkdir);
  // The dialog's field takes the keyboard when it shows.
  ASSERT_TRUE(viewer_->wait_focus("이름", 10s))
      << "the keyboard is with '" << viewer_->focused() << "'";
  type_fast("kept name");
  key("Escape");
  EXPECT_TRUE(viewer_->wait_control("이름", 5s));
  auto ok = viewer_->wait_control("확인", 5s);
  ASSERT_TRUE(ok);
  click(window_, *ok);
  const fs::path made = root_ / "viewer" / "kept name";
  EXPECT_TRUE(eventually([&] { return fs::is_directory(made); }, 10s)) << made;
  EXPECT_TRUE(viewer_->wait_control_gone("이름", 10s));
}

}  // namespace
}  // namespace quonvel::e2e
