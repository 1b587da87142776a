// What the terminal screen shows, kept from the presenter calls: where play stands, the portraits,
// the line or question with its break places, the voice clip, notices, the battle stand-in, the
// end of play and the look of an effect while it plays. Laying it out and drawing it are apart
// (layout.h, terminal.cpp), so that a test can step the screen without a terminal.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "line_break.h"
#include "play.h"

namespace kataribe::tools {

enum class effect_look { none, flash, red_flash, shake, scene_cut, long_scene_cut };

struct portrait {
  std::string card;
  std::string face;
  std::string name;  // the speaker shown with it
  bool shown = false;
};

// The portraits are held by the integer of their side: 0 left, 1 right.
inline constexpr int left_portrait = static_cast<int>(side::left);
inline constexpr int right_portrait = static_cast<int>(side::right);

struct screen_content {
  play_point at;  // module empty before play reaches a module
  bool skipping = false;
  int skipped = 0;  // verbs skipped so far
  display_mode mode = display_mode::character;
  int open_blocks = 0;
  std::array<portrait, 2> sides;
  int speaking = -1;                    // the side of the line shown, -1 for none
  std::string name;                     // the speaker's
  std::vector<breakable_line> message;  // one per text line
  std::string voice;                    // the clip that voices the line shown
  bool question = false;
  std::array<breakable_line, 2> choices;
  std::optional<int> picked;               // 0 or 1
  std::vector<breakable_line> notices;     // shown until the player moves on
  int notice_row = 0;                      // the first row of the notices on a page of their own
  std::string battle;                      // the battle stand-in's text while it shows
  bool ended = false;                      // the end of play
  effect_look effect = effect_look::none;  // the look of the effect playing
  int shake = 0;                           // the sideways offset while shaking
};

// The presenter half of a screen: keeps what it shows and says when that has changed. A question
// ends skipping, so that the reply to the pick is shown. Notices gather as they come and show until
// the player moves on from the point of play they show with.
class screen_presenter : public screen {
 public:
  screen_presenter(std::string player_name, bool skipping);

  void create(display_mode mode) override;
  void destroy() override;
  void set_content(const line_content& line) override;
  void set_question(const line_content& line, const choice& first, const choice& second) override;
  void play_voice(std::string_view card, std::string_view clip) override;
  bool flash() override { return start(effect_look::flash); }
  bool redflash() override { return start(effect_look::red_flash); }
  bool shake() override { return start(effect_look::shake); }
  bool blackout(int mode) override {
    return start(mode == 1 ? effect_look::long_scene_cut : effect_look::scene_cut);
  }
  bool off(side position) override;
  std::optional<std::string> get_selected_id() override;

  void progress(const play_point& at) override;
  void battle(const play_point& at, battle_step step, std::string_view zone) override;
  void notice(std::string_view text) override;
  void close_blocks() override;
  void continued(std::string_view) override {}

  const screen_content& shown() const { return shown_; }

  // The player has seen the notices: on pages of their own, or beside the point of play that
  // the player has moved on from. They go.
  void notices_seen();

 protected:
  // What the script waits for at its pause.
  enum class pending { none, line, question, effect };

  // What the screen shows has changed.
  virtual void changed() = 0;
  // The battle stand-in shows until this returns.
  virtual void battle_shown() = 0;

  // Takes what the next wait is for.
  pending take_pending() { return std::exchange(pending_, pending::none); }
  effect_look started() const { return effect_; }
  // A notice of a line a script printed: those past printed_notice_bound bytes at one point of
  // play are counted instead, in one notice where the first of them would have shown.
  void printed_notice(std::string_view text);

  screen_content shown_;

 private:
  void show(const line_content& line);
  void clear_block();
  bool start(effect_look look);

  std::string player_name_;
  std::vector<std::string> names_;  // kept whole in line breaking: the player's and the speakers'
  bool voice_fresh_ = false;        // the clip came after the last line, so it voices the next
  std::size_t printed_shown_ = 0;   // bytes of printed lines among the notices
  int printed_cut_ = 0;             // printed lines counted in a notice instead
  std::size_t printed_cut_at_ = 0;  // that notice
  pending pending_ = pending::none;
  effect_look effect_ = effect_look::none;
  std::array<std::string, 2> choice_ids_;
};

}  // namespace kataribe::tools
