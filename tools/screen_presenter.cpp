/*
 * Turns presenter calls into the state that a screen draws. Content is put into shown_ before
 * changed() is called, so the derived screen redraws from a complete state; lines, questions and
 * effects also leave in pending_ what the next wait is for. A pick comes back to the script
 * through choice_ids_, and names_ grows with each new speaker, so that later text keeps those
 * names whole.
 */
#include "screen_presenter.h"

#include <algorithm>

#include "bounds.h"
#include "text.h"

namespace kataribe::tools {

screen_presenter::screen_presenter(std::string player_name, bool skipping)
    : player_name_(std::move(player_name)) {
  shown_.skipping = skipping;
  names_.push_back(player_name_);
}

void screen_presenter::create(display_mode mode) {
  ++shown_.open_blocks;
  shown_.mode = mode;
  clear_block();
  changed();
}

void screen_presenter::destroy() {
  // A destroy without an open block leaves the count at 0 instead of taking it to -1.
  if (shown_.open_blocks > 0) --shown_.open_blocks;
  clear_block();
  changed();
}

void screen_presenter::set_content(const line_content& line) {
  show(line);
  shown_.question = false;
  pending_ = pending::line;
  changed();
}

void screen_presenter::set_question(const line_content& line, const choice& first,
                                    const choice& second) {
  // show() goes first: it adds the speaker to names_, which the choices below are broken with.
  show(line);
  shown_.question = true;
  shown_.skipping = false;
  // Without this the pick of an earlier question would still stand and answer this one.
  shown_.picked.reset();
  choice_ids_ = {std::string(first.id), std::string(second.id)};
  shown_.choices = {breakable_line(first.text, names_), breakable_line(second.text, names_)};
  pending_ = pending::question;
  changed();
}

void screen_presenter::play_voice(std::string_view, std::string_view clip) {
  shown_.voice = clip;
  voice_fresh_ = true;
  changed();
}

bool screen_presenter::off(side position) {
  int at = static_cast<int>(position);
  if (at == left_portrait || at == right_portrait) shown_.sides[at] = {};
  if (shown_.speaking == at) shown_.speaking = -1;
  changed();
  // Sets no pending_ and answers false, unlike the effects: the change is complete at once.
  return false;
}

std::optional<std::string> screen_presenter::get_selected_id() {
  if (!shown_.picked) return std::nullopt;
  return choice_ids_[*shown_.picked];
}

void screen_presenter::progress(const play_point& at) {
  shown_.at = at;
  changed();
}

void screen_presenter::battle(const play_point& at, battle_step step, std::string_view zone) {
  switch (step) {
    case battle_step::begins: shown_.battle = "⚔  The battle of " + at.module + " begins  ⚔"; break;
    case battle_step::zone_reached:
      shown_.battle = "⚔  The battle reaches zone " + std::string(zone) + "  ⚔";
      break;
    case battle_step::victory: shown_.battle = "⚔  Victory  ⚔"; break;
  }
  changed();
  battle_shown();
  shown_.battle.clear();
  changed();
}

void screen_presenter::notice(std::string_view text) {
  shown_.notices.emplace_back(text);
  changed();
}

void screen_presenter::printed_notice(std::string_view text) {
  // Once one line is cut, later ones are only counted, even short ones: with 10 bytes left, a
  // 20-byte line starts the count at 1 and a 5-byte line after it makes it 2.
  if (printed_cut_ == 0 && printed_shown_ + text.size() <= printed_notice_bound) {
    printed_shown_ += text.size();
    notice(text);
    return;
  }
  if (printed_cut_++ == 0) {
    printed_cut_at_ = shown_.notices.size();
    shown_.notices.emplace_back();
  }
  shown_.notices[printed_cut_at_] = breakable_line(cut_mark(
      printed_cut_, printed_cut_ == 1 ? "printed line, on stderr" : "printed lines, on stderr"));
  changed();
}

// Zeroing printed_cut_ with the list also retires printed_cut_at_, which would otherwise point
// past the emptied notices. Does not call changed(), so redrawing is left to the caller.
void screen_presenter::notices_seen() {
  shown_.notices.clear();
  shown_.notice_row = 0;
  printed_shown_ = 0;
  printed_cut_ = 0;
}

void screen_presenter::close_blocks() {
  shown_.open_blocks = 0;
  clear_block();
  changed();
}

void screen_presenter::show(const line_content& line) {
  // A clip comes before its line: play_voice() sets voice_fresh_, the next line keeps the clip and
  // uses the flag up, and a further line without a clip of its own clears it.
  if (!voice_fresh_) shown_.voice.clear();
  voice_fresh_ = false;
  shown_.name = replace_player_mark(line.name, player_name_);
  if (!shown_.name.empty() &&
      std::find(names_.begin(), names_.end(), shown_.name) == names_.end()) {
    names_.push_back(shown_.name);
  }
  shown_.message.clear();
  std::string message = replace_player_mark(line.message, player_name_);
  for (std::string_view row : split_lines(message)) shown_.message.emplace_back(row, names_);
  shown_.speaking = line.position == side::right ? right_portrait : left_portrait;
  if (shown_.mode != display_mode::narration) {
    shown_.sides[shown_.speaking] = {std::string(line.card), std::string(line.face), shown_.name,
                                     has_portrait(line.card)};
  }
}

// The pick and choice_ids_ stay, so the script can still ask for the answer after the block is
// closed.
void screen_presenter::clear_block() {
  shown_.sides = {};
  shown_.speaking = -1;
  shown_.name.clear();
  shown_.message.clear();
  shown_.voice.clear();
  shown_.question = false;
  pending_ = pending::none;
}

bool screen_presenter::start(effect_look look) {
  effect_ = look;
  pending_ = pending::effect;
  return true;
}

}  // namespace kataribe::tools
