/*
 * Stands in for the game's dialog and scene: writes down the calls a script makes and gives the
 * answers set in the options, so that an entry runs without a player. Script calls go through
 * record(), which enforces the bounds and appends to `calls`; answers are filled in through the
 * reference it returns. run_entry() clears the host, steps the entry until it ends or is stopped,
 * and then reads the overflow and the call count to decide what the run came to.
 */
#include "recorder.h"

#include <stdexcept>

#include "text.h"

namespace kataribe::tools {
namespace {

// The order matters to readers that index args: name 0, card 1, position 2, message 3, face 4. A
// question's two choices follow as 5 to 8, id before text.
std::vector<call_arg> line_args(const line_content& line) {
  return {bounded(line.name), bounded(line.card), static_cast<int>(line.position),
          bounded(line.message), bounded(line.face)};
}

// What a call takes of the record's bound: its texts, and a little for the call and each number.
std::size_t size_of(const host_call& c) {
  // `dialog.off` with its one number comes to 16 + 10 + 0 + 8 = 34 bytes.
  std::size_t bytes = 16 + c.op.size() + c.result.size();
  for (const call_arg& a : c.args) {
    const auto* s = std::get_if<std::string>(&a);
    bytes += s != nullptr ? s->size() : 8;
  }
  return bytes;
}

std::string json_bool(bool value) { return value ? "true" : "false"; }

}  // namespace

const std::string& host_call::text(std::size_t i) const {
  // Static, so that the reference returned for a missing or numeric argument outlives the call.
  static const std::string none;
  if (i >= args.size()) return none;
  const auto* s = std::get_if<std::string>(&args[i]);
  return s != nullptr ? *s : none;
}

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
  // The result is JSON already and goes in without quoting: a false answer reads "result":false.
  if (!result.empty()) out += ",\"result\":" + result;
  if (line > 0) out += ",\"line\":" + std::to_string(line);
  return out + "}";
}

host_call& recorder::record(std::string op, std::vector<call_arg> args) {
  std::optional<script_position> at = state_.position();
  host_call c{std::move(op), std::move(args), "", at ? at->line : 0};
  // Only calls on `dialog` count here. The one past the bound is not recorded and leaves overflow_
  // unset, so run_entry() has to ask the count itself.
  if (c.op.starts_with("dialog.") && !count.count())
    throw std::length_error("it " + does_not_end());
  // The answer, set after this, is at most a text the host gave itself.
  std::size_t bytes = size_of(c) + 8;
  // Once overflow_ is set, later calls are refused with the same message even if they would fit,
  // so the record breaks off at one point instead of having gaps.
  if (overflow_ || bytes_ + bytes > record_bound) {
    if (!overflow_) {
      overflow_ = "the record of its host calls ran past " + std::to_string(record_bound >> 20) +
                  " MiB at " + c.op;
    }
    throw std::length_error(*overflow_);
  }
  bytes_ += bytes;
  calls.push_back(std::move(c));
  // The reference holds only until `calls` grows again, so callers set the result at once.
  return calls.back();
}

void recorder::clear() {
  calls.clear();
  bytes_ = 0;
  overflow_.reset();
  count = {};
}

// Appends without record(), whose std::length_error the catch in run_entry() would not take.
void recorder::stepped(bool more) { calls.push_back({"stepper", {}, more ? "true" : "false", 0}); }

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
  for (const choice* c : {&first, &second}) {
    args.emplace_back(bounded(c->id));
    args.emplace_back(bounded(c->text));
  }
  record("dialog.set_question", std::move(args));
}
void recorder::play_voice(std::string_view card, std::string_view clip) {
  record("dialog.play_voice", {bounded(card), bounded(clip)});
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
  // The record gets a cut copy, while the script receives the id whole.
  record("dialog.get_selected_id").result =
      options.selected ? json_string(bounded(*options.selected)) : "null";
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

entry_run run_entry(script_state& state, recorder& host, std::string_view entry) {
  host.clear();
  host.suspension = false;
  // Outside the try, so an error from the call itself goes to the caller; only errors from
  // stepping become a failure of the run.
  stepper step = state.call(entry);
  entry_run run;
  try {
    // Steps are counted too, so an entry that keeps answering true without calling `dialog` still
    // stops.
    while (!run.ended && host.count.count()) {
      host.suspension = false;
      bool more = step();
      host.stepped(more);
      run.ended = !more;
    }
    if (std::optional<std::string> failure = state.failure()) run.failure = bounded(*failure);
  } catch (const error& e) {
    run.failure = bounded(e.what());
    run.ended = true;
  }
  // The overflow goes first, so its message replaces any other failure. Past the call count the
  // run is emptied: not ended, and without a failure.
  if (host.overflow()) {
    run.failure = host.overflow();
  } else if (host.count.over()) {  // stopped for it, whatever the script made of that
    run = {};
  }
  return run;
}

}  // namespace kataribe::tools
