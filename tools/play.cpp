// The host loop: the player calls the next entry only once the current call into the scripts has
// returned, never from inside a continuation, so a chain of scripts that skip through whole stays
// flat.

#include "play.h"

#include <algorithm>

#include "catalogue.h"

namespace kataribe::tools {
namespace {

class play_controller final : public stage_controller {
 public:
  explicit play_controller(screen& out) : out_(out) {}

  bool suspension = false;
  std::string continuation;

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

class player {
 public:
  player(const std::filesystem::path& root, screen& out) : state_(root), out_(out), scene_(out) {
    state_.bind(out_, scene_);
  }

  int failures = 0;

  void play_module(const std::string& module);

 private:
  void play_entry(const play_point& at);
  void fail(const std::string& text) {
    ++failures;
    out_.failure(text);
  }

  script_state state_;
  screen& out_;
  play_controller scene_;
};

void player::play_entry(const play_point& at) {
  if (out_.quitting()) return;
  out_.progress(at);
  scene_.suspension = false;
  scene_.continuation.clear();
  try {
    stepper step = state_.call(at.entry);
    while (scene_.continuation.empty() && !out_.quitting()) {
      if (scene_.suspension) {
        out_.wait();
        scene_.suspension = false;
        if (out_.quitting()) break;
      }
      if (!step()) break;
    }
  } catch (const error& e) {
    fail(at.module + ": " + at.entry + ": " + e.what());
    return;
  }
  if (!scene_.continuation.empty() || out_.quitting()) return;
  out_.close_blocks();
  std::string why = state_.failure();
  fail(at.module + ": " + at.entry +
       " failed: " + (why.empty() ? "it ended without its continuation" : why));
}

void player::play_module(const std::string& module) {
  if (out_.quitting()) return;
  module_kind kind = kind_of(module);
  if (kind == module_kind::placeholder) {
    out_.notice(module + " is the placeholder module: nothing to play");
    return;
  }
  if (!std::filesystem::exists(state_.scripts_root() / "ja" / (module + ".lua"))) {
    out_.notice(module + ": no script yet, skipped");
    return;
  }
  module_info info;
  try {
    info = state_.load(module);
  } catch (const error& e) {
    fail(e.what());
    return;
  }
  story_place place = place_of(module);
  play_point at{module, "", place.chapter, place.area, place.opening};
  auto defines = [&](std::string_view entry) {
    return std::find(info.entries.begin(), info.entries.end(), entry) != info.entries.end();
  };
  auto run = [&](std::string entry) {
    at.entry = std::move(entry);
    play_entry(at);
  };
  if (kind == module_kind::page || defines("start")) {
    if (defines("start")) run("start");
    return;
  }
  std::string zone;
  for (const std::string& e : info.entries) {
    if (e.starts_with("zone_")) zone = e;
  }
  if (defines("start_battle")) run("start_battle");
  at.entry.clear();
  if (!out_.quitting()) out_.battle(at, "begins");
  if (!zone.empty()) {
    if (!out_.quitting()) out_.battle(at, "zone " + zone.substr(5));
    run(zone);
  }
  at.entry.clear();
  if (!out_.quitting()) out_.battle(at, "victory");
  if (defines("win")) run("win");
  if (defines("judge")) run("judge");
}

}  // namespace

std::string describe(const play_point& at) {
  std::string text;
  auto add = [&](const std::string& part) {
    if (part.empty()) return;
    if (!text.empty()) text += " · ";
    text += part;
  };
  if (at.opening) add("opening");
  if (at.chapter > 0) add("chapter " + std::to_string(at.chapter));
  if (!at.area.empty()) add("area " + at.area);
  add(at.area.empty() ? at.module : "stage " + at.module);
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
  out.finish();
  return p.failures;
}

}  // namespace kataribe::tools
