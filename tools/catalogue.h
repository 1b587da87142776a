// The story's stage scripts in story order, the opening pages, and what a module's name says of it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kataribe::tools {

struct stage_script {
  std::string_view module;  // stage code and variant letter
  int zone = 0;             // number of its zone entry, 0 for none
  bool judge = false;       // defines `judge`
};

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

// The modules a part of the story stands for, in story order: "opening", a chapter (one digit) or
// an area (three digits). `variant` picks the finale scripts ('c' or 'l'). Empty for a chapter or
// area the story does not have; nullopt for a target of no such form (a module name).
std::optional<std::vector<std::string>> story_part(std::string_view target, char variant);

// The whole story: the opening, then every chapter.
std::vector<std::string> whole_story(char variant);

}  // namespace kataribe::tools
