// The terminal screen. Text is drawn with ncursesw and measured in cells with the locale's
// wcwidth; nothing here writes escape codes of its own. The presenter methods only note what the
// scripts hand over and draw it; waiting for the player happens in wait(), outside the scripts.

#include "terminal.h"

#include <unistd.h>

#define NCURSES_WIDECHAR 1
#include <ncursesw/curses.h>

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

#include "text.h"

namespace kataribe::tools {
namespace {

enum class pending { none, line, question, effect };

struct portrait {
  std::string card;
  std::string face;
  bool shown = false;
  std::string name;  // the speaker shown with it
};

enum key_action { key_none, key_advance, key_one, key_two, key_skip, key_quit, key_resize };

key_action action_of(int r, wint_t ch) {
  if (r == ERR) return key_none;
  if (r == KEY_CODE_YES) {
    if (ch == KEY_ENTER || ch == KEY_RIGHT || ch == KEY_DOWN || ch == KEY_NPAGE) return key_advance;
    if (ch == KEY_RESIZE) return key_resize;
    return key_none;
  }
  switch (ch) {
    case '\n':
    case '\r':
    case ' ':
      return key_advance;
    case '1':
      return key_one;
    case '2':
      return key_two;
    case 's':
    case 'S':
      return key_skip;
    case 'q':
    case 'Q':
      return key_quit;
    default:
      return key_none;
  }
}

class terminal_screen final : public screen {
 public:
  terminal_screen(std::ostream& err, terminal_options options)
      : err_(err), options_(std::move(options)), skipping_(options_.skip) {
    err_is_terminal_ = isatty(STDERR_FILENO);
    initscr();
    cbreak();
    noecho();
    keypad(stdscr, TRUE);
    curs_set(0);
    if (has_colors()) {
      start_color();
      use_default_colors();
      init_pair(1, COLOR_CYAN, -1);          // the speaking side
      init_pair(2, COLOR_WHITE, COLOR_RED);  // red flash
      init_pair(3, COLOR_YELLOW, -1);        // notices and the voice marker
    }
    draw();
  }

  ~terminal_screen() override {
    endwin();
    for (const std::string& f : failures_) err_ << "kataribe: " << f << "\n";
    err_.flush();
  }

  void create(int mode) override {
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
  bool flash() override { return effect("flash"); }
  bool redflash() override { return effect("redflash"); }
  bool shake() override { return effect("shake"); }
  bool blackout(int mode) override { return effect(mode == 1 ? "long blackout" : "blackout"); }
  bool off(int position) override {
    if (position == left || position == right) sides_[position] = {};
    if (speaking_ == position) speaking_ = -1;
    draw();
    return false;
  }
  bool is_skipping() override {
    if (skipping_) {
      poll_keys();
      ++skipped_;
      draw();
      napms(12);  // lets the skipped lines be seen flying past, and skipping be stopped
    }
    return skipping_ || quit_;
  }
  std::optional<std::string> get_selected_id() override {
    if (!picked_) return std::nullopt;
    return choices_[*picked_].first;
  }

  void progress(const play_point& at) override {
    progress_ = describe(at);
    draw();
  }
  void battle(const play_point& at, std::string_view event) override;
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
  bool quitting() const override { return quit_; }
  void finish() override;

 private:
  void show(const line_content& line) {
    if (!voice_fresh_) voice_.clear();
    voice_fresh_ = false;
    name_ = replace_player_mark(line.name, options_.player_name);
    message_ = replace_player_mark(line.message, options_.player_name);
    speaking_ = line.position == right ? right : left;
    bool portrait_shown = !line.card.empty() && line.card != "0";
    if (mode_ != narration_mode) {
      sides_[speaking_] = {std::string(line.card), std::string(line.face), portrait_shown, name_};
    }
    has_line_ = true;
  }
  void clear_block() {
    sides_ = {};
    speaking_ = -1;
    name_.clear();
    message_.clear();
    voice_.clear();
    has_line_ = question_ = false;
    pending_ = pending::none;
  }
  bool effect(std::string look) {
    effect_ = std::move(look);
    pending_ = pending::effect;
    return true;
  }
  void poll_keys() {
    nodelay(stdscr, TRUE);
    wint_t ch = 0;
    for (int r = get_wch(&ch); r != ERR; r = get_wch(&ch)) {
      key_action a = action_of(r, ch);
      if (a == key_skip) skipping_ = false;
      if (a == key_quit) quit_ = true;
    }
    nodelay(stdscr, FALSE);
  }
  key_action read_key() {
    wint_t ch = 0;
    int r = get_wch(&ch);
    return action_of(r, ch);
  }
  // Waits for the player to advance; 's' turns skipping on and advances too.
  void wait_advance();
  void play_effect();

  void put(int y, int x, std::string_view text, attr_t attr = A_NORMAL);
  void put_centered(int y, std::string_view text, attr_t attr = A_NORMAL);
  void frame(int top, int left, int height, int width, attr_t attr = A_NORMAL);
  void draw(int dx = 0);
  void draw_portrait(int side, int top, int x, int width);
  void fill(chtype look);

  std::ostream& err_;
  terminal_options options_;
  bool err_is_terminal_ = false;
  std::vector<std::string> failures_;
  bool skipping_;
  bool quit_ = false;
  int skipped_ = 0;
  int dx_ = 0;
  int mode_ = character_mode;
  int open_blocks_ = 0;
  std::array<portrait, 2> sides_;
  int speaking_ = -1;
  std::string name_, message_, voice_;
  bool voice_fresh_ = false;
  bool has_line_ = false;
  bool question_ = false;
  std::array<std::pair<std::string, std::string>, 2> choices_;
  std::optional<int> picked_;
  pending pending_ = pending::none;
  std::string effect_;
  std::string progress_, notice_, battle_;
};

void terminal_screen::put(int y, int x, std::string_view text, attr_t attr) {
  int rows = getmaxy(stdscr), cols = getmaxx(stdscr);
  x += dx_;
  if (y < 0 || y >= rows || x >= cols) return;
  if (x < 0) x = 0;
  std::vector<std::string> pieces = wrap_cells(text, cols - x);
  attron(attr);
  mvaddstr(y, x, pieces.front().c_str());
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

void terminal_screen::draw_portrait(int side, int top, int x, int width) {
  const portrait& p = sides_[side];
  bool speaking = speaking_ == side && p.shown;
  attr_t look = speaking ? (A_BOLD | (has_colors() ? COLOR_PAIR(1) : A_NORMAL)) : A_DIM;
  if (!p.shown) return;
  frame(top, x, 4, width, look);
  if (!p.name.empty()) put(top, x + 2, (speaking ? "▶ " : " ") + p.name + " ", look);
  put(top + 1, x + 2, p.card, look);
  std::string_view word = expression(p.face);
  if (!word.empty()) put(top + 2, x + 2, "(" + std::string(word) + ")", look);
}

void terminal_screen::draw(int dx) {
  dx_ = dx;
  erase();
  int rows = getmaxy(stdscr), cols = getmaxx(stdscr);
  // Status: where play stands, and whether skipping is on.
  attron(A_REVERSE);
  mvhline(0, 0, ' ', cols);
  attroff(A_REVERSE);
  put(0, 1, "kataribe · " + progress_, A_REVERSE);
  if (skipping_) {
    std::string flag = " SKIP " + std::to_string(skipped_) + " ";
    put(0, std::max(0, cols - cell_width(flag) - 1), flag, A_REVERSE | A_BOLD);
  }
  int inner = std::max(10, cols - 6);
  if (!battle_.empty()) {
    put_centered(rows / 2 - 1, battle_, A_BOLD);
    if (!skipping_) put_centered(rows / 2 + 1, "(Enter)", A_DIM);
  } else if (mode_ == narration_mode && open_blocks_ > 0) {
    frame(2, 1, std::max(3, rows - 5), cols - 2);
    if (!voice_.empty()) put(3, 4, "♪ " + voice_, has_colors() ? COLOR_PAIR(3) : A_BOLD);
    std::vector<std::string> rows_text;
    for (std::string_view row : split_lines(message_)) {
      for (std::string& piece : wrap_cells(row, inner - 4)) rows_text.push_back(std::move(piece));
    }
    int y = std::max(4, (rows - static_cast<int>(rows_text.size())) / 2);
    for (const std::string& row : rows_text) put_centered(y++, row);
  } else if (open_blocks_ > 0) {
    // The message box sits above the notice and key rows; the portraits go above it when there is
    // room, else the speaker's portrait is named in the box's title.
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
    const portrait& speaker = sides_[speaking_ == right ? right : left];
    if (!portraits && speaking_ >= 0 && speaker.shown) {
      title += " · " + speaker.card + " (" + std::string(expression(speaker.face)) + ")";
    }
    if (!title.empty()) put(box, 3, " " + title + " ", A_BOLD);
    if (!voice_.empty()) put(box, cols - 6 - cell_width(voice_), " ♪ " + voice_ + " ");
    int y = box + 1;
    for (std::string_view row : split_lines(message_)) {
      for (const std::string& piece : wrap_cells(row, inner - 2)) put(y++, 3, piece);
    }
    if (question_) {
      ++y;
      int x = 5;
      for (int i = 0; i < 2; ++i) {
        std::string text = "[" + std::to_string(i + 1) + "] " + choices_[i].second;
        attr_t look = picked_ && *picked_ == i ? A_REVERSE : A_BOLD;
        put(y, x, text, look);
        x += cell_width(text) + 6;
      }
    }
  }
  if (!notice_.empty()) put(rows - 2, 1, notice_, has_colors() ? COLOR_PAIR(3) : A_BOLD);
  std::string keys =
      question_ && !picked_ ? "1/2 choose · s skip · q quit" : "Enter/Space next · s skip · q quit";
  put(rows - 1, 1, keys, A_DIM);
  refresh();
  dx_ = 0;
}

void terminal_screen::fill(chtype look) {
  int rows = getmaxy(stdscr), cols = getmaxx(stdscr);
  for (int y = 0; y < rows; ++y) mvhline(y, 0, ' ' | look, cols);
}

void terminal_screen::play_effect() {
  if (effect_ == "flash" || effect_ == "redflash") {
    chtype look = effect_ == "redflash" && has_colors() ? COLOR_PAIR(2) : A_REVERSE;
    for (int i = 0; i < 2; ++i) {
      fill(look);
      put_centered(getmaxy(stdscr) / 2, effect_ == "flash" ? "✦" : "✸", look | A_BOLD);
      refresh();
      napms(90);
      draw();
      napms(70);
    }
  } else if (effect_ == "shake") {
    for (int dx : {2, -2, 2, -1, 1, 0}) {
      draw(dx);
      napms(45);
    }
  } else {
    bool long_cut = effect_ == "long blackout";
    erase();
    put_centered(getmaxy(stdscr) / 2, long_cut ? "・ ・ ・   ・ ・ ・" : "・ ・ ・", A_DIM);
    refresh();
    napms(long_cut ? 900 : 400);
  }
  draw();
}

void terminal_screen::wait_advance() {
  for (;;) {
    switch (read_key()) {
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

void terminal_screen::wait() {
  pending now = pending_;
  pending_ = pending::none;
  if (now == pending::effect) {
    play_effect();
  } else if (now == pending::line) {
    if (!skipping_) wait_advance();
  } else if (now == pending::question) {
    while (!picked_ && !quit_) {
      switch (read_key()) {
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
}

void terminal_screen::battle(const play_point& at, std::string_view event) {
  if (event == "begins") {
    battle_ = "⚔  The battle of " + at.module + " begins  ⚔";
  } else if (event == "victory") {
    battle_ = "⚔  Victory  ⚔";
  } else {
    battle_ = "⚔  The battle reaches " + std::string(event) + "  ⚔";
  }
  draw();
  if (skipping_) {
    poll_keys();
    napms(150);
  } else {
    wait_advance();
  }
  battle_.clear();
  draw();
}

void terminal_screen::finish() {
  if (quit_) return;
  erase();
  put(0, 1, "kataribe · " + progress_, A_REVERSE);
  put_centered(getmaxy(stdscr) / 2 - 1, "The end of play", A_BOLD);
  put_centered(getmaxy(stdscr) / 2 + 1, "(any key)", A_DIM);
  if (!notice_.empty()) put(getmaxy(stdscr) - 2, 1, notice_);
  refresh();
  wint_t ch = 0;
  get_wch(&ch);
}

}  // namespace

std::unique_ptr<screen> make_terminal_screen(std::ostream& err, terminal_options options) {
  return std::make_unique<terminal_screen>(err, std::move(options));
}

}  // namespace kataribe::tools
