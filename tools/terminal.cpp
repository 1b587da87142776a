// The terminal screen: its content (screen_presenter.h) laid out for the terminal's size
// (layout.h) and drawn with ncursesw; nothing here writes escape codes of its own. Waiting for the
// player happens in wait(), outside the scripts (while skipping, is_skipping pauses a moment so
// that the lines can be seen flying past).
//
// The terminal is given back on every way out: the destructor on a normal end or an exception,
// and a stop signal ends play as q does, after which the destructor gives the terminal back and
// raises the signal again, so that the caller sees it.

#include "terminal.h"

#include <unistd.h>

#define NCURSES_WIDECHAR 1
#include <ncursesw/curses.h>

#include <string>
#include <vector>

#include "curses_session.h"
#include "layout.h"
#include "screen_presenter.h"
#include "text.h"

namespace kataribe::tools {
namespace {

attr_t color_or(short pair, attr_t fallback) { return has_colors() ? COLOR_PAIR(pair) : fallback; }

attr_t attr_of(look l) {
  attr_t a = A_NORMAL;
  if (l.bold) a |= A_BOLD;
  if (l.dim) a |= A_DIM;
  if (l.reverse) a |= A_REVERSE;
  switch (l.color) {
    case hue::speaking: a |= color_or(curses_session::speaking_pair, A_NORMAL); break;
    case hue::notice: a |= color_or(curses_session::notice_pair, A_BOLD); break;
    case hue::red: a |= color_or(curses_session::red_flash_pair, A_REVERSE); break;
    case hue::none: break;
  }
  return a;
}

void render(const drawing& d) {
  erase();
  int rows = getmaxy(stdscr), cols = getmaxx(stdscr);
  if (d.fill) {
    for (int y = 0; y < rows; ++y) mvhline(y, 0, ' ' | attr_of(*d.fill), cols);
  }
  for (const frame_op& f : d.frames) {
    if (f.height < 2 || f.width < 2) continue;
    int bottom = f.top + f.height - 1, right = f.left + f.width - 1;
    attron(attr_of(f.style));
    mvaddch(f.top, f.left, ACS_ULCORNER);
    mvhline(f.top, f.left + 1, ACS_HLINE, f.width - 2);
    mvaddch(f.top, right, ACS_URCORNER);
    mvvline(f.top + 1, f.left, ACS_VLINE, f.height - 2);
    mvvline(f.top + 1, right, ACS_VLINE, f.height - 2);
    mvaddch(bottom, f.left, ACS_LLCORNER);
    mvhline(bottom, f.left + 1, ACS_HLINE, f.width - 2);
    mvaddch(bottom, right, ACS_LRCORNER);
    attroff(attr_of(f.style));
  }
  for (const text_op& t : d.texts) {
    attron(attr_of(t.style));
    mvaddstr(t.y, t.x, t.text.c_str());
    attroff(attr_of(t.style));
  }
  refresh();
}

class terminal_screen final : public screen_presenter {
 public:
  terminal_screen(std::ostream& err, terminal_options options)
      : screen_presenter(options.player_name, options.skip), err_(err) {
    err_is_terminal_ = isatty(STDERR_FILENO);
    draw();
  }

  ~terminal_screen() override {
    curses_.end();
    for (const std::string& f : failures_) err_ << "kataribe: " << f << "\n";
    err_.flush();
    curses_.raise_stop_signal();
  }

  bool is_skipping() override {
    if (shown_.skipping && !quitting()) {
      take_waiting_keys();
      ++shown_.skipped;
      draw();
      napms(12);  // lets the skipped lines be seen flying past, and skipping be stopped
    }
    return shown_.skipping || quitting();
  }
  void failure(std::string_view text) override { report(text, true); }
  void printed(std::string_view text) override { report(text, false); }
  bool wait() override;
  bool quitting() const override { return quit_ || curses_session::stopping(); }
  void finish() override;

 private:
  // Reports `text` on stderr (after play, where stderr is the terminal) and as a notice.
  void report(std::string_view text, bool failed) {
    std::string shown = escape_controls(text);
    if (err_is_terminal_) {
      failures_.push_back(shown);
    } else {
      err_ << "kataribe: " << shown << "\n";
      err_.flush();
    }
    if (failed) {
      notice("failed: " + shown);
    } else {
      printed_notice(shown);
    }
  }
  void changed() override { draw(); }
  void battle_shown() override;
  void draw() {
    drawing d = lay_out(shown_, getmaxy(stdscr), getmaxx(stdscr));
    hidden_ = d.too_small;
    paged_ = d.notice_page;
    page_rows_ = d.more_notices ? d.notice_rows : 0;
    render(d);
  }

  void take_waiting_keys();
  void drop_waiting_keys();
  // While the notices show on a page of their own: an advance key turns to the next page, or to
  // the point of play after the last; a resize shows them from the start at the new width. True if
  // the key was taken so.
  bool page_key(key_action key);
  // Each true if the player moved on.
  bool wait_advance();
  bool wait_pick();
  void play_effect(effect_look look);
  void show_effect(effect_look look, int dx, int ms);

  curses_session curses_;
  std::ostream& err_;
  bool err_is_terminal_ = false;
  std::vector<std::string> failures_;  // kept for stderr until the terminal is given back
  bool quit_ = false;
  bool hidden_ = false;  // the screen is too small to show what it must: no advancing past it
  bool paged_ = false;   // the notices show on a page of their own: no advancing past them
  int page_rows_ = 0;    // the rows of notices on that page, 0 if it is their last
};

// ---- Keys

// Keys pressed while lines fly past: s stops skipping, q quits.
void terminal_screen::take_waiting_keys() {
  for (key_action a = curses_.waiting_key(); a != key_none; a = curses_.waiting_key()) {
    if (a == key_skip) shown_.skipping = false;
    if (a == key_quit) quit_ = true;
  }
}

// Keys pressed while an effect played are dropped, so that none of them passes a line unread;
// q still quits.
void terminal_screen::drop_waiting_keys() {
  for (key_action a = curses_.waiting_key(); a != key_none; a = curses_.waiting_key()) {
    if (a == key_quit) quit_ = true;
  }
}

bool terminal_screen::page_key(key_action key) {
  if (key == key_resize) {
    shown_.notice_row = 0;
    draw();
    return true;
  }
  if (!paged_ || key == key_quit) return false;
  if (key == key_advance) {
    if (page_rows_ > 0) {
      shown_.notice_row += page_rows_;
    } else {
      notices_seen();
    }
    draw();
  }
  return true;
}

// Waits for the player to advance; s turns skipping on and advances too. While the screen is too
// small to show the line, only q is taken.
bool terminal_screen::wait_advance() {
  for (;;) {
    key_action key = curses_.next_key();
    if (page_key(key) || (hidden_ && (key == key_advance || key == key_skip))) continue;
    switch (key) {
      case key_advance: notices_seen(); return true;
      case key_skip:
        shown_.skipping = true;
        notices_seen();
        draw();
        return true;
      case key_quit: quit_ = true; return false;
      default: break;
    }
  }
}

// Waits for a pick of the question. Skipping stays off until the reply lines have been shown.
bool terminal_screen::wait_pick() {
  while (!shown_.picked && !quit_) {
    key_action key = curses_.next_key();
    if (page_key(key) || (hidden_ && (key == key_one || key == key_two))) continue;
    switch (key) {
      case key_one: shown_.picked = 0; break;
      case key_two: shown_.picked = 1; break;
      case key_quit: quit_ = true; break;
      default: break;
    }
    if (shown_.picked) notices_seen();
    draw();
  }
  return shown_.picked.has_value();
}

bool terminal_screen::wait() {
  switch (take_pending()) {
    case pending::effect: play_effect(started()); return false;
    case pending::line: return !shown_.skipping && wait_advance();
    case pending::question: return wait_pick();
    case pending::none: return false;
  }
  return false;
}

// ---- Effects and the battle stand-in

void terminal_screen::show_effect(effect_look look, int dx, int ms) {
  shown_.effect = look;
  shown_.shake = dx;
  draw();
  napms(ms);
}

void terminal_screen::play_effect(effect_look look) {
  switch (look) {
    case effect_look::flash:
    case effect_look::red_flash:
      for (int i = 0; i < 2; ++i) {
        show_effect(look, 0, 90);
        show_effect(effect_look::none, 0, 70);
      }
      break;
    case effect_look::shake:
      for (int dx : {1, -1, 1, -1, 1}) show_effect(look, dx, 45);
      break;
    case effect_look::scene_cut: show_effect(look, 0, 400); break;
    case effect_look::long_scene_cut: show_effect(look, 0, 900); break;
    case effect_look::none: break;
  }
  shown_.effect = effect_look::none;
  shown_.shake = 0;
  drop_waiting_keys();
  draw();
}

void terminal_screen::battle_shown() {
  if (shown_.skipping) {
    take_waiting_keys();
    napms(150);
  } else {
    wait_advance();
  }
}

void terminal_screen::finish() {
  if (quitting()) return;
  shown_.ended = true;
  draw();
  while (page_key(curses_.next_key())) {
  }
}

}  // namespace

std::unique_ptr<screen> make_terminal_screen(std::ostream& err, terminal_options options) {
  return std::make_unique<terminal_screen>(err, std::move(options));
}

}  // namespace kataribe::tools
