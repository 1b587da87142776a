// A C++ presenter and stage controller that log every call and answer from plain fields.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "kataribe/host.h"

namespace kataribe::testing {

// A test sets the answer fields, plays a script and then compares the log. Apart from suspend(),
// which raises its own flag, the calls leave the answers as the test set them.
class recording_host : public dialog_presenter, public stage_controller {
 public:
  std::vector<std::string> log;
  bool skipping = false;
  bool is_suspended = false;
  bool effects_wait = false;
  std::optional<std::string> selected = "1";
  std::function<void(const std::string&)> on_call;  // runs after each call is logged

  void create(display_mode mode) override {
    note("create " + std::to_string(static_cast<int>(mode)));
  }
  void destroy() override { note("destroy"); }
  void set_content(const line_content& l) override {
    note("set_content " + std::string(l.name) + "|" + std::string(l.card) + "|" +
         std::to_string(static_cast<int>(l.position)) + "|" + std::string(l.message) + "|" +
         std::string(l.face));
  }
  void set_question(const line_content& l, const choice& a, const choice& b) override {
    // The card, position and face of the question are left out of the log.
    note("set_question " + std::string(l.name) + "|" + std::string(l.message) + "|" +
         std::string(a.id) + ":" + std::string(a.text) + "|" + std::string(b.id) + ":" +
         std::string(b.text));
  }
  void play_voice(std::string_view card, std::string_view clip) override {
    note("play_voice " + std::string(card) + " " + std::string(clip));
  }
  bool flash() override { return effect("flash"); }
  bool redflash() override { return effect("redflash"); }
  bool shake() override { return effect("shake"); }
  bool blackout(int mode) override { return effect("blackout " + std::to_string(mode)); }
  bool off(side position) override {
    return effect("off " + std::to_string(static_cast<int>(position)));
  }
  bool is_skipping() override {
    note("is_skipping");
    return skipping;
  }
  std::optional<std::string> get_selected_id() override {
    note("get_selected_id");
    return selected;
  }

  void suspend() override {
    note("suspend");
    // Set after note(), so it overrides what `on_call` did to the flag; suspended() then answers
    // true until a test clears it.
    is_suspended = true;
  }
  bool suspended() override {
    note("suspended");
    return is_suspended;
  }
  void start_battle() override { note("start_battle"); }
  void resume() override { note("resume"); }
  void judge() override { note("judge"); }
  void after_judge() override { note("after_judge"); }
  void start() override { note("start"); }

  // Moves the log out and leaves it empty, so the next take holds only later calls.
  std::vector<std::string> take() { return std::exchange(log, {}); }

 private:
  void note(std::string call) {
    // Copied, not moved, because `on_call` needs the text too. The hook is tested first, as
    // calling an empty std::function throws.
    log.push_back(call);
    if (on_call) on_call(call);
  }
  bool effect(std::string call) {
    // Logging comes first, so an `on_call` hook can still change the answer to this same call.
    note(std::move(call));
    return effects_wait;
  }
};

}  // namespace kataribe::testing
