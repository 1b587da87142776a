// The story player: plays scene modules as the host game would, driving every entry from its own
// loop, on a screen that is either the terminal or a plain transcript.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "kataribe/host.h"
#include "kataribe/runtime.h"

namespace kataribe::tools {

// Where play stands: shown as progress.
struct play_point {
  std::string module;
  std::string entry;  // empty between entries
};

// "chapter 1 · area 011 · stage 01101c · start_battle", with the chapter and area that the story
// places the module in.
std::string progress_text(const play_point& at);

// A line shows a portrait unless its card is "" or "0".
inline bool has_portrait(std::string_view card) { return !card.empty() && card != "0"; }

// The expression word of a face: "4" neutral, "1" smiling, and so on.
std::string_view expression(std::string_view face);

// The battle stand-in that the player shows between entries.
enum class battle_step { begins, zone_reached, victory };

// The presenter the scripts talk to, and what the host shows between and around entries.
class screen : public dialog_presenter {
 public:
  virtual void progress(const play_point& at) = 0;
  // `zone` is the number of the zone reached ("02"), empty for the other steps.
  virtual void battle(const play_point& at, battle_step step, std::string_view zone) = 0;
  virtual void notice(std::string_view text) = 0;
  // A failure of a point of play, reported on stderr with its control characters escaped.
  virtual void failure(std::string_view text) = 0;
  // A line a script printed (within the bounds of printed_output): reported as a failure is, but
  // not shown as one.
  virtual void printed(std::string_view text) { failure(text); }
  // The script is suspended: the player advances or picks, or the effect plays. Returns once the
  // suspension may be lifted: true if the player moved on, false if the pause went by without.
  virtual bool wait() = 0;
  // Closes the blocks that a failed script left open.
  virtual void close_blocks() = 0;
  // The script called its continuation, `op` as "scene.judge".
  virtual void continued(std::string_view op) = 0;
  virtual bool quitting() const = 0;
  // Play is over.
  virtual void finish() {}
};

// Plays the modules in order, each stage through its entries as the host game calls them: the
// pre-battle dialog, the battle, the zone entry, the victory, `win`, and `judge` where the module
// defines it. A module without a script is skipped with a notice; an entry whose calls go past
// call_bound without the player moving on fails as one that does not come to an end. Returns the
// failures reported.
int play(const std::filesystem::path& root, const std::vector<std::string>& modules, screen& out);

}  // namespace kataribe::tools
