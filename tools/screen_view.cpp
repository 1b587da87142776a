/*
 * Holds in view_ what is to be seen of the dialog, the battle text and the notices, and updates it
 * from the calls it receives. A block is opened, filled with lines or questions through show(),
 * and wiped by clear_block(); pending_ tells what the latest line, question or effect wants to
 * wait for. A question stores its ids until get_selected_id() asks for them.
 */
#include "screen_view.h"

#include <algorithm>

#include "bounds.h"
#include "text.h"

namespace kataribe::tools {

view_screen::view_screen(std::string player_name, bool skipping)
    : player_name_(std::move(player_name)) {
  view_.skipping = skipping;
  names_.push_back(player_name_);
}

void view_screen::create(display_mode mode) {
  ++view_.open_blocks;
  view_.mode = mode;
  // Also resets pending_, so a wait left by an earlier line is dropped with it.
  clear_block();
  changed();
}

void view_screen::destroy() {
  if (view_.open_blocks > 0) --view_.open_blocks;
  clear_block();
  changed();
}

void view_screen::set_content(const line_content& line) {
  show(line);
  view_.question = false;
  pending_ = pending::line;
  changed();
}

void view_screen::set_question(const line_content& line, const choice& first,
                               const choice& second) {
  show(line);
  view_.question = true;
  // A question takes the view out of skipping, and nothing here turns it on again.
  view_.skipping = false;
  view_.picked.reset();
  choice_ids_ = {std::string(first.id), std::string(second.id)};
  view_.choices = {breakable_line(first.text, names_), breakable_line(second.text, names_)};
  pending_ = pending::question;
  changed();
}

void view_screen::play_voice(std::string_view, std::string_view clip) {
  view_.voice = clip;
  voice_fresh_ = true;
  changed();
}

bool view_screen::off(side position) {
  int at = static_cast<int>(position);
  // Only the two portrait sides may index the array; another value leaves the portraits alone.
  if (at == left_portrait || at == right_portrait) view_.sides[at] = {};
  if (view_.speaking == at) view_.speaking = -1;
  changed();
  return false;
}

std::optional<std::string> view_screen::get_selected_id() {
  if (!view_.picked) return std::nullopt;
  // The pick is an index: 0 gives the first choice's id, 1 the second's.
  return choice_ids_[*view_.picked];
}

void view_screen::progress(const play_point& at) {
  view_.at = at;
  changed();
}

void view_screen::battle(const play_point& at, battle_step step, std::string_view zone) {
  switch (step) {
    case battle_step::begins:
      view_.battle = "⚔  The battle of " + at.module + " begins  ⚔";
      break;
    case battle_step::zone_reached:
      view_.battle = "⚔  The battle reaches zone " + std::string(zone) + "  ⚔";
      break;
    case battle_step::victory:
      view_.battle = "⚔  Victory  ⚔";
      break;
  }
  changed();
  // The battle text has to be announced before this call and stays until it returns; the second
  // changed() then takes it away.
  battle_shown();
  view_.battle.clear();
  changed();
}

void view_screen::notice(std::string_view text) {
  view_.notices.emplace_back(text);
  changed();
}

void view_screen::printed_notice(std::string_view text) {
  if (printed_cut_ == 0 && printed_shown_ + text.size() <= printed_notice_bound) {
    printed_shown_ += text.size();
    notice(text);
    return;
  }
  if (printed_cut_++ == 0) {
    // The empty notice holds the place. Its index stays right because notices are only appended
    // here until notices_seen() empties the list.
    printed_cut_at_ = view_.notices.size();
    view_.notices.emplace_back();
  }
  // Rewritten for each cut line, so that one notice counts up: "1 more printed line", then "2 more
  // printed lines".
  view_.notices[printed_cut_at_] =
      breakable_line("… (cut: " + std::to_string(printed_cut_) + " more printed line" +
                     (printed_cut_ == 1 ? "" : "s") + ", on stderr)");
  changed();
}

// Printed lines get the full printed_notice_bound again after this.
void view_screen::notices_seen() {
  view_.notices.clear();
  view_.notice_row = 0;
  printed_shown_ = 0;
  printed_cut_ = 0;
}

void view_screen::close_blocks() {
  // Set to 0 rather than counted down, since several blocks may be open at once.
  view_.open_blocks = 0;
  clear_block();
  changed();
}

void view_screen::show(const line_content& line) {
  if (!voice_fresh_) view_.voice.clear();
  voice_fresh_ = false;
  view_.name = replace_player_mark(line.name, player_name_);
  // Compared after the player mark is replaced, so a speaker given by the mark matches the
  // player's name stored at construction and is not added twice.
  if (!view_.name.empty() && std::find(names_.begin(), names_.end(), view_.name) == names_.end()) {
    names_.push_back(view_.name);
  }
  view_.message.clear();
  std::string message = replace_player_mark(line.message, player_name_);
  for (std::string_view row : split_lines(message)) view_.message.emplace_back(row, names_);
  view_.speaking = line.position == side::right ? right_portrait : left_portrait;
  // Narration sets the name and the speaking side but leaves both portraits as they are. In other
  // modes a card of "0" still overwrites its side, marked as having no portrait.
  if (view_.mode != display_mode::narration) {
    view_.sides[view_.speaking] = {std::string(line.card), std::string(line.face), view_.name,
                                   has_portrait(line.card)};
  }
}

void view_screen::clear_block() {
  view_.sides = {};
  view_.speaking = -1;
  view_.name.clear();
  view_.message.clear();
  view_.voice.clear();
  view_.question = false;
  pending_ = pending::none;
}

// Replaces a pending line or question: one wait is held at a time, and the latest call decides it.
bool view_screen::start(effect_look look) {
  effect_ = look;
  pending_ = pending::effect;
  return true;
}

}  // namespace kataribe::tools
