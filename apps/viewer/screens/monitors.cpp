/*
 * Monitor switching on the session screen: numbered bar buttons with hover previews, a thumbnail
 * strip under the pull tab, and a bridge overlay shown while a switch is in progress, plus the
 * bookkeeping for thumbnail images. Image bytes arrive in ui.thumbnail_inbox. take_thumbnails
 * keeps only the newest bytes per monitor, drops monitors not drawn within kThumbKeep, and decodes
 * at most one image per kThumbDecodeGap, and only for monitors drawn recently. Every thumbnail
 * drawn goes through thumb_of and note_thumb_drawn, which mark the monitor as drawn and schedule a
 * repaint when a newer picture waits, so drawing is what drives decoding. Every chooser sends
 * clicks through choose_monitor, and displayed_monitor lets a pending choice win over the current
 * monitor.
 */
#include "viewer/screens/monitors.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "viewer/gui/chrome.h"
#include "viewer/gui/icons.h"
#include "viewer/gui/paint.h"
#include "viewer/gui/palette.h"
#include "viewer/gui/runtime.h"
#include "viewer/gui/thumb_decode.h"
#include "viewer/gui/ui_map.h"
#include "viewer/gui/widgets.h"
#include "viewer/screens/motion.h"

namespace quonvel::viewer::screens {

using namespace gui;

namespace {

ImU32 with_alpha(ImU32 colour, float alpha) {
  // Alpha is the top byte of ImGui's packed colour. The factor is clamped to 0..1 and the result
  // rounded, so 0xff at 0.5 gives 127.5, which becomes 128.
  const float a = static_cast<float>((colour >> 24) & 0xff) * std::clamp(alpha, 0.0f, 1.0f);
  return (colour & 0x00ffffffu) | (static_cast<ImU32>(std::lround(a)) << 24);
}

// Multiplies the alpha of every vertex added to the list since `from` (a layer's opacity).
void fade_since(ImDrawList* dl, int from, float alpha) {
  // `from` is the vertex count taken before the layer drew, so earlier geometry keeps its alpha.
  for (int i = from; i < dl->VtxBuffer.Size; ++i) {
    dl->VtxBuffer[i].col = with_alpha(dl->VtxBuffer[i].col, alpha);
  }
}

// A thumbnail about to be drawn: asking for it is what gets it decoded (take_thumbnails).
const TextureInfo* thumb_of(UiState& ui, std::uint8_t index) {
  // The draw time is recorded even when no texture exists yet, which is what makes take_thumbnails
  // decode one for this monitor.
  note_thumb_drawn(ui, index, ImGui::GetTime());
  const auto it = ui.monitor_thumbs.find(index);
  return it == ui.monitor_thumbs.end() ? nullptr : it->second.texture.get();
}

Rect rect_of(ImVec2 min, ImVec2 max) { return Rect{min.x, min.y, max.x, max.y}; }

void draw_preview(UiState& ui, const MonitorInfo& m, bool displayed, ImVec2 bmin, ImVec2 bmax) {
  two_second_tick(ui, ImGui::GetTime());
  const std::string title = preview_title(m, displayed);
  // The image area is 240 wide and its height is aspect × 240, clamped by preview_height.
  const float h = preview_height(monitor_aspect(ui, m.index, m.width, m.height));
  const ImVec2 screen = ImGui::GetIO().DisplaySize;
  const ImVec2 at = preview_origin(bmin, bmax, screen, h);
  // There are 8 on each side of the image; below it sits the title, centred 13 under the image.
  const ImVec2 size(256, 20 + h + 16);
  if (begin_area("mon_thumb_pop", at, LayerOrder::Tooltip, false, ImVec2(0, 0), size)) {
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImVec2 max(at.x + size.x, at.y + size.y);
    dl->AddRectFilled(at, max, CARD, 10.0f);
    dl->AddRect(at, max, BORDER, 10.0f, 0, 1.0f);
    paint_monitor_thumb(dl, thumb_of(ui, m.index), ImVec2(at.x + 8, at.y + 8),
                        ImVec2(at.x + 248, at.y + 8 + h));
    const ImVec2 ts = text_size(title, 12.0f);
    paint_text(
        dl,
        ImVec2(std::floor(at.x + (size.x - ts.x) / 2), std::floor(at.y + 8 + h + 13 - ts.y / 2)),
        title, 12.0f, TEXT_MUTED);
    ImGui::Dummy(size);
  }
  // end_area is called whether or not begin_area drew.
  end_area();
  // The rect is recorded even when begin_area returned false.
  ui.ui_rects.push_back(Rect{at.x, at.y, at.x + size.x, at.y + size.y});
}

}  // namespace

// Marks `index` as drawn at `now`. If its newest bytes are not what is shown, it asks for a
// repaint once the decode gap has passed since the last decode; with the gap G and a decode 0.1 s
// ago, that is G − 0.1 s, or at once if the gap has already passed.
void note_thumb_drawn(UiState& ui, std::uint8_t index, double now) {
  ui.thumb_bytes.drawn_at[index] = now;
  const auto bytes = ui.thumb_bytes.newest.find(index);
  if (bytes == ui.thumb_bytes.newest.end()) return;
  const auto shown = ui.monitor_thumbs.find(index);
  if (shown == ui.monitor_thumbs.end() || shown->second.stamp != bytes->second.stamp) {
    // A newer picture waits: the next pass decodes it, no sooner than the rate allows.
    runtime().repaint.request_repaint_after(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(
            std::max(0.0, ui.thumb_bytes.decoded_at + kThumbDecodeGap - now))));
  }
}

void take_thumbnails(UiState& ui, TextureStore* store, double now) {
  ThumbBytes& bytes = ui.thumb_bytes;
  // The newest bytes of each monitor replace older ones; nothing is decoded here.
  for (auto& item : ui.thumbnail_inbox) {
    auto& slot = bytes.newest[item.index];
    // Equal stamps also replace the slot, so among equal stamps the later inbox item wins.
    if (item.stamp >= slot.stamp) slot = std::move(item);
  }
  ui.thumbnail_inbox.clear();
  // What nothing has drawn for a while goes, its texture with it.
  std::erase_if(bytes.drawn_at, [&](const auto& d) { return now - d.second > kThumbKeep; });
  std::erase_if(ui.monitor_thumbs,
                [&](const auto& t) { return !bytes.drawn_at.contains(t.first); });
  // Without a store only the bookkeeping above runs; otherwise decoding waits out the gap.
  if (!store || now - bytes.decoded_at < kThumbDecodeGap) return;
  // One decode per gap: the drawn monitor whose newest picture is not yet shown.
  for (const auto& [index, when] : bytes.drawn_at) {
    const auto it = bytes.newest.find(index);
    if (it == bytes.newest.end()) continue;
    const auto shown = ui.monitor_thumbs.find(index);
    if (shown != ui.monitor_thumbs.end() && shown->second.stamp == it->second.stamp) continue;
    // Set before decoding, so a failed decode also uses up the gap.
    bytes.decoded_at = now;
    const ThumbnailInboxItem& item = it->second;
    auto image = decode_png_within(item.image, kThumbDrawnMaxSide, kThumbDrawnMaxSide);
    Texture texture;
    if (image) {
      texture = store->create_rgba(fmt::format("mon_thumb_{}", item.index), image->width,
                                   image->height, image->rgba);
    }
    if (texture) {
      ui.monitor_thumbs[item.index] = MonitorThumb{item.stamp, std::move(texture)};
    } else {
      // Bytes that do not decode are dropped; a picture shown before stays.
      bytes.newest.erase(it);
    }
    return;
  }
}

std::uint8_t displayed_monitor(const UiState& ui) {
  return ui.pending_monitor.value_or(ui.current_monitor);
}

std::vector<MonitorInfo> offered_monitors(const UiState& ui) {
  // With no list yet, a single placeholder is offered: index 0, size 0×0, primary, which shows the
  // placeholder resolution text.
  if (ui.monitors.empty()) return {MonitorInfo{0, 0, 0, 1}};
  return ui.monitors;
}

void choose_monitor(UiState& ui, std::uint8_t index) {
  // Choosing the monitor already displayed, or already pending, does nothing; otherwise the
  // request and the pending choice are set together.
  if (index == displayed_monitor(ui)) return;
  ui.monitor_switch_request = index;
  ui.pending_monitor = index;
}

std::string monitor_button_tooltip(const MonitorInfo& m, bool displayed) {
  const std::string resolution = m.width == 0 || m.height == 0
                                     ? std::string("해상도 확인 중")
                                     : fmt::format("{}×{}", m.width, m.height);
  return fmt::format("모니터 {}{} · {}{}", m.index + 1, m.primary ? " (주 모니터)" : "", resolution,
                     displayed ? " · 현재 표시 중" : "");
}

std::string preview_title(const MonitorInfo& m, bool displayed) {
  return fmt::format(
      "모니터 {}{}{}{}", m.index + 1, m.primary ? " (주)" : "", displayed ? " · 현재 표시 중" : "",
      m.width != 0 && m.height != 0 ? fmt::format(" · {}×{}", m.width, m.height) : std::string());
}

std::string strip_tooltip(const MonitorInfo& m, bool displayed) {
  if (m.width == 0 || m.height == 0) return fmt::format("모니터 {}", m.index + 1);
  return fmt::format("모니터 {} · {}×{}{}", m.index + 1, m.width, m.height,
                     displayed ? " · 현재 표시 중" : " — 클릭하면 전환");
}

// For example, aspect 0.5625 gives 135, 0.1 is raised to 60, and 1.78 is capped at 300.
float preview_height(float aspect) {
  return std::clamp(std::round(aspect * 240.0f), 60.0f, 300.0f);
}

// The 256-wide preview is centred under the button and kept 8 from both sides. It sits 8 below the
// button but is lifted so its bottom stays 8 above the screen bottom. On a 1280 screen with the
// button centre at 1270, x is clamped to 1016.
ImVec2 preview_origin(ImVec2 button_min, ImVec2 button_max, ImVec2 screen, float height) {
  const float centre = (button_min.x + button_max.x) / 2;
  const float x = std::clamp(centre - 128, 8.0f, std::max(screen.x - 256 - 8, 8.0f));
  const float y = std::min(button_max.y + 8, screen.y - (20 + height + 16) - 8);
  return ImVec2(x, y);
}

// `s` is the reveal from 0 to 1; at 0 the strip starts 14 higher, so it slides down as it appears.
// Each item is 200 × scale wide, with a height of 200 × aspect clamped to 70..220 and then scaled;
// each row is centred and at least 8 from the left.
StripLayout strip_layout(const UiState& ui, float screen_width, float tab_bottom, float s,
                         float screen_height) {
  StripLayout l;
  const float top = tab_bottom + 10 - 14 * (1 - s);
  std::vector<float> aspects;
  for (const auto& m : ui.monitors)
    aspects.push_back(monitor_aspect(ui, m.index, m.width, m.height));
  const std::size_t k = aspects.size();
  const auto place = [&](float scale, std::size_t per_row) {
    l = StripLayout{};
    const float w = 200 * scale, gap = 10;
    float y = top, min_x = screen_width, max_x = 0;
    for (std::size_t first = 0; first < k; first += per_row) {
      const std::size_t n = std::min(per_row, k - first);
      const float row_width = static_cast<float>(n) * w + static_cast<float>(n - 1) * gap;
      float x = std::max((screen_width - row_width) / 2, 8.0f);
      float row_height = 0;
      for (std::size_t i = first; i < first + n; ++i) {
        const float h = std::clamp(200 * aspects[i], 70.0f, 220.0f) * scale;
        l.sizes.emplace_back(w, h);
        l.at.emplace_back(x, y);
        row_height = std::max(row_height, h);
        x += w + gap;
      }
      // The origin is the leftmost row start and the width reaches the end of the widest row, so
      // partial last rows stay inside the strip rect.
      min_x = std::min(min_x, std::max((screen_width - row_width) / 2, 8.0f));
      max_x = std::max(max_x, x - gap);
      y += row_height + gap;
    }
    // Rows are ceil(k / per_row).
    l.rows = static_cast<int>((k + per_row - 1) / std::max<std::size_t>(per_row, 1));
    l.origin = ImVec2(k == 0 ? std::max(screen_width / 2, 8.0f) : min_x, top);
    l.width = k == 0 ? 0 : max_x - min_x;
    l.height = k == 0 ? 0 : y - gap - top;
  };
  // One row while it fits the screen: the strip as it always was.
  const float one_row = static_cast<float>(k) * 200 + static_cast<float>(k == 0 ? 0 : k - 1) * 10;
  if (k == 0 || one_row <= screen_width - 16) {
    place(1.0f, std::max<std::size_t>(k, 1));
    return l;
  }
  // Each try shrinks items by 10% and fits as many per row as the width minus 16 allows. At 1600
  // wide and scale 1 that is floor(1594 / 210) = 7, so 16 monitors take 3 rows. The loop stops
  // once the strip fits above the bottom margin, or below scale 0.25 even if it still overflows.
  for (float scale = 1.0f;; scale *= 0.9f) {
    const float w = 200 * scale;
    const auto per_row =
        static_cast<std::size_t>(std::max(1.0f, std::floor((screen_width - 16 + 10) / (w + 10))));
    place(scale, per_row);
    if (top + l.height <= screen_height - 8 || scale < 0.25f) return l;
  }
}

// Draws a separator, a muted label, then 27×30 buttons 3 apart, one for each offered monitor, so
// an empty list still shows one. With one monitor, hover shows a tooltip; with several, it shows
// the image preview. Returns the button rects in order.
std::vector<Rect> draw_monitor_section(UiState& ui, BarRow& row, bool& control_hovered) {
  std::vector<Rect> buttons;
  row.x += 4;
  ImDrawList* dl = ImGui::GetWindowDrawList();
  dl->AddLine(ImVec2(row.x + 0.5f, row.cy() - 11), ImVec2(row.x + 0.5f, row.cy() + 11), BORDER,
              1.0f);
  row.x += 1 + 10;
  const ImVec2 ts = text_size("Monitor", 12.5f);
  paint_text(dl, ImVec2(row.x, std::floor(row.cy() - ts.y / 2)), "Monitor", 12.5f, TEXT_MUTED);
  row.x += ts.x + 6;
  const std::vector<MonitorInfo> monitors = offered_monitors(ui);
  const std::uint8_t shown = displayed_monitor(ui);
  for (std::size_t i = 0; i < monitors.size(); ++i) {
    const MonitorInfo& m = monitors[i];
    if (i > 0) row.x += 3;
    const ImVec2 min(row.x, std::floor(row.cy() - 15)), max(min.x + 27, min.y + 30);
    ImGui::SetCursorScreenPos(min);
    // The id comes from the position, not the monitor index.
    ImGui::PushID(static_cast<int>(i));
    const bool clicked = ImGui::InvisibleButton("mon", ImVec2(27, 30));
    const bool hovered = ImGui::IsItemHovered();
    ImGui::PopID();
    ui_map_item(fmt::format("모니터 {}", m.index + 1));
    const bool displayed = m.index == shown;
    paint_tool_button_back(dl, min, max, displayed, hovered);
    paint_text_centred(dl, min, max, fmt::format("{}", m.index + 1), 16.0f, TEXT);
    if (hovered) {
      control_hovered = true;
      if (monitors.size() == 1) {
        show_tooltip(monitor_button_tooltip(m, displayed));
      } else {
        draw_preview(ui, m, displayed, min, max);
      }
    }
    if (clicked) choose_monitor(ui, m.index);
    buttons.push_back(Rect{min.x, min.y, max.x, max.y});
    row.x += 27;
  }
  return buttons;
}

void draw_thumb_strip(UiState& ui, const Rect& tab, bool tab_hovered) {
  auto& rt = runtime();
  // The strip is wanted only with at least two monitors and an unpinned bar. strip_hovered comes
  // from the last pass, which keeps the strip open while the pointer moves from the tab onto it.
  const bool want =
      ui.monitors.size() >= 2 && !ui.top_bar_pinned && (tab_hovered || ui.strip_hovered);
  const float target = want ? 1.0f : 0.0f;
  if (ui.strip_reveal != target) {
    // A repaint is requested each pass until the reveal reaches its target.
    ui.strip_reveal = step_towards(ui.strip_reveal, target, 0.14f, pass_seconds());
    rt.repaint.request_repaint();
  }
  // Below this the strip counts as hidden and stops holding itself open.
  if (ui.strip_reveal <= 0.001f) {
    ui.strip_hovered = false;
    return;
  }
  // If fewer than two monitors remain while the strip is fading, nothing is drawn.
  if (ui.monitors.size() < 2) return;
  two_second_tick(ui, ImGui::GetTime());
  const float r = ui.strip_reveal;
  // Smoothstep eases the reveal: r = 0.25 gives s = 0.15625, and r = 0.5 gives 0.5.
  const float s = r * r * (3 - 2 * r);
  const ImVec2 screen = ImGui::GetIO().DisplaySize;
  const StripLayout l = strip_layout(ui, screen.x, tab.max_y, s, screen.y);
  const std::uint8_t shown = displayed_monitor(ui);
  if (begin_area("qv_pin_thumb_strip", l.origin, LayerOrder::Foreground, true, ImVec2(0, 0),
                 ImVec2(l.width, l.height))) {
    ImDrawList* dl = ImGui::GetWindowDrawList();
    // Counting vertices first lets fade_since dim only the strip's own geometry.
    const int first_vertex = dl->VtxBuffer.Size;
    for (std::size_t i = 0; i < ui.monitors.size(); ++i) {
      const MonitorInfo m = ui.monitors[i];
      const ImVec2 min = l.at[i], max(min.x + l.sizes[i].x, min.y + l.sizes[i].y);
      ImGui::SetCursorScreenPos(min);
      ImGui::PushID(static_cast<int>(i));
      const bool clicked = ImGui::InvisibleButton("strip", l.sizes[i]);
      const bool hovered = ImGui::IsItemHovered();
      ImGui::PopID();
      {
        const UiMapPlace place("썸네일");
        ui_map_item(fmt::format("모니터 {}", m.index + 1));
      }
      const bool displayed = m.index == shown;
      dl->AddRectFilled(min, max, CARD, 8.0f);
      paint_monitor_thumb(dl, thumb_of(ui, m.index), ImVec2(min.x + 3, min.y + 3),
                          ImVec2(max.x - 3, max.y - 3));
      if (displayed) {
        dl->AddRect(min, max, ACCENT, 8.0f, 0, 3.0f);
      } else if (hovered) {
        dl->AddRect(min, max, rgba(0, 130, 230, 179), 8.0f, 0, 2.0f);
      } else {
        dl->AddRect(min, max, BORDER, 8.0f, 0, 1.0f);
      }
      if (hovered) show_tooltip(strip_tooltip(m, displayed));
      if (clicked) choose_monitor(ui, m.index);
    }
    fade_since(dl, first_vertex, s);
  }
  end_area();
  const Rect strip = rect_of(l.origin, ImVec2(l.origin.x + l.width, l.origin.y + l.height));
  // The zone joins the strip and the tab and grows 8 on every side; the pointer inside it keeps
  // the strip open on the next pass.
  const Rect zone{std::min(strip.min_x, tab.min_x) - 8, std::min(strip.min_y, tab.min_y) - 8,
                  std::max(strip.max_x, tab.max_x) + 8, std::max(strip.max_y, tab.max_y) + 8};
  const ImVec2 p = ImGui::GetIO().MousePos;
  ui.strip_hovered = zone.contains(p.x, p.y);
  ui.ui_rects.push_back(strip);
}

// While a switch bridge exists, covers the video rect, or the whole screen, with the target
// monitor's thumbnail fitted inside it and a centred label, all at the bridge's opacity.
void draw_switch_bridge(UiState& ui) {
  if (!ui.switch_bridge) return;
  const float a = std::clamp(ui.switch_bridge->opacity, 0.0f, 1.0f);
  if (a <= 0.01f) return;
  const ImVec2 screen = ImGui::GetIO().DisplaySize;
  const Rect r = ui.video_rect.value_or(Rect{0, 0, screen.x, screen.y});
  const float w = r.max_x - r.min_x, h = r.max_y - r.min_y;
  if (w < 1 || h < 1) return;
  const TextureInfo* thumb = thumb_of(ui, ui.switch_bridge->index);
  if (begin_area("qv_switch_bridge", ImVec2(r.min_x, r.min_y), LayerOrder::Middle, false,
                 ImVec2(0, 0), ImVec2(w, h))) {
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImVec2 min(r.min_x, r.min_y), max(r.max_x, r.max_y);
    const auto alpha = [&](float scale) {
      // `a` is at most 1, so alpha(255) scales up to full opacity and alpha(200) up to 200.
      return static_cast<std::uint8_t>(std::lround(std::clamp(a * scale, 0.0f, 255.0f)));
    };
    // The black backdrop is drawn when there is no thumbnail or the bridge is nearly opaque;
    // otherwise the thumbnail fades in over the picture.
    if (!thumb || a >= 0.99f) dl->AddRectFilled(min, max, rgba(0, 0, 0, alpha(255)));
    if (thumb && thumb->width > 0 && thumb->height > 0) {
      const float tw = static_cast<float>(thumb->width), th = static_cast<float>(thumb->height);
      // The image fits inside while keeping its aspect: a 320×240 thumbnail in 1600×900 gets scale
      // min(5, 3.75) = 3.75, so it is 1200×900 at an x offset of 200.
      const float scale = std::min(w / tw, h / th);
      const ImVec2 size(tw * scale, th * scale);
      const ImVec2 at(min.x + (w - size.x) / 2, min.y + (h - size.y) / 2);
      dl->AddImage(thumb->id, at, ImVec2(at.x + size.x, at.y + size.y), ImVec2(0, 0), ImVec2(1, 1),
                   rgba(255, 255, 255, alpha(255)));
    }
    const float cx = (min.x + max.x) / 2;
    // The label box is 168×32, centred, with its bottom 40 above the bottom edge.
    const ImVec2 lmin(cx - 84, max.y - 72), lmax(cx + 84, max.y - 40);
    dl->AddRectFilled(lmin, lmax, rgba(0, 0, 0, alpha(200)), 16.0f);
    paint_text_centred(dl, lmin, lmax,
                       fmt::format("모니터 {} 전환 중…", ui.switch_bridge->index + 1), 13.0f,
                       rgba(255, 255, 255, alpha(255)));
    ImGui::Dummy(ImVec2(w, h));
  }
  end_area();
  // Only a nearly opaque bridge records its rect.
  if (a >= 0.99f) ui.ui_rects.push_back(r);
  // A repaint is requested on every pass while the bridge shows, so opacity changes appear.
  runtime().repaint.request_repaint();
}

}  // namespace quonvel::viewer::screens
