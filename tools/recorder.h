// A host that records every call the scripts make on `dialog` and `scene`, with the script line
// that made it. `trace` prints the record; `check` reads it. The record is bounded (bounds.h): each
// text it keeps is cut past text_bound, a call that would take the record of one entry past
// record_bound fails the script, and so does a call on `dialog` past call_bound.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "bounds.h"
#include "kataribe/host.h"
#include "kataribe/runtime.h"

namespace kataribe::tools {

// The integers that the scripts pass for the sides and the display modes, as recorded calls hold
// them.
inline constexpr int left = static_cast<int>(side::left);
inline constexpr int right = static_cast<int>(side::right);
inline constexpr int character_mode = static_cast<int>(display_mode::character);
inline constexpr int narration_mode = static_cast<int>(display_mode::narration);

using call_arg = std::variant<long long, std::string>;

struct host_call {
  std::string op;              // "dialog.set_content", "scene.suspend", or "stepper" for a step
  std::vector<call_arg> args;  // as the script passed them
  std::string result;          // the answer as JSON, empty for operations that answer nothing
  int line = 0;                // file line of the statement that made the call, 0 if none

  const std::string& text(std::size_t i) const;  // "" if not a text
  long long number(std::size_t i) const;         // -1 if not a number
  std::string json() const;                      // one JSON object
};

struct recorder_options {
  bool skipping = false;                      // answer of is_skipping
  std::optional<std::string> selected = "1";  // answer of get_selected_id
  bool effects_wait = false;                  // answer of the effects and off
};

class recorder final : public dialog_presenter, public stage_controller {
 public:
  recorder(const script_state& state, recorder_options answers) : options(answers), state_(state) {}

  std::vector<host_call> calls;  // of the entry run last
  recorder_options options;
  bool suspension = false;
  call_count count;  // of the entry run last

  void create(display_mode mode) override;
  void destroy() override;
  void set_content(const line_content& line) override;
  void set_question(const line_content& line, const choice& first, const choice& second) override;
  void play_voice(std::string_view card, std::string_view clip) override;
  bool flash() override;
  bool redflash() override;
  bool shake() override;
  bool blackout(int mode) override;
  bool off(side position) override;
  bool is_skipping() override;
  std::optional<std::string> get_selected_id() override;

  void suspend() override;
  bool suspended() override;
  void start_battle() override;
  void resume() override;
  void judge() override;
  void after_judge() override;
  void start() override;

  // Starts the record of an entry afresh.
  void clear();
  // A stepper call and its answer, which the bound leaves in the record.
  void stepped(bool more);
  // Why the record of this entry is incomplete, if a call would have taken it past its bound.
  const std::optional<std::string>& overflow() const { return overflow_; }

 private:
  // Records a call, or throws std::length_error (the script fails) if it would take the record
  // past its bound or the entry's calls on `dialog` past theirs.
  host_call& record(std::string op, std::vector<call_arg> args = {});
  bool effect(std::string op, std::vector<call_arg> args = {});

  const script_state& state_;
  std::size_t bytes_ = 0;  // of the texts of the record
  std::optional<std::string> overflow_;
};

struct entry_run {
  bool ended = false;                  // the stepper came to answer false
  std::optional<std::string> failure;  // the script's failure message (cut), if it failed
};

// Calls `entry` and drives its stepper, lifting every suspension at once, until a stepper call
// answers false or the entry's calls are past call_bound (it then has not ended). A script whose
// record ran past its bound has failed, whatever it did after, and so has one whose
// `scene.suspended` raised. Stepper calls are recorded as "stepper". Throws kataribe::error as
// script_state::call does.
entry_run run_entry(script_state& state, recorder& host, std::string_view entry);

}  // namespace kataribe::tools
