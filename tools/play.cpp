// The host loop: the player calls the next entry only once the current call into the scripts has
// returned, never from inside a continuation, so a chain of scripts that skip through whole stays
// flat.

#include "play.h"

#include <algorithm>
#include <stdexcept>

#include "bounds.h"
#include "catalogue.h"
#include "module_files.h"

namespace kataribe::tools {
namespace {

class play_controller final : public stage_controller {
 public:
  explicit play_controller(screen& out) : out_(out) {}

  bool suspension = false;
  std::string continuation;  // the continuation the running entry made, empty until then

  void suspend() override { suspension = true; }
  bool suspended() override { return suspension; }
  void start_battle() override { made("scene.start_battle"); }
  void resume() override { made("scene.resume"); }
  void judge() override { made("scene.judge"); }
  void after_judge() override { made("scene.after_judge"); }
  void start() override { made("scene.start"); }

 private:
  void made(std::string op) {
    out_.continued(op);
    continuation = std::move(op);
  }
  screen& out_;
};

// A line with its texts cut past text_bound, as the screen keeps it.
struct kept_line {
  explicit kept_line(const line_content& line)
      : name(bounded(line.name)),
        card(bounded(line.card)),
        message(bounded(line.message)),
        face(bounded(line.face)),
        content{name, card, line.position, message, face} {}
  kept_line(const kept_line&) = delete;
  kept_line& operator=(const kept_line&) = delete;

  std::string name, card, message, face;
  line_content content;  // over the texts above
};

// A choice with its texts cut past text_bound.
struct kept_choice {
  explicit kept_choice(const choice& c)
      : id(bounded(c.id)), text(bounded(c.text)), content{id, text} {}
  kept_choice(const kept_choice&) = delete;
  kept_choice& operator=(const kept_choice&) = delete;

  std::string id, text;
  choice content;  // over the texts above
};

// The presenter that the scripts of play talk to: the screen, with every text cut past text_bound
// and the entry's calls counted since the player last moved on. Past the bound of calls, every
// call fails the script.
class counted_presenter final : public dialog_presenter {
 public:
  explicit counted_presenter(screen& out) : out_(out) {}

  call_count calls;

  void create(display_mode mode) override { counted().create(mode); }
  void destroy() override { counted().destroy(); }
  void set_content(const line_content& line) override {
    counted().set_content(kept_line(line).content);
  }
  void set_question(const line_content& line, const choice& first, const choice& second) override {
    counted().set_question(kept_line(line).content, kept_choice(first).content,
                           kept_choice(second).content);
  }
  void play_voice(std::string_view card, std::string_view clip) override {
    counted().play_voice(bounded(card), bounded(clip));
  }
  bool flash() override { return counted().flash(); }
  bool redflash() override { return counted().redflash(); }
  bool shake() override { return counted().shake(); }
  bool blackout(int mode) override { return counted().blackout(mode); }
  bool off(side position) override { return counted().off(position); }
  bool is_skipping() override { return counted().is_skipping(); }
  std::optional<std::string> get_selected_id() override { return counted().get_selected_id(); }

 private:
  screen& counted() {
    if (!calls.count()) throw std::length_error("it " + does_not_end());
    return out_;
  }
  screen& out_;
};

// What is said of modules without a script: a chapter, an area or the opening of which no script
// is written yet is said once, until a module with a script plays; else each module.
class gap_notices {
 public:
  explicit gap_notices(std::filesystem::path root) : root_(std::move(root)) {}

  // The notice for a module without a script, empty if its part has been said already.
  std::string missing(const std::string& module) {
    std::string part = empty_part(module);
    if (part.empty()) return module + ": no script yet, skipped";
    if (part == said_) return "";
    said_ = part;
    return part + " has no scene scripts yet";
  }
  void played() { said_.clear(); }

 private:
  // "chapter 2", "area 023", "the opening", or empty if the module's area has a script.
  std::string empty_part(const std::string& module) const {
    story_place place = place_of(module);
    if (place.opening) return none_written("opening") ? "the opening" : "";
    if (place.chapter == 0) return "";
    std::string chapter = std::to_string(place.chapter);
    if (none_written(chapter)) return "chapter " + chapter;
    return none_written(place.area) ? "area " + place.area : "";
  }
  // A module file that cannot even be looked at counts as written: its load reports it.
  bool none_written(const std::string& part) const {
    for (char variant : {'c', 'l'}) {
      for (const std::string& m : story_part(part, variant).value_or(std::vector<std::string>{})) {
        if (!detail::module_missing(root_, m)) return false;
      }
    }
    return true;
  }

  std::filesystem::path root_;
  std::string said_;  // the part said last
};

class player {
 public:
  player(const std::filesystem::path& root, screen& out)
      : state_(root), out_(out), presenter_(out), scene_(out), gaps_(root) {
    state_.bind(presenter_, scene_);
    state_.set_output([this](std::string_view module, std::string_view text) {
      if (std::optional<std::string> line = printed_.take(module, text)) out_.printed(*line);
    });
  }

  int failures = 0;

  void play_module(const std::string& module);
  // Says where the printed lines of a module were cut.
  void report_cuts() {
    for (const std::string& cut : printed_.cuts()) out_.printed(cut);
  }

 private:
  // The stage's entries as the host game calls them, around the battle stand-in.
  void play_stage(const std::string& module, const module_info& info);
  void play_entry(const play_point& at);
  // Drives the entry until its continuation, or until play quits; otherwise gives why it failed.
  std::optional<std::string> drive(stepper& step);
  void battle(const std::string& module, battle_step step, std::string_view zone = {}) {
    if (!out_.quitting()) out_.battle({module, ""}, step, zone);
  }
  void fail(const play_point& at, std::string_view why) {
    out_.close_blocks();
    ++failures;
    out_.failure(at.module + ": " + at.entry + " failed: " + with_memory_note(bounded(why)));
  }
  // Modules of one state keep what they hold for good: a failure for want of memory says so, and
  // names the module played before whose play grew the state's memory most, if that is much.
  void note_growth(const std::string& module, std::size_t before) {
    std::size_t now = state_.memory();
    if (now <= before || now - before <= most_grown_) return;
    most_grown_ = now - before;
    heaviest_ = module;
  }
  std::string with_memory_note(const std::string& why) const {
    if (heaviest_.empty() || why.find("not enough memory") == std::string::npos) return why;
    std::string note = " (memory that the modules played before hold may be the cause";
    if (most_grown_ > state_.memory() / 4) note += "; " + heaviest_ + " took the most";
    return why + note + ")";
  }
  std::string heaviest_;
  std::size_t most_grown_ = 0;

  script_state state_;
  screen& out_;
  counted_presenter presenter_;
  play_controller scene_;
  gap_notices gaps_;
  printed_output printed_;
};

std::optional<std::string> player::drive(stepper& step) {
  while (scene_.continuation.empty() && !out_.quitting()) {
    if (scene_.suspension) {
      if (out_.wait()) presenter_.calls.attended();
      scene_.suspension = false;
      if (out_.quitting()) break;
    }
    if (!presenter_.calls.count()) break;
    if (!step()) {
      if (!scene_.continuation.empty()) break;
      return state_.failure().value_or("it ended without its continuation");
    }
  }
  return std::nullopt;
}

// An entry stopped at the bound of its calls does not come to an end, whatever the script made of
// its stop.
void player::play_entry(const play_point& at) {
  if (out_.quitting()) return;
  out_.progress(at);
  presenter_.calls = {};
  scene_.suspension = false;
  scene_.continuation.clear();
  std::optional<std::string> why;
  try {
    stepper step = state_.call(at.entry);
    why = drive(step);
  } catch (const error& e) {
    why = e.what();
  }
  if (presenter_.calls.over()) why = "it " + does_not_end();
  if (why) fail(at, *why);
}

void player::play_stage(const std::string& module, const module_info& info) {
  auto run = [&](const std::string& entry) {
    if (std::find(info.entries.begin(), info.entries.end(), entry) != info.entries.end()) {
      play_entry({module, entry});
    }
  };
  auto zone = std::find_if(info.entries.rbegin(), info.entries.rend(),
                           [](const std::string& e) { return e.starts_with("zone_"); });
  run("start_battle");
  battle(module, battle_step::begins);
  if (zone != info.entries.rend()) {
    battle(module, battle_step::zone_reached, std::string_view(*zone).substr(5));
    run(*zone);
  }
  battle(module, battle_step::victory);
  run("win");
  run("judge");
}

void player::play_module(const std::string& module) {
  if (out_.quitting()) return;
  module_kind kind = kind_of(module);
  if (kind == module_kind::placeholder) {
    out_.notice(module + " is the placeholder module: nothing to play");
    return;
  }
  if (detail::module_missing(state_.scripts_root(), module)) {
    if (std::string text = gaps_.missing(module); !text.empty()) out_.notice(text);
    return;
  }
  gaps_.played();
  std::size_t before = state_.memory();
  module_info info;
  try {
    info = state_.load(module);
  } catch (const error& e) {
    ++failures;
    out_.failure(with_memory_note(bounded(e.what())));
    return;
  }
  bool defines_start =
      std::find(info.entries.begin(), info.entries.end(), "start") != info.entries.end();
  if (kind == module_kind::page || defines_start) {
    if (defines_start) play_entry({module, "start"});
  } else {
    play_stage(module, info);
  }
  note_growth(module, before);
}

}  // namespace

std::string progress_text(const play_point& at) {
  story_place place = place_of(at.module);
  std::string text;
  auto add = [&](const std::string& part) {
    if (part.empty()) return;
    if (!text.empty()) text += " · ";
    text += part;
  };
  if (place.opening) add("opening");
  if (place.chapter > 0) add("chapter " + std::to_string(place.chapter));
  if (!place.area.empty()) add("area " + place.area);
  add(place.area.empty() ? at.module : "stage " + at.module);
  add(at.entry);
  return text;
}

std::string_view expression(std::string_view face) {
  if (face == "1") return "smiling";
  if (face == "2") return "agitated";
  if (face == "3") return "troubled";
  if (face == "4") return "neutral";
  if (face == "5") return "sad";
  if (face == "0") return "plain";
  if (face.empty()) return "";
  return "unknown face";
}

int play(const std::filesystem::path& root, const std::vector<std::string>& modules, screen& out) {
  player p(root, out);
  for (const std::string& m : modules) p.play_module(m);
  p.report_cuts();
  out.finish();
  return p.failures;
}

}  // namespace kataribe::tools
