/*
 * Tests the values of one recorded host call against fixed limits and adds a message to the
 * caller's findings for each broken rule, going on after most of them so that one call can yield
 * several. Arguments are read by position: name, card, side, message and face at 0 to 4, then for
 * a question id, text, id, text at 5 to 8. The check of a line first judges speaker and side, then
 * the face by the kind of card, then the message, and last what holds for questions alone.
 */
#include "line_values.h"

#include <algorithm>
#include <array>
#include <span>

#include "kataribe/host.h"
#include "text.h"

namespace kataribe::tools {
namespace {

constexpr std::array<std::string_view, 7> main_cast = {
    "hero11010", "hero11070", "hero3140", "hero11030", "hero11040", "hero11020", "hero11050"};
// A subset of main_cast, and it has to stay one: a card listed only here would count as a guest,
// whose face must be "0", while a question from it demands "4".
constexpr std::array<std::string_view, 3> antagonists = {"hero11040", "hero11020", "hero11050"};

bool one_of(std::string_view value, std::span<const std::string_view> set) {
  return std::find(set.begin(), set.end(), value) != set.end();
}

bool is_antagonist(std::string_view card) { return one_of(card, antagonists); }

}  // namespace

std::string quote(std::string_view text) { return "\"" + std::string(text) + "\""; }

void findings::add(int line, std::string message) {
  found_.insert({std::max(line, 1), std::move(message)});
}

card_kind kind_of_card(std::string_view card) {
  if (card.empty() || card == "0") return card_kind::none;
  // The whole id is compared with the cast list, so "hero11040" is main cast while "card11040",
  // with the same digits, is other.
  if (digits_after(card, "hero", 4, 5) || digits_after(card, "card", 4, 5)) {
    return one_of(card, main_cast) ? card_kind::main_cast : card_kind::other;
  }
  return card_kind::malformed;
}

namespace {

// An empty message yields a single finding and ends the check. Lengths are counted in code points,
// not bytes, so a kana counts as one character.
void check_message(findings& out, int line, std::string_view message, std::size_t limit,
                   bool question) {
  if (message.empty()) {
    out.add(line, "empty message");
    return;
  }
  std::vector<std::string_view> lines = split_lines(message);
  if (lines.size() > 3)
    out.add(line, "message of " + std::to_string(lines.size()) + " text lines (at most 3)");
  for (std::string_view text : lines) {
    std::size_t n = code_points(text);
    if (n == 0) out.add(line, "empty text line in a message");
    if (n > limit) {
      out.add(line, "text line of " + std::to_string(n) + " characters (at most " +
                        std::to_string(limit) + " here)");
    }
  }
  if (question && has_player_mark(message)) out.add(line, "player-name mark in a question");
  // A single ○ passes as an ordinary character and eight as the mark; a run of seven or nine is
  // reported.
  for (std::size_t run : circle_runs(message)) {
    if (run != 1 && run != 8) {
      out.add(line,
              "a run of " + std::to_string(run) + " ○ is no player-name mark (eight ○ exactly)");
    }
  }
}

}  // namespace

void check_line_values(findings& out, int line, const host_call& c, int mode, bool question) {
  const std::string &name = c.text(0), &card = c.text(1), &message = c.text(3), &face = c.text(4);
  // A side that is missing or not a number reads as -1, so it is reported below instead of passing
  // as Left.
  long long side = c.number(2);
  if (side != 0 && side != 1)
    out.add(line, "side " + std::to_string(side) + " is neither Left (0) nor Right (1)");
  // An empty name makes the line narration. Card and face must then be empty strings: even "0",
  // which elsewhere stands for no portrait, is reported here.
  if (name.empty()) {
    if (question) out.add(line, "question without a speaker name");
    if (!card.empty()) out.add(line, "narration line with the card " + quote(card));
    if (!face.empty()) out.add(line, "narration line with the face " + quote(face));
    if (side != 0) out.add(line, "narration line not at Left");
  } else {
    if (mode == narration_mode) out.add(line, "a line with a speaker in a narration-mode block");
    std::size_t n = code_points(name);
    if (n > 11) out.add(line, "speaker name of " + std::to_string(n) + " characters (at most 11)");
    if (name.find('\n') != std::string::npos)
      out.add(line, "speaker name spans more than one line");
    if (has_player_mark(name)) out.add(line, "player-name mark in a speaker name");
    std::u32string marks = decode(name);
    bool only_question_marks =
        std::all_of(marks.begin(), marks.end(), [](char32_t c) { return c == U'?' || c == U'？'; });
    if (only_question_marks && name != hidden_name) {
      out.add(line,
              "hidden name " + quote(name) + " (the hidden name is \"？？？\", three U+FF1F)");
    }
  }
  // Which faces are allowed depends on the card, so a malformed id gets no finding about its face.
  switch (kind_of_card(card)) {
    case card_kind::malformed:
      out.add(line, "card id " + quote(card) +
                        " is not hero or card followed by 4 or 5 digits, \"\" or \"0\"");
      break;
    case card_kind::main_cast:
      // The length test keeps out "12", whose first character alone would pass.
      if (face.size() != 1 || face[0] < '1' || face[0] > '5') {
        out.add(line, "face " + quote(face) + " of the main-cast card " + card +
                          " (one of \"1\" to \"5\")");
      }
      break;
    case card_kind::other:
      if (face != "0")
        out.add(line, "face " + quote(face) + " of the guest card " + card + " (always \"0\")");
      break;
    case card_kind::none:
      // Without a name, a face that is not empty has been reported above already; the name test
      // avoids a second finding for it.
      if (!name.empty() && !face.empty() && face != "0") {
        out.add(line, "face " + quote(face) + " of a line without portrait (\"\" or \"0\")");
      }
      break;
  }
  // The condition groups as (question || narration) ? 24 : 25, so a text line of 25 characters
  // passes in a character-mode `say` but not in a question.
  std::size_t limit = question || mode == narration_mode ? 24 : 25;
  check_message(out, line, message, limit, question);
  if (!question) return;
  if (side != 1) out.add(line, "question not at Right");
  // Ids are compared as text: a number passed in their place reads as "" and is reported.
  if (c.text(5) != "1" || c.text(7) != "2") {
    out.add(line,
            "choice ids " + quote(c.text(5)) + " and " + quote(c.text(7)) + " (\"1\" and \"2\")");
  }
  for (std::size_t i : {6u, 8u}) {
    const std::string& text = c.text(i);
    std::size_t n = code_points(text);
    if (n == 0 || n > 14)
      out.add(line, "choice text of " + std::to_string(n) + " characters (1 to 14)");
    if (text.find('\n') != std::string::npos) out.add(line, "choice text spans more than one line");
    if (has_player_mark(text)) out.add(line, "player-name mark in a choice text");
  }
  // A malformed card passes the asker tests that follow, having been reported in the switch.
  card_kind asker = kind_of_card(card);
  if (asker == card_kind::none) out.add(line, "judge question asked without a portrait");
  if (asker == card_kind::main_cast && !is_antagonist(card)) {
    out.add(line,
            "judge question asked by the companion " + card + " (a guest or an antagonist asks)");
  }
  // Narrower than the range "1" to "5" tested above: face "2" is fine for an antagonist's `say`
  // but not for a question.
  if (is_antagonist(card) && face != "4") {
    out.add(line, "the antagonist " + card + " asks the judge question with the face " +
                      quote(face) + " (always \"4\")");
  }
}

// Operations other than these two pass without a finding. An argument that is no number reads as
// -1 and so fails.
void check_effect_values(findings& out, int line, const host_call& c) {
  if (c.op == "dialog.blackout" && c.number(0) != 0 && c.number(0) != 1) {
    out.add(line, "blackout mode " + std::to_string(c.number(0)) + " (0 or 1)");
  }
  if (c.op == "dialog.off" && c.number(0) != 0 && c.number(0) != 1) {
    out.add(line, "off at side " + std::to_string(c.number(0)) + " (Left or Right)");
  }
}

void check_voice_values(findings& out, int line, const host_call& c) {
  const std::string &card = c.text(0), &clip = c.text(1);
  // The empty prefix asks for bare digits: "11020" passes, "hero11020" does not. The clip name is
  // built from the card, so a bad card ends the check.
  if (!digits_after(card, "", 4, 5)) {
    out.add(line, "voice clip card " + quote(card) + " is not the digits of a card id");
    return;
  }
  // vo_pro_<card>_ and three digits, which a lowercase letter may follow (vo_pro_11020_006a).
  std::string stem = "vo_pro_" + card + "_";
  std::string_view take = clip;
  // Takes off one letter at most: "006a" becomes "006", but "006ab" keeps its "a" and fails the
  // test for three digits.
  if (!take.empty() && take.back() >= 'a' && take.back() <= 'z') take.remove_suffix(1);
  if (!digits_after(take, stem, 3, 3))
    out.add(line, "voice clip name " + quote(clip) + " is not " + stem + " and three digits");
}

}  // namespace kataribe::tools
