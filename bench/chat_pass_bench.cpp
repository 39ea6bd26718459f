// How long one GUI pass with the chat window open takes when the remote PC sent one chat text
// of 1 MiB, and after it sent 100,000 lines, beside the same pass with an empty chat, headless
// (building the interface only). The lines enter as the program takes them (gui::add_chat_line,
// which keeps what the chat bounds). For scale, the same 1 MiB text laid out whole once
// (wrapped_size), which an unbounded chat would do in every pass. Prints the median of many
// passes in µs and as shares of a 60 Hz frame (16.7 ms) and of the empty pass; with
// --benchmark_out=FILE the figures go to FILE (bench/figures.h).

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "figures.h"
#include "viewer/gui/chat_log.h"
#include "viewer/gui/testing/headless.h"
#include "viewer/gui/ui_state.h"
#include "viewer/screens/chat.h"
#include "viewer/screens/text_block.h"

namespace {

using namespace quonvel::viewer;
using Clock = std::chrono::steady_clock;

double median_us(int passes, const std::function<void()>& pass) {
  return quonvel::bench::median_us(5, passes, pass);
}

std::string big_text(std::size_t bytes) {
  std::string out;
  while (out.size() + 16 < bytes) out += "안녕하세요 printer ";
  out.append(bytes - out.size(), 'x');
  return out;
}

gui::UiState chat_state() {
  gui::UiState ui = gui::new_ui_state("local", "");
  ui.chat_open = true;
  return ui;
}

}  // namespace

int main(int argc, char** argv) {
  quonvel::bench::FigureFile figures(argc, argv);
  gui::testing::HeadlessGui gui(ImVec2(1280, 800));
  constexpr int kPasses = 200;
  auto pass = [&](gui::UiState& ui) {
    return [&] { gui.bare_pass([&] { screens::draw_chat_layer(ui); }); };
  };

  gui::UiState empty = chat_state();
  gui::UiState one_mib = chat_state();
  const std::string mib = big_text(1 << 20);
  gui::add_chat_line(one_mib.chat_messages, "고객: " + mib);
  gui::UiState many = chat_state();
  const auto fill_start = Clock::now();
  for (int i = 0; i < 100'000; ++i) {
    gui::add_chat_line(many.chat_messages, "고객: flood " + std::to_string(i + 1));
  }
  const double fill_us =
      std::chrono::duration<double, std::micro>(Clock::now() - fill_start).count();

  const double empty_us = median_us(kPasses, pass(empty));
  const double mib_us = median_us(kPasses, pass(one_mib));
  const double many_us = median_us(kPasses, pass(many));
  double whole_us = 0;
  gui.bare_pass([&] {
    const auto a = Clock::now();
    (void)screens::wrapped_size(mib, 13.0f, 200.0f);
    whole_us = std::chrono::duration<double, std::micro>(Clock::now() - a).count();
  });

  auto line = [&](const char* what, double us) {
    std::printf("%-28s %10.1f us  /16.7ms %.3f  /empty %.2f\n", what, us, us / 16700.0,
                us / empty_us);
  };
  line("chat pass, empty", empty_us);
  line("chat pass, one 1 MiB line", mib_us);
  line("chat pass, 100,000 lines", many_us);
  std::printf("%-28s %10.1f us  (%zu lines kept)\n", "taking 100,000 lines", fill_us,
              many.chat_messages.size());
  std::printf("%-28s %10.1f us  (what an unbounded chat costs every pass)\n",
              "1 MiB laid out whole, once", whole_us);
  figures.add("BM_ChatPass", {{"empty_us", empty_us},
                              {"one_mib_us", mib_us},
                              {"lines_100000_us", many_us},
                              {"mib_whole_layout_us", whole_us}});
  return 0;
}
