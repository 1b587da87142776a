// The check of one run of an entry: its dialog blocks and verbs, its one continuation, the judge
// question and its reply lines, the values of each line shown, and how the run ended.
#pragma once

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "line_values.h"
#include "recorder.h"

namespace kataribe::tools {

// What the lines of a module show, gathered across its entries (a judge entry runs twice, so a
// line may be noted twice).
class module_lines {
 public:
  // A shown `say` (dialog.set_content) or `question` (dialog.set_question) at a file line.
  void note(int line, const host_call& c);

  // Each card's speaker names, taken in line order, come one after another, each in one unbroken
  // run of the card's lines: a card never goes back to a name it has left. The hidden name
  // "？？？" is left out.
  void check_name_runs(findings& out) const;

  // Every speaker name, narration's empty one aside.
  const std::set<std::string, std::less<>>& speakers() const { return speakers_; }
  // The messages, question texts and choice texts shown, by file line.
  const std::map<int, std::set<std::string>>& texts() const { return texts_; }

 private:
  std::map<int, std::pair<std::string, std::string>> card_names_;  // line: card, name
  std::set<std::string, std::less<>> speakers_;
  std::map<int, std::set<std::string>> texts_;
};

// Checks the host calls of one run of `entry` (defined at `entry_line`) and how the run ended.
// `choice` is the pick the host reported in a judge entry (1 or 2), 0 in the others.
void check_body(findings& out, module_lines& lines, std::string_view module, std::string_view entry,
                int entry_line, const std::vector<host_call>& calls, const entry_run& run,
                int choice);

// Finds "module:N:" in a Lua message; gives N and leaves the message after it, or gives 0.
int line_in(std::string_view module, std::string& message);

}  // namespace kataribe::tools
