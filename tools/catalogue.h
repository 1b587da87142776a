// The story's stage scripts in story order, the opening pages, and what a module's name says of it.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kataribe::tools {

struct stage_script {
  std::string_view module;  // stage code and variant letter
  int zone = 0;             // number of its zone entry, 0 for none
  bool judge = false;       // defines `judge`
};

struct area {
  std::string_view code;  // three digits
  int chapter = 0;
  std::span<const stage_script> scripts;  // main stages in order, then extra stages
};

std::span<const area> areas();

// The opening pages in order: prologue_1 to prologue_7.
std::vector<std::string> opening();

inline constexpr std::string_view placeholder_module = "00000l";

enum class module_kind { page, main_stage, extra_stage, placeholder, other };

// The kind a module name gives: a prologue page, a stage script by its stage number, the
// placeholder, or a name of no known form.
module_kind kind_of(std::string_view module);

// The catalogue entry of a stage script, if it is one of the story's.
std::optional<stage_script> find_script(std::string_view module);

// Where a module stands in the story, for progress display.
struct story_place {
  int chapter = 0;   // 0 for the opening and for modules outside the story
  std::string area;  // area code, empty outside the stages
  bool opening = false;
};
story_place place_of(std::string_view module);

// The modules a play target stands for, in story order: "opening", a chapter "1" to "6", an area
// code, or a module name (given back as it is). `variant` picks the finale scripts ('c' or 'l').
// Empty if the target is a number or code that names no chapter or area.
std::vector<std::string> modules_of(std::string_view target, char variant);

// The whole story: the opening, then every chapter.
std::vector<std::string> whole_story(char variant);

}  // namespace kataribe::tools
