#pragma once
// Where the operator's keys go on the session screen, set by what the operator does, never read
// back from the GUI afterwards: a left press on the remote picture gives them to the remote PC;
// a left press on the interface gives them to the text field the GUI's pass that takes the press
// activates, or to no field, but a press anywhere on the chat window (its send button, its
// messages, its title) leaves them with its box; the chat box takes them from the picture as it
// shows by itself (a customer's message opens it), once no key is held, never from a window's
// field, and gives them up as it goes; a window that held a field going away leaves no field
// holding them. With no field holding them the keys are the remote PC's unless a window of the
// session screen takes the input. The GUI follows this record: the chat box is made active or
// left as it says (ChatEdit::keys). Kept through focus changes: the field or the picture that had
// the keys has them again when the window gets the focus back. Main thread only (the App's).

#include <cstdint>
#include <utility>

namespace quonvel::viewer::app {

class KeyDestination {
 public:
  enum class Field : std::uint8_t {
    None,      // no text field: the remote PC's, when no window takes the input
    ChatBox,   // the session screen's own field
    InWindow,  // a field of a window that takes the input
  };

  Field field() const { return field_; }
  // A left press on the interface whose pass has not been looked at yet: the GUI places it.
  bool awaiting_gui() const { return awaiting_gui_; }

  void left_press_on_picture() {
    field_ = Field::None;
    awaiting_gui_ = false;
    box_takes_when_free_ = false;
  }
  void left_press_on_interface() {
    field_ = Field::None;
    awaiting_gui_ = true;
    box_takes_when_free_ = false;
    ++interface_acts_;
  }
  // The GUI's pass took the press: whether a text field has the keyboard after it, whether that
  // field is a window's, and whether the press was on the chat window (its box shown).
  void press_placed(bool field_has_keyboard, bool in_window, bool on_chat_window = false) {
    if (!std::exchange(awaiting_gui_, false)) return;
    if (field_has_keyboard) {
      field_ = in_window ? Field::InWindow : Field::ChatBox;
    } else {
      field_ = on_chat_window && chat_box_shown_ && !in_window ? Field::ChatBox : Field::None;
    }
  }
  // After each turn: whether the chat box shows, and whether a key is held. Shown anew, it takes
  // the keys the picture has, as soon as no key is held (a held key's repeats and release go
  // where its press went); gone, it no longer holds them. Shown while a press on the interface
  // waits for the GUI (which holds a press back while windows move, as the box's own window
  // does when it appears), it takes them once the press is placed on no field.
  void chat_box_shown(bool shown, bool key_held = false) {
    if (shown && !chat_box_shown_) box_takes_when_free_ = field_ == Field::None;
    if (!shown || field_ != Field::None) box_takes_when_free_ = false;
    if (box_takes_when_free_ && !key_held && !awaiting_gui_) {
      field_ = Field::ChatBox;
      box_takes_when_free_ = false;
    }
    if (!shown && chat_box_shown_ && field_ == Field::ChatBox) field_ = Field::None;
    chat_box_shown_ = shown;
  }
  // Whether the chat box, showing now for the first time, may take the keys in the pass that
  // shows it: they are the picture's and no key is held.
  bool chat_box_may_take(bool key_held) const {
    return field_ == Field::None && !awaiting_gui_ && !key_held;
  }
  // No window takes the input any more: a field of one no longer holds the keys.
  void windows_closed() {
    if (field_ == Field::InWindow) field_ = Field::None;
  }
  // Off the session screen: the next session screen starts with the keys at the picture.
  void reset() { *this = KeyDestination{}; }

  // A key pressed for the GUI (a window's or a field's key).
  void key_to_interface() { ++interface_acts_; }
  // An overlay began taking the input; whether the operator pressed a button or a key on the
  // interface since (the click or key that closed it), or it went away by itself.
  void overlay_shown() { acts_at_overlay_ = interface_acts_; }
  bool acted_since_overlay_shown() const { return interface_acts_ != acts_at_overlay_; }

  // After each turn: whether a Ctrl+V is held for files, and whether the transfer panel shows.
  // The panel showing the push of a held paste is that paste's until it goes, also once the hold
  // ended (a focus change ends it): the picture around it stays the remote screen.
  void paste_panel(bool paste_held, bool panel_shown) {
    if (!panel_shown) {
      paste_panel_ = false;
    } else if (paste_held) {
      paste_panel_ = true;
    }
  }
  bool paste_panel() const { return paste_panel_; }

 private:
  Field field_ = Field::None;
  bool awaiting_gui_ = false;
  bool chat_box_shown_ = false;
  bool box_takes_when_free_ = false;  // the box showed while a key was held on the picture
  bool paste_panel_ = false;
  std::uint64_t interface_acts_ = 0;
  std::uint64_t acts_at_overlay_ = 0;
};

}  // namespace quonvel::viewer::app
