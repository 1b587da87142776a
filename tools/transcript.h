// The screen without a terminal: a plain transcript of the play that advances by itself, or, on
// a terminal that cannot move the cursor, waits for Enter after each line.
#pragma once

#include <istream>
#include <ostream>
#include <string>

#include "play.h"

namespace kataribe::tools {

struct transcript_options {
  std::string choice = "1";          // the pick at every question
  bool skip = false;                 // the presenter skips throughout
  std::string player_name = "旅人";  // shown in place of the player-name mark
  // Where the player's Enter is read after each line and question ("q" quits, and so does the end
  // of the input); null: play advances by itself.
  std::istream* enter = nullptr;
};

class transcript_screen final : public screen {
 public:
  transcript_screen(std::ostream& out, std::ostream& err, transcript_options options)
      : out_(out), err_(err), options_(std::move(options)) {}

  void create(display_mode mode) override;
  void destroy() override;
  void set_content(const line_content& line) override;
  void set_question(const line_content& line, const choice& first, const choice& second) override;
  void play_voice(std::string_view card, std::string_view clip) override;
  bool flash() override { return effect("* flash *"); }
  bool redflash() override { return effect("* red flash *"); }
  bool shake() override { return effect("* shake *"); }
  bool blackout(int mode) override {
    return effect(mode == 1 ? "* long scene cut *" : "* scene cut *");
  }
  bool off(side position) override;
  bool is_skipping() override;
  std::optional<std::string> get_selected_id() override { return options_.choice; }

  void progress(const play_point& at) override;
  void battle(const play_point& at, battle_step step, std::string_view zone) override;
  void notice(std::string_view text) override;
  void failure(std::string_view text) override;
  bool wait() override;
  void close_blocks() override;
  void continued(std::string_view op) override;
  bool quitting() const override { return quit_; }

 private:
  std::ostream& line();  // the output, after any pending note of skipped verbs
  bool effect(std::string_view look);
  void speaker(const line_content& line, std::string_view after = "");
  void message(std::string_view text);

  std::ostream& out_;
  std::ostream& err_;
  transcript_options options_;
  int skipped_ = 0;
  int open_blocks_ = 0;
  bool line_shown_ = false;    // a line or a question waits to be read
  std::string question_pick_;  // set while a question waits for its pick
  bool quit_ = false;
};

}  // namespace kataribe::tools
