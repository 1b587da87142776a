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
  std::string entry;
  int chapter = 0;   // 0 outside the chapters
  std::string area;  // empty outside the stages
  bool opening = false;
};

// "chapter 1 · area 011 · stage 01101c · start_battle"
std::string describe(const play_point& at);

// The expression word of a face: "4" neutral, "1" smiling, and so on.
std::string_view expression(std::string_view face);

// The presenter the scripts talk to, and what the host shows between and around entries.
class screen : public dialog_presenter {
 public:
  virtual void progress(const play_point& at) = 0;
  // The battle stand-in: "begins", "zone 02", "victory".
  virtual void battle(const play_point& at, std::string_view event) = 0;
  virtual void notice(std::string_view text) = 0;
  // A failure of a point of play, reported on stderr.
  virtual void failure(std::string_view text) = 0;
  // The script is suspended: the player advances or picks, or the effect plays. Returns once the
  // suspension may be lifted.
  virtual void wait() = 0;
  // Closes the blocks that a failed script left open.
  virtual void close_blocks() = 0;
  virtual void continued(std::string_view op) = 0;
  virtual bool quitting() const = 0;
  // Play is over.
  virtual void finish() {}
};

// Plays the modules in order, each stage through its entries as the host game calls them: the
// pre-battle dialog, the battle, the zone entry, the victory, `win`, and `judge` where the module
// defines it. A module without a script is skipped with a notice. Returns the failures reported.
int play(const std::filesystem::path& root, const std::vector<std::string>& modules, screen& out);

}  // namespace kataribe::tools
