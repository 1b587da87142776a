// From the top: the header (where play stands, SKIP), the stage (the portraits above the message
// box, or the narration frame, or the battle stand-in), the rows of the notices (a tall screen
// keeps one for them), the key row. The message box is as tall as the longest line the scripts may
// hold needs at this width, so that it keeps its size from line to line, and taller for a line
// that needs more; it gives up rows to the notices down to what the line needs. Notices that do
// not fit beside the point of play show on pages of their own before it.

#include "layout.h"

#include <algorithm>

#include "catalogue.h"
#include "text.h"

namespace kataribe::tools {
namespace {

// The longest text line and choice the scripts hold, in cells: 25 full-width characters a text
// line (24 in narration and questions), three text lines, 14 characters a choice.
constexpr int longest_line = 50;
constexpr int longest_question_line = 48;
constexpr int longest_choice = 28;
constexpr int text_lines = 3;

constexpr int choice_prefix = 4;  // "[1] "
constexpr int choice_gap = 4;     // between choices side by side
constexpr int portrait_width = 28;
constexpr int portrait_height = 4;

constexpr look bold_look{.bold = true};
constexpr look dim_look{.dim = true};
constexpr look bar_look{.reverse = true};
constexpr look notice_look{.bold = true, .color = hue::notice};

int rows_for(int cells, int width) { return std::max(1, (cells + width - 1) / width); }

std::string padded(std::string_view text, int width) {
  std::string out = fit_cells(text, width);
  return out + std::string(std::max(0, width - cell_width(out)), ' ');
}

std::string joined(const std::vector<std::string>& parts, std::string_view between) {
  std::string out;
  for (const std::string& p : parts) {
    if (p.empty()) continue;
    if (!out.empty()) out += between;
    out += p;
  }
  return out;
}

// "hero11070 (smiling)", or the card alone for a line without face.
std::string card_and_face(const portrait& p) {
  std::string_view word = expression(p.face);
  return word.empty() ? p.card : p.card + " (" + std::string(word) + ")";
}

class builder {
 public:
  builder(int rows, int columns) : rows(rows), columns(columns) {}

  const int rows, columns;
  int dx = 0;  // sideways offset of the stage, for the shake
  drawing out;

  // `text` fitted to `width` cells at (y, x).
  void text(int y, int x, std::string_view s, int width, look style, place where = place::apart) {
    std::string fitted = fit_cells(s, std::min(width, columns - x - dx));
    if (y < 0 || y >= rows || fitted.empty()) return;
    out.texts.push_back({y, x + dx, std::move(fitted), style, where});
  }
  // `text` centred in the `width` cells from `x`.
  void centred(int y, int x, int width, std::string_view s, look style,
               place where = place::apart) {
    int w = std::min(cell_width(fit_cells(s, width)), width);
    text(y, x + (width - w) / 2, s, width, style, where);
  }
  void frame(int top, int x, int height, int width, look style) {
    out.frames.push_back({top, x + dx, height, width, style});
  }
};

// The rows between the header and the notice and key rows.
struct stage_area {
  int top = 1;
  int end = 0;  // one past the last row
  int height() const { return end - top; }
};

// A screen too small for what it must show: the size it needs, and the size it has.
drawing too_small(int rows, int columns, int need_rows, int need_columns, bool for_line) {
  builder b(rows, columns);
  b.out.too_small = true;
  std::vector<std::string> lines = {
      for_line ? "This line needs a larger terminal" : "The terminal is too small",
      "kataribe needs " + std::to_string(need_columns) + "x" + std::to_string(need_rows),
      "(this one is " + std::to_string(columns) + "x" + std::to_string(rows) + ")"};
  int shown = std::min<int>(lines.size(), rows);
  int y = (rows - shown) / 2;
  for (int i = 0; i < shown; ++i)
    b.centred(y + i, 0, columns, lines[i], i == 0 ? bold_look : look{});
  return b.out;
}

// Where play stands, and SKIP. When it must be cut, the least part goes first: the program's
// name, the chapter, the area, the count of skipped verbs, the word "stage"; the stage and the
// entry stay.
void header(builder& b, const screen_content& v) {
  story_place in_story = place_of(v.at.module);
  bool stage = !in_story.area.empty();
  std::string chapter = in_story.opening       ? "opening"
                        : in_story.chapter > 0 ? "chapter " + std::to_string(in_story.chapter)
                                               : "";
  std::string area = stage ? "area " + in_story.area : "";
  for (int level = 0; level <= 5; ++level) {
    std::vector<std::string> parts = {
        level < 1 ? "kataribe" : "", level < 2 ? chapter : "", level < 3 ? area : "",
        stage && level < 5 ? "stage " + v.at.module : v.at.module, v.at.entry};
    if (v.at.module.empty()) parts = {"kataribe"};
    std::string where = " " + joined(parts, " · ") + " ";
    std::string flag;
    if (v.skipping) flag = level < 4 ? " SKIP " + std::to_string(v.skipped) + " " : " SKIP ";
    int flag_width = cell_width(flag);
    if (cell_width(where) + flag_width > b.columns && level < 5) continue;
    b.text(0, 0, padded(where, b.columns - flag_width), b.columns - flag_width, bar_look);
    if (!flag.empty())
      b.text(0, b.columns - flag_width, flag, flag_width, {.bold = true, .reverse = true});
    return;
  }
}

// The key row: the first of its forms that fits. While lines fly past skipping, no key advances.
std::string keys_for(const screen_content& v, bool page, int width) {
  std::string advance(advance_keys);
  std::vector<std::string> forms;
  if (page) {
    forms = {advance + " next · q quit"};
  } else if (v.ended) {
    forms = {"any key ends play"};
  } else if (v.question && !v.picked) {
    forms = {"1/2 choose · q quit"};
  } else if (v.skipping) {
    forms = {"s stop skipping · q quit"};
  } else {
    forms = {advance + " next · s skip · q quit", advance + " · s skip · q quit"};
  }
  for (const std::string& f : forms) {
    if (cell_width(f) <= width) return f;
  }
  return forms.back();
}

// The notices wrapped to `width`, one after another.
std::vector<std::string> wrapped_notices(const screen_content& v, int width) {
  std::vector<std::string> rows;
  for (const breakable_line& notice : v.notices) {
    for (std::string& row : notice.rows(width)) rows.push_back(std::move(row));
  }
  return rows;
}

// The key row, and above it the rows of the notices (a tall screen keeps one row for them). Gives
// the rows left for the stage.
stage_area bottom(builder& b, const screen_content& v, const std::vector<std::string>& notes) {
  bool tall = b.rows >= 16;
  int last = b.rows - 1, width = b.columns - 2;
  b.text(last, 1, keys_for(v, false, width), width, dim_look);
  int shown = static_cast<int>(notes.size());
  for (int i = 0; i < shown; ++i) b.text(last - shown + i, 1, notes[i], width, notice_look);
  return {tall ? 2 : 1, last - std::max(shown, tall ? 1 : 0)};
}

// The notices on a page of their own, under the header.
drawing notice_page(const screen_content& v, int rows, int columns,
                    const std::vector<std::string>& notes) {
  builder b(rows, columns);
  header(b, v);
  int top = rows >= 16 ? 2 : 1, last = rows - 1, width = columns - 2;
  int room = last - top;
  int first = std::clamp(v.notice_row, 0, static_cast<int>(notes.size()) - 1);
  int shown = std::min(room, static_cast<int>(notes.size()) - first);
  for (int i = 0; i < shown; ++i) b.text(top + i, 1, notes[first + i], width, notice_look);
  b.text(last, 1, keys_for(v, true, width), width, dim_look);
  b.out.notice_page = true;
  b.out.notice_rows = room;
  b.out.more_notices = first + shown < static_cast<int>(notes.size());
  return b.out;
}

// The centred lines of the battle stand-in and of the end of play. Gives the rows the stage
// lacks, 0 if they fit.
int centred_lines(builder& b, stage_area s, const std::string& first, const std::string& second) {
  int need = second.empty() ? 1 : 3;
  if (s.height() < need) return need - s.height();
  int y = std::clamp(s.top + s.height() / 2 - 1, s.top, s.end - need);
  b.centred(y, 0, b.columns, first, bold_look);
  if (!second.empty()) b.centred(y + 2, 0, b.columns, second, dim_look);
  return 0;
}

// Narration: the text alone in a frame over the whole stage, each row centred, with the voice
// clip on the row right above it. Gives the rows the stage lacks, 0 if it fits.
int narration(builder& b, const screen_content& v, stage_area s) {
  int inner_width = b.columns - 4, text_width = b.columns - 8;
  std::vector<std::string> rows;
  for (const breakable_line& line : v.message) {
    for (std::string& row : line.rows(text_width)) rows.push_back(std::move(row));
  }
  int voice = v.voice.empty() ? 0 : 1;
  int needed = static_cast<int>(rows.size()) + voice, inner = s.height() - 2;
  if (needed > inner) return needed - inner;
  b.frame(s.top, 1, s.height(), b.columns - 2, {});
  int y = s.top + 1 + (inner - needed) / 2;
  if (voice) b.centred(y++, 2, inner_width, "♪ " + v.voice, {.color = hue::notice}, place::inside);
  for (const std::string& row : rows) b.centred(y++, 2, inner_width, row, {}, place::inside);
  return 0;
}

void portrait_box(builder& b, const screen_content& v, int at, int top, int x, int width) {
  const portrait& p = v.sides[at];
  if (!p.shown) return;
  bool speaking = v.speaking == at;
  look style = speaking ? look{.bold = true, .color = hue::speaking} : dim_look;
  b.frame(top, x, portrait_height, width, style);
  if (!p.name.empty()) {
    b.text(top, x + 1, (speaking ? " ▶ " : " ") + p.name + " ", width - 2, style, place::border);
  }
  b.text(top + 1, x + 2, p.card, width - 4, style, place::inside);
  std::string_view word = expression(p.face);
  if (!word.empty()) {
    b.text(top + 2, x + 2, "(" + std::string(word) + ")", width - 4, style, place::inside);
  }
}

// The message box: the speaker's name in its title (with the portrait, if the portraits have no
// room), the voice clip on its border, the message, and a question's choices, side by side where
// they fit and else one under the other. Gives the rows the stage lacks, 0 if it fits.
int dialog(builder& b, const screen_content& v, stage_area s) {
  int text_width = b.columns - 6, choice_width = text_width - 2 - choice_prefix;
  int message_rows = 0;
  for (const breakable_line& line : v.message) message_rows += line.row_count(text_width);
  const auto& [first, second] = v.choices;
  bool side_by_side =
      2 * choice_prefix + first.cells() + choice_gap + second.cells() <= text_width - 2;
  int choice_rows = !v.question    ? 0
                    : side_by_side ? 1
                                   : first.row_count(choice_width) + second.row_count(choice_width);
  int gap = v.question ? 1 : 0;
  // The box holds the longest line and the longest question at this width.
  int longest_choices = 2 * choice_prefix + 2 * longest_choice + choice_gap <= text_width - 2
                            ? 1
                            : 2 * rows_for(longest_choice, choice_width);
  int usual =
      std::max(text_lines * rows_for(longest_line, text_width),
               text_lines * rows_for(longest_question_line, text_width) + longest_choices + 1);
  int inner_most = s.height() - 2;
  int content = message_rows + choice_rows;
  if (content > inner_most) return content - inner_most;
  int inner = std::min(std::max(usual, content + gap), inner_most);
  if (content + gap > inner) gap = 0;
  int top = s.end - inner - 2;

  bool portraits = b.columns >= 2 * portrait_width + 4 && top - s.top >= portrait_height + 1;
  if (portraits) {
    portrait_box(b, v, left_portrait, top - portrait_height - 1, 1, portrait_width);
    portrait_box(b, v, right_portrait, top - portrait_height - 1, b.columns - 1 - portrait_width,
                 portrait_width);
  }
  b.frame(top, 1, inner + 2, b.columns - 2, v.question ? bold_look : look{});

  int title_room = b.columns - 6;  // between the corners, a cell of border each side
  std::string title;
  if (!v.name.empty()) {
    std::vector<std::string> tries = {v.name};
    if (!portraits && v.speaking >= 0 && v.sides[v.speaking].shown) {
      const portrait& p = v.sides[v.speaking];
      tries.insert(tries.begin(), {v.name + " · " + card_and_face(p), v.name + " · " + p.card});
    }
    title = tries.back();
    for (const std::string& t : tries) {
      if (cell_width(t) + 2 <= title_room) {
        title = t;
        break;
      }
    }
    title = fit_cells(" " + title + " ", title_room);
    b.text(top, 3, title, title_room, bold_look, place::border);
  }
  if (!v.voice.empty()) {
    std::string mark = fit_cells(" ♪ " + v.voice + " ", title_room);
    int x = b.columns - 3 - cell_width(mark);
    bool beside_title = title.empty() || 3 + cell_width(title) < x;
    b.text(beside_title ? top : top + inner + 1, x, mark, title_room, {.color = hue::notice},
           place::border);
  }

  int y = top + 1;
  for (const breakable_line& line : v.message) {
    for (const std::string& row : line.rows(text_width)) {
      b.text(y++, 3, row, text_width, {}, place::inside);
    }
  }
  if (!v.question) return 0;
  y += gap;
  int x = 5;
  for (int i = 0; i < 2; ++i) {
    look style = v.picked == i ? look{.reverse = true} : bold_look;
    std::string prefix = "[" + std::to_string(i + 1) + "] ";
    const breakable_line& choice = v.choices[i];
    if (side_by_side) {
      std::string text = prefix + choice.rows(text_width).front();
      b.text(y, x, text, text_width - 2, style, place::inside);
      x += cell_width(text) + choice_gap;
      continue;
    }
    bool lead = true;
    for (const std::string& row : choice.rows(choice_width)) {
      b.text(y++, lead ? 5 : 5 + choice_prefix, lead ? prefix + row : row,
             lead ? choice_width + choice_prefix : choice_width, style, place::inside);
      lead = false;
    }
  }
  return 0;
}

drawing effect_look_drawing(effect_look effect, int rows, int columns) {
  builder b(rows, columns);
  switch (effect) {
    case effect_look::flash:
      b.out.fill = look{.reverse = true};
      b.centred(rows / 2, 0, columns, "✦", {.bold = true, .reverse = true});
      break;
    case effect_look::red_flash:
      b.out.fill = look{.reverse = true, .color = hue::red};
      b.centred(rows / 2, 0, columns, "✸", {.bold = true, .reverse = true, .color = hue::red});
      break;
    case effect_look::scene_cut: b.centred(rows / 2, 0, columns, "・ ・ ・", dim_look); break;
    default: b.centred(rows / 2, 0, columns, "・ ・ ・   ・ ・ ・", dim_look); break;
  }
  return b.out;
}

// The header, the key row with the notices' rows above it, and the stage between them. Gives the
// rows the stage lacks, 0 if it fits.
int lay_out_stage(builder& b, const screen_content& v, const std::vector<std::string>& notes) {
  header(b, v);
  stage_area s = bottom(b, v, notes);
  b.dx = v.shake;
  if (v.ended) return centred_lines(b, s, "The end of play", "(any key)");
  if (!v.battle.empty()) return centred_lines(b, s, v.battle, v.skipping ? "" : "(Enter)");
  if (v.open_blocks == 0) return 0;
  return v.mode == display_mode::narration ? narration(b, v, s) : dialog(b, v, s);
}

}  // namespace

drawing lay_out(const screen_content& v, int rows, int columns) {
  if (v.effect != effect_look::none && v.effect != effect_look::shake) {
    return effect_look_drawing(v.effect, rows, columns);
  }
  if (rows < min_rows || columns < min_columns) {
    return too_small(rows, columns, min_rows, min_columns, false);
  }
  std::vector<std::string> notes = wrapped_notices(v, columns - 2);
  builder b(rows, columns);
  int lacking = lay_out_stage(b, v, notes);
  if (lacking == 0) return b.out;
  if (!notes.empty()) {
    builder alone(rows, columns);
    lacking = lay_out_stage(alone, v, {});
    if (lacking == 0) {
      return v.skipping && !v.ended ? alone.out : notice_page(v, rows, columns, notes);
    }
  }
  return too_small(rows, columns, rows + lacking, columns, true);
}

}  // namespace kataribe::tools
