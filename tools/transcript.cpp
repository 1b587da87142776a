// Every text that a script gave is written with its control characters escaped.

#include "transcript.h"

#include <utility>

#include "text.h"

namespace kataribe::tools {
namespace {

std::string_view side_name(side position) { return position == side::right ? "right" : "left"; }

// "(hero11070, smiling, left)", "(no portrait, right)"
std::string portrait(const line_content& line) {
  std::string text = "(";
  if (has_portrait(line.card)) {
    text += escape_controls(line.card);
    std::string_view word = expression(line.face);
    if (!word.empty()) text += ", " + std::string(word);
  } else {
    text += "no portrait";
  }
  return text + ", " + std::string(side_name(line.position)) + ")";
}

}  // namespace

// Output goes through here so that the count of skipped polls is printed ahead of whatever comes
// next. After three skipping polls, the next write is preceded by "(skipped 3)" and the count
// starts again at zero.
std::ostream& transcript_screen::line() {
  if (skipped_ > 0) {
    out_ << "(skipped " << skipped_ << ")\n";
    skipped_ = 0;
  }
  return out_;
}

// "フェイ (hero11070, smiling, left)" and what follows it on the row.
void transcript_screen::speaker(const line_content& content, std::string_view after) {
  line() << escape_controls(replace_player_mark(content.name, options_.player_name)) << " "
         << portrait(content) << after << "\n";
}

void transcript_screen::message(std::string_view text) {
  std::string shown = replace_player_mark(text, options_.player_name);
  for (std::string_view row : split_lines(shown)) {
    line() << "  " << escape_controls(row) << "\n";
  }
}

void transcript_screen::create(display_mode mode) {
  ++open_blocks_;
  line() << (mode == display_mode::narration ? "[narration]\n" : "[character]\n");
}

void transcript_screen::destroy() {
  // A destroy without an open block still prints its end, but the count must not go below zero, as
  // close_blocks relies on it.
  if (open_blocks_ > 0) --open_blocks_;
  line() << "[end]\n";
}

void transcript_screen::set_content(const line_content& content) {
  // A line with no name gets no speaker row; a question always gets one.
  if (!content.name.empty()) speaker(content);
  message(content.message);
  line() << "\n";
  line_shown_ = true;
}

void transcript_screen::set_question(const line_content& content, const choice& first,
                                     const choice& second) {
  speaker(content, " asks:");
  message(content.message);
  line() << "  1. " << escape_controls(first.text) << "\n";
  line() << "  2. " << escape_controls(second.text) << "\n";
  line() << "\n";
  // Held back until wait() prints it, so the pick appears after the player's Enter. Any choice
  // other than "2" shows the first answer.
  question_pick_ = options_.choice == "2" ? "2. " + escape_controls(second.text)
                                          : "1. " + escape_controls(first.text);
  line_shown_ = true;
}

void transcript_screen::play_voice(std::string_view card, std::string_view clip) {
  line() << "♪ " << escape_controls(card) << " " << escape_controls(clip) << "\n";
}

bool transcript_screen::effect(std::string_view look) {
  line() << look << "\n";
  return true;
}

bool transcript_screen::off(side position) {
  line() << "(" << side_name(position) << " portrait cleared)\n";
  return false;
}

bool transcript_screen::is_skipping() {
  // Counts each poll answered with true; nothing is printed until line() is next called.
  if (options_.skip) ++skipped_;
  return options_.skip;
}

void transcript_screen::progress(const play_point& at) {
  line() << "== " << escape_controls(progress_text(at)) << "\n";
}

void transcript_screen::battle(const play_point& at, battle_step step, std::string_view zone) {
  switch (step) {
    case battle_step::begins:
      line() << "-- battle of " << escape_controls(at.module) << " begins --\n";
      break;
    case battle_step::zone_reached:
      line() << "-- zone " << escape_controls(zone) << " reached --\n";
      break;
    case battle_step::victory: line() << "-- victory --\n"; break;
  }
}

void transcript_screen::notice(std::string_view text) {
  line() << "(" << escape_controls(text) << ")\n";
}

void transcript_screen::failure(std::string_view text) {
  // Writes out any pending skip note and buffered output first, so the failure appears after them
  // when both streams reach the same terminal.
  line().flush();
  err_ << "kataribe: " << escape_controls(text) << "\n";
}

// With the player's Enter, a line or a question waits for it; every other pause goes by itself.
bool transcript_screen::wait() {
  // The exchange stands before the && so that the flag is cleared even without an input stream. A
  // second wait with no new line in between does not stop for Enter.
  bool by_hand = std::exchange(line_shown_, false) && options_.enter != nullptr;
  if (by_hand) {
    out_.flush();
    std::string reply;
    // Only a reply of exactly "q" or the end of the input quits; other text counts as Enter.
    // Quitting returns before the pick is printed.
    if (!std::getline(*options_.enter, reply) || reply == "q") {
      quit_ = true;
      return true;
    }
  }
  if (!question_pick_.empty()) {
    line() << "> " << question_pick_ << "\n";
    question_pick_.clear();
  }
  // True tells the caller that the player ended this pause, false that it passed by itself.
  return by_hand;
}

void transcript_screen::close_blocks() {
  // Leaves the count at zero, so calling this again prints nothing.
  for (; open_blocks_ > 0; --open_blocks_) line() << "[end, closed by the host]\n";
}

void transcript_screen::continued(std::string_view op) { line() << "-> " << op << "()\n"; }

}  // namespace kataribe::tools
