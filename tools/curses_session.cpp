#include "curses_session.h"

#include <poll.h>
#include <unistd.h>

#define NCURSES_WIDECHAR 1
#include <ncursesw/curses.h>
#include <ncursesw/term.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "terminal.h"

namespace kataribe::tools {
namespace {

volatile std::sig_atomic_t caught_signal = 0;  // the stop signal caught, 0 for none

// A second stop signal means play is stuck (a script that loops without pausing). endwin is not
// async-signal-safe, but nothing else can mend the terminal from here, and ncurses' own handlers
// do the same.
void on_stop_signal(int sig) {
  if (caught_signal != 0) {
    endwin();
    std::signal(sig, SIG_DFL);
    std::raise(sig);
    return;
  }
  caught_signal = sig;
}

// The keys that advance are those the key row lists (advance_keys in layout.h).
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
    case ' ': return key_advance;
    case '1': return key_one;
    case '2': return key_two;
    case 's':
    case 'S': return key_skip;
    case 'q':
    case 'Q': return key_quit;
    default: return key_none;
  }
}

}  // namespace

// Asked before newterm, which does not free what it has set up when it fails.
terminal_support probe_terminal() {
  int status = 0;
  if (setupterm(nullptr, STDOUT_FILENO, &status) != OK) return terminal_support::unknown;
  const char* move = tigetstr("cup");
  bool addressable = move != nullptr && move != reinterpret_cast<const char*>(-1);
  del_curterm(cur_term);
  return addressable ? terminal_support::usable : terminal_support::cannot_address;
}

curses_session::curses_session() {
  caught_signal = 0;
  struct sigaction action {};
  action.sa_handler = on_stop_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: a signal ends the wait in poll()
  for (std::size_t i = 0; i < stop_signals.size(); ++i) {
    sigaction(stop_signals[i], nullptr, &saved_[i]);
    if (saved_[i].sa_handler != SIG_IGN) sigaction(stop_signals[i], &action, nullptr);
  }
  handlers_set_ = true;
  if (probe_terminal() == terminal_support::usable) screen_ = newterm(nullptr, stdout, stdin);
  if (screen_ == nullptr) {
    restore_handlers();
    const char* term = std::getenv("TERM");
    throw std::runtime_error("cannot use the terminal '" + std::string(term ? term : "") +
                             "' (play --auto prints a transcript instead)");
  }
  cbreak();
  noecho();
  keypad(stdscr, TRUE);
  nodelay(stdscr, TRUE);  // keys are waited for in poll(), see next_key
  curs_set(0);
  if (has_colors()) {
    start_color();
    use_default_colors();
    init_pair(speaking_pair, COLOR_CYAN, -1);
    init_pair(red_flash_pair, COLOR_WHITE, COLOR_RED);
    init_pair(notice_pair, COLOR_YELLOW, -1);
  }
}

void curses_session::end() {
  if (screen_ != nullptr) {
    endwin();
    delscreen(screen_);
    screen_ = nullptr;
  }
  restore_handlers();
}

void curses_session::restore_handlers() {
  if (!handlers_set_) return;
  for (std::size_t i = 0; i < stop_signals.size(); ++i) {
    sigaction(stop_signals[i], &saved_[i], nullptr);
  }
  handlers_set_ = false;
}

void curses_session::raise_stop_signal() {
  if (int sig = caught_signal; sig != 0) {
    caught_signal = 0;
    std::raise(sig);
  }
}

bool curses_session::stopping() { return caught_signal != 0; }

key_action curses_session::next_key() const {
  for (;;) {
    if (stopping()) return key_quit;
    wint_t ch = 0;
    int r = get_wch(&ch);
    if (r != ERR) return action_of(r, ch);
    pollfd in{STDIN_FILENO, POLLIN, 0};
    int n = poll(&in, 1, 200);  // the timeout bounds the wait for a signal that came just before
    if (n < 0 && errno != EINTR) return key_quit;
    if (n > 0 && (in.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) return key_quit;
  }
}

key_action curses_session::waiting_key() const {
  wint_t ch = 0;
  int r = get_wch(&ch);
  return r == ERR ? key_none : action_of(r, ch);
}

}  // namespace kataribe::tools
