// The two host components that scene scripts talk to: the dialog presenter (`dialog`) and the stage
// controller (`scene`). A C++ host implements these and binds them with script_state::bind.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kataribe {

inline constexpr int left = 0;
inline constexpr int right = 1;

inline constexpr int character_mode = 1;
inline constexpr int narration_mode = 2;

// One shown line, as `say` and `question` pass it. Views are valid only during the call.
struct line_content {
  std::string_view name;
  std::string_view card;
  int position = left;
  std::string_view message;
  std::string_view face;
};

// One choice of a question.
struct choice {
  std::string_view id;
  std::string_view text;
};

// The presenter. Methods may throw: an exception fails the running script.
class dialog_presenter {
 public:
  virtual ~dialog_presenter() = default;

  virtual void create(int mode) = 0;
  virtual void destroy() = 0;
  virtual void set_content(const line_content& line) = 0;
  virtual void set_question(const line_content& line, const choice& first, const choice& second) = 0;
  virtual void play_voice(std::string_view card, std::string_view clip) = 0;
  // Effects and portrait removal answer true when the script must wait until they have played.
  virtual bool flash() = 0;
  virtual bool redflash() = 0;
  virtual bool shake() = 0;
  virtual bool blackout(int mode) = 0;
  virtual bool off(int position) = 0;
  virtual bool is_skipping() = 0;
  // The id of the choice picked at the last question; nullopt reaches the script as nil.
  virtual std::optional<std::string> get_selected_id() = 0;
};

// The stage controller: the suspension and the five continuations.
class stage_controller {
 public:
  virtual ~stage_controller() = default;

  virtual void suspend() = 0;
  // An exception thrown here reaches the caller of the stepper.
  virtual bool suspended() = 0;
  virtual void start_battle() = 0;
  virtual void resume() = 0;
  virtual void judge() = 0;
  virtual void after_judge() = 0;
  virtual void start() = 0;
};

}  // namespace kataribe
