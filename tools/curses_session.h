// The terminal under ncurses for the terminal screen: ncurses on stdin and stdout, the handlers of
// the stop signals, and the keys the player presses.
#pragma once

#include <signal.h>

#include <array>

struct screen;  // ncurses' SCREEN

namespace kataribe::tools {

enum key_action { key_none, key_advance, key_one, key_two, key_skip, key_quit, key_resize };

// Starts ncurses with handlers for the stop signals (SIGINT, SIGTERM, SIGHUP, SIGQUIT) in place,
// so that ncurses leaves them alone; a signal the user had ignored stays ignored. The first stop
// signal only asks play to end; a second one gives the terminal back at once and dies of it.
class curses_session {
 public:
  // Throws std::runtime_error if the terminal named by TERM cannot be driven.
  curses_session();
  ~curses_session() { end(); }
  curses_session(const curses_session&) = delete;
  curses_session& operator=(const curses_session&) = delete;

  // Gives the terminal back and puts the signal handlers back; once.
  void end();
  // After end(): raises the stop signal that came meanwhile, if one did.
  void raise_stop_signal();

  // A stop signal has come: play ends as on q.
  static bool stopping();

  // The next key. Waits in poll() rather than in ncurses, so that a stop signal or a terminal that
  // has gone away ends the wait: both read as key_quit.
  key_action next_key() const;
  // A key pressed and not yet read, or key_none.
  key_action waiting_key() const;

  static constexpr short speaking_pair = 1;   // the speaking side
  static constexpr short red_flash_pair = 2;  // red flash
  static constexpr short notice_pair = 3;     // notices and the voice marker

 private:
  void restore_handlers();

  static constexpr std::array<int, 4> stop_signals = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
  std::array<struct sigaction, 4> saved_{};
  bool handlers_set_ = false;
  ::screen* screen_ = nullptr;
};

}  // namespace kataribe::tools
