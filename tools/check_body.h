// The check of one run of an entry: its dialog blocks and verbs, its one continuation, the judge
// question and its reply lines, the values of each line shown, and how the run ended.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "line_values.h"
#include "recorder.h"

namespace kataribe::tools {

// The speaker name of each card across a module: one per card, besides the hidden name.
class speaker_names {
 public:
  void note(findings& out, int line, std::string_view card, std::string_view name);

 private:
  std::map<std::string, std::pair<std::string, int>, std::less<>> names_;  // card: name, line
};

// Checks the host calls of one run of `entry` (defined at `entry_line`) and how the run ended.
// `choice` is the pick the host reported in a judge entry (1 or 2), 0 in the others.
void check_body(findings& out, speaker_names& names, std::string_view module,
                std::string_view entry, int entry_line, const std::vector<host_call>& calls,
                const entry_run& run, int choice);

// Finds "module:N:" in a Lua message; gives N and leaves the message after it, or gives 0.
int line_in(std::string_view module, std::string& message);

}  // namespace kataribe::tools
