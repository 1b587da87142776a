// The bounds that the command holds the scripts to, beyond the script state's own limits: how long
// an entry may go on without the player, and how much of the scripts' calls and output the command
// keeps. Past a bound, an entry is stopped as one that does not come to an end, a record fails the
// script, and a text is cut with a mark that says how much was cut.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kataribe::tools {

// Calls that an entry may go through without the player moving on (calls on `dialog`, and the
// host's stepper calls), before it counts as an entry that does not come to an end. In a trace, a
// check and a transcript that advances by itself, every call counts; where the player advances by
// hand, each advance and pick starts the count afresh.
inline constexpr int call_bound = 10000;

// Why such an entry is stopped: "win failed: it does not come to an end (...)".
std::string does_not_end();

// The calls of the running entry since the player last moved on.
class call_count {
 public:
  // Counts a call: false once the calls are past their bound.
  bool count() { return ++count_ <= call_bound; }
  void attended() { count_ = 0; }  // the player moved on
  bool over() const { return count_ > call_bound; }

 private:
  int count_ = 0;
};

// Bytes of one text that the command keeps of a script: an argument of a host call, a printed
// line, a failure message, a text of the transcript.
inline constexpr std::size_t text_bound = 4096;
// Bytes of the texts of one entry's record of host calls, in all.
inline constexpr std::size_t record_bound = std::size_t{8} << 20;
// Bytes of printed lines passed on (escaped, as they are written) for one module, and for all.
inline constexpr std::size_t module_output_bound = std::size_t{64} << 10;
inline constexpr std::size_t output_bound = std::size_t{1} << 20;
// Bytes of printed lines shown as notices at one point of play on the terminal screen.
inline constexpr std::size_t printed_notice_bound = 2048;

// The mark of a cut, "… (cut: 12 more bytes)", where `what` says what the count counts.
std::string cut_mark(std::size_t count, std::string_view what = "bytes");

// `text`, or, past `bound` bytes, as many whole characters as fit in them and the cut mark.
std::string bounded(std::string_view text, std::size_t bound = text_bound);

// What the scripts print, as a command passes it on: each line cut past text_bound; the lines of a
// module past module_output_bound bytes, and all lines past output_bound bytes, dropped and
// counted (from a module's first line dropped on, all of its lines are).
class printed_output {
 public:
  // The line to pass on, "01101c: text" (the text alone where no module printed it), or nullopt
  // if it is dropped.
  std::optional<std::string> take(std::string_view module, std::string_view text);
  // A line for each module whose lines were dropped: "01101c: … (cut: 123 more bytes printed)".
  std::vector<std::string> cuts() const;

 private:
  struct count {
    std::size_t kept = 0;
    std::size_t dropped = 0;
  };
  std::map<std::string, count, std::less<>> modules_;
  std::size_t kept_ = 0;
};

}  // namespace kataribe::tools
