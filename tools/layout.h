// The terminal screen laid out for a size: where each frame and each piece of text goes, without
// drawing anything. Every piece of text is fitted to its place: text of a box and the notices wrap
// inside their width, a title fits between the corners of its border, and a screen too small for
// what it must show says so, with the size it needs.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "screen_presenter.h"

namespace kataribe::tools {

// Below this, no screen is drawn but the notice that says the size needed.
inline constexpr int min_columns = 40;
inline constexpr int min_rows = 12;

// Every key that advances, as the terminal takes them (curses_session.cpp), for the key row.
inline constexpr std::string_view advance_keys = "Enter/Space/→/↓/PgDn";

enum class hue { none, speaking, notice, red };

struct look {
  bool bold = false;
  bool dim = false;
  bool reverse = false;
  hue color = hue::none;
};

// Where a piece of text belongs: inside a frame, on a frame's border between its corners (a
// title), or apart from every frame (the header, notices, the battle stand-in).
enum class place { inside, border, apart };

struct text_op {
  int y = 0;
  int x = 0;
  std::string text;  // printable, measured with cell_width
  look style;
  place where = place::apart;
};

struct frame_op {
  int top = 0;
  int left = 0;
  int height = 0;
  int width = 0;
  look style;
};

struct drawing {
  bool too_small = false;  // the screen says the size it needs instead of what it must show
  // The notices, which do not fit beside the point of play, show on a page of their own instead
  // (not while lines fly past skipping: they then wait): `notice_rows` of their rows from
  // screen_content::notice_row, and `more_notices` if rows of theirs come after the page.
  bool notice_page = false;
  int notice_rows = 0;
  bool more_notices = false;
  std::optional<look> fill;  // the whole screen, under all else (the flashes)
  std::vector<frame_op> frames;
  std::vector<text_op> texts;
};

drawing lay_out(const screen_content& v, int rows, int columns);

}  // namespace kataribe::tools
