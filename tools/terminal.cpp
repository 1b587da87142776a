// The terminal screen. Text is drawn with ncursesw and measured in cells with the locale's
// wcwidth; nothing here writes escape codes of its own. The presenter methods note what the
// scripts hand over and draw it; waiting for the player happens in wait(), outside the scripts
// (while skipping, is_skipping pauses a moment so that the lines can be seen flying past).
//
// The terminal is given back on every way out: the destructor on a normal end or an exception,
// and a stop signal ends play as q does, after which the destructor gives the terminal back and
// raises the signal again, so that the caller sees it.

#include "terminal.h"

#include <unistd.h>

#define NCURSES_WIDECHAR 1
#include <ncursesw/curses.h>

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

#include "curses_session.h"
#include "text.h"

namespace kataribe::tools {
namespace {

attr_t color_or(short pair, attr_t fallback) { return has_colors() ? COLOR_PAIR(pair) : fallback; }

// ---- The screen

// The two portraits, indexed by the integer of their side.
constexpr int left = static_cast<int>(side::left);
constexpr int right = static_cast<int>(side::right);

// What the script waits for at its next pause.
enum class pending { none, line, question, effect };

enum class effect_look { flash, red_flash, shake, scene_cut, long_scene_cut };

struct portrait {
  std::string card;
  std::string face;
  bool shown = false;
  std::string name;  // the speaker shown with it
};

// "hero11070 (smiling)", or the card alone for a line without face.
std::string card_and_face(const portrait& p) {
  std::string_view word = expression(p.face);
  return word.empty() ? p.card : p.card + " (" + std::string(word) + ")";
}

class terminal_screen final : public screen {
 public:
  terminal_screen(std::ostream& err, terminal_options options)
      : err_(err), options_(std::move(options)), skipping_(options_.skip) {
    err_is_terminal_ = isatty(STDERR_FILENO);
    draw();
  }

  ~terminal_screen() override {
    curses_.end();
    for (const std::string& f : failures_) err_ << "kataribe: " << f << "\n";
    err_.flush();
    curses_.raise_stop_signal();
  }

  void create(display_mode mode) override {
    ++open_blocks_;
    mode_ = mode;
    clear_block();
    draw();
  }
  void destroy() override {
    if (open_blocks_ > 0) --open_blocks_;
    clear_block();
    draw();
  }
  void set_content(const line_content& line) override {
    show(line);
    question_ = false;
    pending_ = pending::line;
    draw();
  }
  void set_question(const line_content& line, const choice& first, const choice& second) override {
    show(line);
    question_ = true;
    picked_.reset();
    choices_ = {{{std::string(first.id), std::string(first.text)},
                 {std::string(second.id), std::string(second.text)}}};
    pending_ = pending::question;
    draw();
  }
  void play_voice(std::string_view, std::string_view clip) override {
    voice_ = clip;
    voice_fresh_ = true;
    draw();
  }
  bool flash() override { return effect(effect_look::flash); }
  bool redflash() override { return effect(effect_look::red_flash); }
  bool shake() override { return effect(effect_look::shake); }
  bool blackout(int mode) override {
    return effect(mode == 1 ? effect_look::long_scene_cut : effect_look::scene_cut);
  }
  bool off(side position) override {
    int at = static_cast<int>(position);
    if (at == left || at == right) sides_[at] = {};
    if (speaking_ == at) speaking_ = -1;
    draw();
    return false;
  }
  bool is_skipping() override {
    if (skipping_ && !quitting()) {
      take_waiting_keys();
      ++skipped_;
      draw();
      napms(12);  // lets the skipped lines be seen flying past, and skipping be stopped
    }
    return skipping_ || quitting();
  }
  std::optional<std::string> get_selected_id() override {
    if (!picked_) return std::nullopt;
    return choices_[*picked_].first;
  }

  void progress(const play_point& at) override {
    progress_ = describe(at);
    draw();
  }
  void battle(const play_point& at, battle_step step, std::string_view zone) override;
  void notice(std::string_view text) override {
    notice_ = text;
    draw();
  }
  void failure(std::string_view text) override {
    notice_ = "failed: " + std::string(text);
    if (err_is_terminal_) {
      failures_.emplace_back(text);
    } else {
      err_ << "kataribe: " << text << "\n";
      err_.flush();
    }
    draw();
  }
  void wait() override;
  void close_blocks() override {
    open_blocks_ = 0;
    clear_block();
    draw();
  }
  void continued(std::string_view) override {}
  bool quitting() const override { return quit_ || curses_session::stopping(); }
  void finish() override;

 private:
  void show(const line_content& line) {
    if (!voice_fresh_) voice_.clear();
    voice_fresh_ = false;
    name_ = replace_player_mark(line.name, options_.player_name);
    message_ = replace_player_mark(line.message, options_.player_name);
    speaking_ = line.position == side::right ? right : left;
    if (mode_ != display_mode::narration) {
      sides_[speaking_] = {std::string(line.card), std::string(line.face), has_portrait(line.card),
                           name_};
    }
  }
  void clear_block() {
    sides_ = {};
    speaking_ = -1;
    name_.clear();
    message_.clear();
    voice_.clear();
    question_ = false;
    pending_ = pending::none;
  }
  bool effect(effect_look look) {
    effect_ = look;
    pending_ = pending::effect;
    return true;
  }

  void take_waiting_keys();
  void wait_advance();
  void wait_pick();
  void play_effect();

  void put(int y, int x, std::string_view text, attr_t attr = A_NORMAL);
  void put_centered(int y, std::string_view text, attr_t attr = A_NORMAL);
  void frame(int top, int left, int height, int width, attr_t attr = A_NORMAL);
  void fill(chtype look);
  void draw(int dx = 0);
  void draw_status();
  void draw_narration(int rows, int cols);
  void draw_dialog(int rows, int cols);
  void draw_portrait(int side, int top, int x, int width);
  void draw_choices(int y);
  void draw_end();

  curses_session curses_;
  std::ostream& err_;
  terminal_options options_;
  bool err_is_terminal_ = false;
  std::vector<std::string> failures_;  // kept for stderr until the terminal is given back
  bool skipping_;
  bool quit_ = false;
  int skipped_ = 0;
  int dx_ = 0;  // sideways offset of everything drawn, for the shake
  display_mode mode_ = display_mode::character;
  int open_blocks_ = 0;
  std::array<portrait, 2> sides_;
  int speaking_ = -1;  // the side of the line shown, -1 for none
  std::string name_, message_, voice_;
  bool voice_fresh_ = false;  // the voice clip came after the last line, so it voices the next
  bool question_ = false;
  std::array<std::pair<std::string, std::string>, 2> choices_;  // id, text
  std::optional<int> picked_;
  pending pending_ = pending::none;
  effect_look effect_ = effect_look::flash;
  std::string progress_, notice_, battle_;
};

// ---- Keys

// Keys pressed while lines fly past: s stops skipping, q quits.
void terminal_screen::take_waiting_keys() {
  for (key_action a = curses_.waiting_key(); a != key_none; a = curses_.waiting_key()) {
    if (a == key_skip) skipping_ = false;
    if (a == key_quit) quit_ = true;
  }
}

// Waits for the player to advance; s turns skipping on and advances too.
void terminal_screen::wait_advance() {
  for (;;) {
    switch (curses_.next_key()) {
      case key_advance:
        return;
      case key_skip:
        skipping_ = true;
        draw();
        return;
      case key_quit:
        quit_ = true;
        return;
      case key_resize:
        draw();
        break;
      default:
        break;
    }
  }
}

// Waits for a pick of the question; s toggles skipping meanwhile, for the lines after it.
void terminal_screen::wait_pick() {
  while (!picked_ && !quit_) {
    switch (curses_.next_key()) {
      case key_one:
        picked_ = 0;
        break;
      case key_two:
        picked_ = 1;
        break;
      case key_skip:
        skipping_ = !skipping_;
        break;
      case key_quit:
        quit_ = true;
        break;
      default:
        break;
    }
    draw();
  }
}

void terminal_screen::wait() {
  pending now = pending_;
  pending_ = pending::none;
  switch (now) {
    case pending::effect:
      play_effect();
      break;
    case pending::line:
      if (!skipping_) wait_advance();
      break;
    case pending::question:
      wait_pick();
      break;
    case pending::none:
      break;
  }
}

// ---- Drawing

void terminal_screen::put(int y, int x, std::string_view text, attr_t attr) {
  int rows = getmaxy(stdscr), cols = getmaxx(stdscr);
  x = std::max(0, x + dx_);
  if (y < 0 || y >= rows || x >= cols) return;
  std::string piece = wrap_cells(printable(text), cols - x).front();
  if (cell_width(piece) > cols - x) return;  // one wide character with one cell left
  attron(attr);
  mvaddstr(y, x, piece.c_str());
  attroff(attr);
}

void terminal_screen::put_centered(int y, std::string_view text, attr_t attr) {
  int cols = getmaxx(stdscr);
  put(y, std::max(0, (cols - cell_width(text)) / 2), text, attr);
}

void terminal_screen::frame(int top, int x, int height, int width, attr_t attr) {
  x += dx_;
  if (height < 2 || width < 2) return;
  attron(attr);
  mvaddch(top, x, ACS_ULCORNER);
  mvhline(top, x + 1, ACS_HLINE, width - 2);
  mvaddch(top, x + width - 1, ACS_URCORNER);
  mvvline(top + 1, x, ACS_VLINE, height - 2);
  mvvline(top + 1, x + width - 1, ACS_VLINE, height - 2);
  mvaddch(top + height - 1, x, ACS_LLCORNER);
  mvhline(top + height - 1, x + 1, ACS_HLINE, width - 2);
  mvaddch(top + height - 1, x + width - 1, ACS_LRCORNER);
  attroff(attr);
}

void terminal_screen::fill(chtype look) {
  int rows = getmaxy(stdscr), cols = getmaxx(stdscr);
  for (int y = 0; y < rows; ++y) mvhline(y, 0, ' ' | look, cols);
}

// The top row: where play stands, and whether skipping is on.
void terminal_screen::draw_status() {
  int cols = getmaxx(stdscr);
  attron(A_REVERSE);
  mvhline(0, 0, ' ', cols);
  attroff(A_REVERSE);
  put(0, 1, "kataribe · " + progress_, A_REVERSE);
  if (skipping_) {
    std::string flag = " SKIP " + std::to_string(skipped_) + " ";
    put(0, std::max(0, cols - cell_width(flag) - 1), flag, A_REVERSE | A_BOLD);
  }
}

// Narration: the text alone, centred, full width.
void terminal_screen::draw_narration(int rows, int cols) {
  frame(2, 1, std::max(3, rows - 5), cols - 2);
  if (!voice_.empty()) put(3, 4, "♪ " + voice_, color_or(curses_session::notice_pair, A_BOLD));
  int width = std::max(10, cols - 6) - 4;
  std::vector<std::string> rows_text;
  for (std::string_view row : split_lines(message_)) {
    for (std::string& piece : wrap_cells(row, width)) rows_text.push_back(std::move(piece));
  }
  int y = std::max(4, (rows - static_cast<int>(rows_text.size())) / 2);
  for (const std::string& row : rows_text) put_centered(y++, row);
}

// The message box sits above the notice and key rows; the portraits go above it when there is
// room, else the speaker's portrait is named in the box's title.
void terminal_screen::draw_dialog(int rows, int cols) {
  int height = std::clamp(rows - 4, 3, 7);
  int box = rows - 2 - height;
  int width = std::min(28, (cols - 6) / 2);
  bool portraits = box >= 6 && width >= 14;
  if (portraits) {
    draw_portrait(left, 2, 2, width);
    draw_portrait(right, 2, cols - 2 - width, width);
  }
  frame(box, 1, height, cols - 2, question_ ? A_BOLD : A_NORMAL);
  std::string title = name_;
  if (!portraits && speaking_ >= 0 && sides_[speaking_].shown) {
    title += " · " + card_and_face(sides_[speaking_]);
  }
  if (!title.empty()) put(box, 3, " " + title + " ", A_BOLD);
  if (!voice_.empty()) put(box, cols - 6 - cell_width(voice_), " ♪ " + voice_ + " ");
  int y = box + 1;
  int text_width = std::max(10, cols - 6) - 2;
  for (std::string_view row : split_lines(message_)) {
    for (const std::string& piece : wrap_cells(row, text_width)) put(y++, 3, piece);
  }
  if (question_) draw_choices(y + 1);
}

void terminal_screen::draw_portrait(int side, int top, int x, int width) {
  const portrait& p = sides_[side];
  if (!p.shown) return;
  bool speaking = speaking_ == side;
  attr_t look = speaking ? (A_BOLD | color_or(curses_session::speaking_pair, A_NORMAL)) : A_DIM;
  frame(top, x, 4, width, look);
  if (!p.name.empty()) put(top, x + 2, (speaking ? "▶ " : " ") + p.name + " ", look);
  put(top + 1, x + 2, p.card, look);
  std::string_view word = expression(p.face);
  if (!word.empty()) put(top + 2, x + 2, "(" + std::string(word) + ")", look);
}

void terminal_screen::draw_choices(int y) {
  int x = 5;
  for (int i = 0; i < 2; ++i) {
    std::string text = "[" + std::to_string(i + 1) + "] " + choices_[i].second;
    put(y, x, text, picked_ == i ? A_REVERSE : A_BOLD);
    x += cell_width(text) + 6;
  }
}

void terminal_screen::draw(int dx) {
  dx_ = dx;
  erase();
  int rows = getmaxy(stdscr), cols = getmaxx(stdscr);
  draw_status();
  if (!battle_.empty()) {
    put_centered(rows / 2 - 1, battle_, A_BOLD);
    if (!skipping_) put_centered(rows / 2 + 1, "(Enter)", A_DIM);
  } else if (open_blocks_ > 0) {
    if (mode_ == display_mode::narration) {
      draw_narration(rows, cols);
    } else {
      draw_dialog(rows, cols);
    }
  }
  if (!notice_.empty()) put(rows - 2, 1, notice_, color_or(curses_session::notice_pair, A_BOLD));
  std::string keys =
      question_ && !picked_ ? "1/2 choose · s skip · q quit" : "Enter/Space next · s skip · q quit";
  put(rows - 1, 1, keys, A_DIM);
  refresh();
  dx_ = 0;
}

void terminal_screen::play_effect() {
  switch (effect_) {
    case effect_look::flash:
    case effect_look::red_flash: {
      bool red = effect_ == effect_look::red_flash;
      chtype look = red ? color_or(curses_session::red_flash_pair, A_REVERSE) : A_REVERSE;
      for (int i = 0; i < 2; ++i) {
        fill(look);
        put_centered(getmaxy(stdscr) / 2, red ? "✸" : "✦", look | A_BOLD);
        refresh();
        napms(90);
        draw();
        napms(70);
      }
      break;
    }
    case effect_look::shake:
      for (int dx : {2, -2, 2, -1, 1, 0}) {
        draw(dx);
        napms(45);
      }
      break;
    case effect_look::scene_cut:
    case effect_look::long_scene_cut: {
      bool long_cut = effect_ == effect_look::long_scene_cut;
      erase();
      put_centered(getmaxy(stdscr) / 2, long_cut ? "・ ・ ・   ・ ・ ・" : "・ ・ ・", A_DIM);
      refresh();
      napms(long_cut ? 900 : 400);
      break;
    }
  }
  draw();
}

void terminal_screen::battle(const play_point& at, battle_step step, std::string_view zone) {
  switch (step) {
    case battle_step::begins:
      battle_ = "⚔  The battle of " + at.module + " begins  ⚔";
      break;
    case battle_step::zone_reached:
      battle_ = "⚔  The battle reaches zone " + std::string(zone) + "  ⚔";
      break;
    case battle_step::victory:
      battle_ = "⚔  Victory  ⚔";
      break;
  }
  draw();
  if (skipping_) {
    take_waiting_keys();
    napms(150);
  } else {
    wait_advance();
  }
  battle_.clear();
  draw();
}

void terminal_screen::draw_end() {
  erase();
  put(0, 1, "kataribe · " + progress_, A_REVERSE);
  put_centered(getmaxy(stdscr) / 2 - 1, "The end of play", A_BOLD);
  put_centered(getmaxy(stdscr) / 2 + 1, "(any key)", A_DIM);
  if (!notice_.empty()) put(getmaxy(stdscr) - 2, 1, notice_);
  refresh();
}

void terminal_screen::finish() {
  if (quitting()) return;
  draw_end();
  while (curses_.next_key() == key_resize) draw_end();
}

}  // namespace

std::unique_ptr<screen> make_terminal_screen(std::ostream& err, terminal_options options) {
  return std::make_unique<terminal_screen>(err, std::move(options));
}

}  // namespace kataribe::tools
