// The two host components that scene scripts talk to: the dialog presenter (`dialog`) and the stage
// controller (`scene`). A C++ host implements these and binds them with script_state::bind.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kataribe {

// The side a portrait stands at: the scripts' `Left` (0) and `Right` (1). Another integer that a
// script passes reaches the host unchanged, as that value of the enumeration.
enum class side : int { left = 0, right = 1 };

// The display mode of a dialog block, as `dialog.create` gives it. Another integer that a script
// passes reaches the host unchanged.
enum class display_mode : int { character = 1, narration = 2 };

// One shown line, as `say` and `question` pass it. Views are valid only during the call.
struct line_content {
  std::string_view name;
  std::string_view card;
  side position = side::left;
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

  virtual void create(display_mode mode) = 0;
  virtual void destroy() = 0;
  virtual void set_content(const line_content& line) = 0;
  virtual void set_question(const line_content& line, const choice& first,
                            const choice& second) = 0;
  virtual void play_voice(std::string_view card, std::string_view clip) = 0;
  // Effects and portrait removal answer true when the script must wait until they have played.
  virtual bool flash() = 0;
  virtual bool redflash() = 0;
  virtual bool shake() = 0;
  virtual bool blackout(int mode) = 0;  // mode 0 or 1, as the script passes it
  virtual bool off(side position) = 0;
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
