// The screen on a terminal (ncursesw): portraits at both sides, the speaker's name and message, the
// two choices of a question, voice clip markers, notices and a look for every effect. Keys: Enter,
// Space, →, ↓ or PgDn advance (and turn the pages of notices), 1 and 2 pick, s toggles skipping (a
// question ends it), q quits; keys pressed while an effect plays are dropped.
#pragma once

#include <memory>
#include <ostream>
#include <string>

#include "play.h"

namespace kataribe::tools {

struct terminal_options {
  std::string player_name = "旅人";
  bool skip = false;  // start with skipping on
};

enum class terminal_support { unknown, cannot_address, usable };

// What TERM names: a terminal of no known description, one that cannot move the cursor (such as
// dumb), or one the screen can be drawn on.
terminal_support probe_terminal();

// Takes over the terminal until destroyed; throws std::runtime_error if the terminal named by TERM
// cannot be driven. Failures are written to `err` once the terminal is given back, unless `err` is
// not the terminal. A stop signal ends play as q does and is raised again once the terminal is
// given back.
std::unique_ptr<screen> make_terminal_screen(std::ostream& err, terminal_options options);

}  // namespace kataribe::tools
