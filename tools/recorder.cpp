/*
 * Keeps a log of what a script asks of its host and answers from options set beforehand, so a run
 * needs no screen or player. Each presenter or controller call appends an entry to `calls`, and
 * those that answer also store that answer as JSON. run_entry drives a script entry over this host
 * and adds a "stepper" entry after each step, so the log shows which calls belong to which step.
 */
#include "recorder.h"

#include "text.h"

namespace kataribe::tools {
namespace {

// The order is a contract with the line checks, which read these values by index. Texts are copied
// into strings of their own, so the log does not depend on the caller's buffers.
std::vector<call_arg> line_args(const line_content& line) {
  return {std::string(line.name), std::string(line.card), static_cast<int>(line.position),
          std::string(line.message), std::string(line.face)};
}

std::string json_bool(bool value) { return value ? "true" : "false"; }

}  // namespace

const std::string& host_call::text(std::size_t i) const {
  // Static, so that the reference returned for a missing or non-text argument stays valid after
  // the call.
  static const std::string none;
  if (i >= args.size()) return none;
  const auto* s = std::get_if<std::string>(&args[i]);
  return s != nullptr ? *s : none;
}

// A recorded -1 cannot be told from a missing argument.
long long host_call::number(std::size_t i) const {
  if (i >= args.size()) return -1;
  const auto* n = std::get_if<long long>(&args[i]);
  return n != nullptr ? *n : -1;
}

std::string host_call::json() const {
  std::string out = "{\"op\":" + json_string(op);
  if (!args.empty()) {
    out += ",\"args\":[";
    for (std::size_t i = 0; i < args.size(); ++i) {
      if (i > 0) out += ",";
      if (const auto* s = std::get_if<std::string>(&args[i])) {
        out += json_string(*s);
      } else {
        out += std::to_string(std::get<long long>(args[i]));
      }
    }
    out += "]";
  }
  if (!result.empty()) out += ",\"result\":" + result;
  if (line > 0) out += ",\"line\":" + std::to_string(line);
  return out + "}";
}

// The reference points into `calls` and holds only until the next entry is added, so callers set
// the result at once.
host_call& recorder::record(std::string op, std::vector<call_arg> args) {
  std::optional<script_position> at = state_.position();
  calls.push_back({std::move(op), std::move(args), "", at ? at->line : 0});
  return calls.back();
}

bool recorder::effect(std::string op, std::vector<call_arg> args) {
  record(std::move(op), std::move(args)).result = json_bool(options.effects_wait);
  return options.effects_wait;
}

void recorder::create(display_mode mode) { record("dialog.create", {static_cast<int>(mode)}); }
void recorder::destroy() { record("dialog.destroy"); }
void recorder::set_content(const line_content& line) {
  record("dialog.set_content", line_args(line));
}
void recorder::set_question(const line_content& line, const choice& first, const choice& second) {
  std::vector<call_arg> args = line_args(line);
  // Puts the ids at 5 and 7 and the texts at 6 and 8, after the five line values.
  for (const choice* c : {&first, &second}) {
    args.emplace_back(std::string(c->id));
    args.emplace_back(std::string(c->text));
  }
  record("dialog.set_question", std::move(args));
}
void recorder::play_voice(std::string_view card, std::string_view clip) {
  record("dialog.play_voice", {std::string(card), std::string(clip)});
}
bool recorder::flash() { return effect("dialog.flash"); }
bool recorder::redflash() { return effect("dialog.redflash"); }
bool recorder::shake() { return effect("dialog.shake"); }
bool recorder::blackout(int mode) { return effect("dialog.blackout", {mode}); }
bool recorder::off(side position) { return effect("dialog.off", {static_cast<int>(position)}); }
bool recorder::is_skipping() {
  record("dialog.is_skipping").result = json_bool(options.skipping);
  return options.skipping;
}
std::optional<std::string> recorder::get_selected_id() {
  // No selection is logged as null, since an empty result would mean that the operation answers
  // nothing.
  record("dialog.get_selected_id").result =
      options.selected ? json_string(*options.selected) : "null";
  return options.selected;
}

void recorder::suspend() {
  record("scene.suspend");
  suspension = true;
}
bool recorder::suspended() {
  record("scene.suspended").result = json_bool(suspension);
  return suspension;
}
void recorder::start_battle() { record("scene.start_battle"); }
void recorder::resume() { record("scene.resume"); }
void recorder::judge() { record("scene.judge"); }
void recorder::after_judge() { record("scene.after_judge"); }
void recorder::start() { record("scene.start"); }

// Does not bind `host` to `state`; the script's calls reach this log only if the caller has done
// so.
entry_run run_entry(script_state& state, recorder& host, std::string_view entry, int max_steps) {
  host.suspension = false;
  stepper step = state.call(entry);
  entry_run run;
  for (int i = 0; i < max_steps && !run.ended; ++i) {
    // Lifted before each step, so a script that suspended in the last one finds itself free to go
    // on.
    host.suspension = false;
    bool more = step();
    host.calls.push_back({"stepper", {}, more ? "true" : "false", 0});
    run.ended = !more;
  }
  // A false answer ends the loop for a failed script too, so `ended` alone does not mean success.
  // If max_steps runs out first, `ended` stays false.
  run.failure = state.failure();
  return run;
}

}  // namespace kataribe::tools
