// The forms and limits of the values a line carries: sides, cards and faces, messages, choices,
// speaker names, the player-name mark, voice clips and effect arguments.
#pragma once

#include <set>
#include <string>
#include <string_view>
#include <tuple>

#include "recorder.h"

namespace kataribe::tools {

// What a check has found: (line, message) pairs in line order, each once.
class findings {
 public:
  void add(int line, std::string message);
  const std::set<std::tuple<int, std::string>>& all() const { return found_; }

 private:
  std::set<std::tuple<int, std::string>> found_;
};

enum class card_kind { none, main_cast, other, malformed };

// "" and "0" are no portrait; a portrait is hero or card followed by 4 or 5 digits.
card_kind kind_of_card(std::string_view card);

// The text in double quotes, for messages.
std::string quote(std::string_view text);

// A shown `say` (dialog.set_content) or `question` (dialog.set_question) in a block of `mode`.
void check_line_values(findings& out, int line, const host_call& c, int mode, bool question);
void check_voice_values(findings& out, int line, const host_call& c);
// blackout and off arguments.
void check_effect_values(findings& out, int line, const host_call& c);

}  // namespace kataribe::tools
