/*
 * Keeps the story as constant tables, one per area, and answers questions about module names from
 * them. kind_of judges a name by its form alone, so it can accept a stage that no table lists,
 * while find_script and place_of look the exact name up through locate. story_part and whole_story
 * walk the areas in table order and let append_area choose between finale variants. Nothing here
 * changes at run time, so calls may come in any order.
 */
#include "catalogue.h"

#include <array>
#include <span>
#include <utility>

#include "text.h"

namespace kataribe::tools {
namespace {

// The chapter is stored because the code does not give it by one rule: "059" and "510" both belong
// to chapter 5. The span owns nothing and relies on the tables below lasting for the whole
// program.
struct area {
  std::string_view code;  // three digits
  int chapter = 0;
  std::span<const stage_script> scripts;  // main stages in order, then extra stages
};

// A row with a name alone, as for the extra stages, leaves zone at 0 and judge false. The module
// check holds scripts to these values: the first row demands the entries zone_02 and judge.
constexpr stage_script area_011[] = {
    {"01101c", 2, true}, {"01102c", 3, false}, {"01103c", 3, false},
    {"01104c", 3, true}, {"01105c", 3, false}, {"01106c", 1, false},
    {"01107c", 3, true}, {"01111c"},           {"01112c"}};
constexpr stage_script area_012[] = {{"01201c", 2, false},
                                     {"01202c", 2, false},
                                     {"01203c", 3, false},
                                     {"01204c", 3, true},
                                     {"01205c", 3, false},
                                     {"01206c", 3, false},
                                     {"01207c", 3, true},
                                     {"01207l", 3, true},
                                     {"01211c"},
                                     {"01212c"},
                                     {"01213c"}};
// Zone and judge are independent: 02303c has a judge entry but no zone entry.
constexpr stage_script area_023[] = {{"02301c", 3, false}, {"02302c", 3, false},
                                     {"02303c", 0, true},  {"02304c", 4, false},
                                     {"02305c", 4, false}, {"02306c", 2, false},
                                     {"02307c", 3, true},  {"02311c"},
                                     {"02312c"},           {"02313c"}};
constexpr stage_script area_024[] = {
    {"02401c", 3, false}, {"02402c", 5, false}, {"02403c", 3, false}, {"02404c", 0, true},
    {"02405c", 3, false}, {"02406c", 3, false}, {"02407c", 3, false}, {"02408c", 3, true},
    {"02408l", 3, true},  {"02411c"},           {"02412c"},           {"02413c"}};
// Extra stage numbers may have gaps. There is no 03513c here, so kind_of calls that name an extra
// stage but find_script returns nullopt.
constexpr stage_script area_035[] = {{"03501c", 4, false},
                                     {"03502c", 1, false},
                                     {"03503c", 3, false},
                                     {"03504c", 4, true},
                                     {"03505c", 3, false},
                                     {"03506c", 1, false},
                                     {"03507c", 3, false},
                                     {"03508c", 3, true},
                                     {"03511c"},
                                     {"03512c"},
                                     {"03514c"}};
constexpr stage_script area_036[] = {
    {"03601c", 3, false}, {"03602c", 3, false}, {"03603c", 1, false}, {"03604c", 4, true},
    {"03605c", 3, false}, {"03606c", 1, false}, {"03607c", 3, true},  {"03607l", 3, true},
    {"03611c"},           {"03612c"},           {"03613c"},           {"03614c"}};
constexpr stage_script area_047[] = {
    {"04701c", 3, false}, {"04702c", 4, false}, {"04703c", 3, false}, {"04704c", 1, true},
    {"04705c", 3, false}, {"04706c", 3, false}, {"04707c", 3, true},  {"04713c"}};
constexpr stage_script area_048[] = {{"04801c", 3, false},
                                     {"04802c", 3, false},
                                     {"04803c", 4, false},
                                     {"04804c", 1, true},
                                     {"04805c", 4, false},
                                     {"04806c", 4, false},
                                     {"04807c", 3, true},
                                     {"04807l", 3, true},
                                     {"04811c"},
                                     {"04812c"},
                                     {"04813c"}};
constexpr stage_script area_059[] = {
    {"05901c", 3, false}, {"05902c", 3, false}, {"05903c", 1, false}, {"05904c", 3, true},
    {"05905c", 3, false}, {"05906c", 1, false}, {"05907c", 3, true},  {"05912c"}};
constexpr stage_script area_510[] = {
    {"51001c", 4, false}, {"51002c", 4, false}, {"51003c", 5, false},
    {"51004c", 1, true},  {"51005c", 7, false}, {"51006c", 3, true},
    {"51006l", 3, true},  {"51011c"},           {"51013c"}};
constexpr stage_script area_611[] = {
    {"61101c", 3, false}, {"61102c", 3, false}, {"61103c", 3, true}, {"61104c", 1, false},
    {"61105c", 4, false}, {"61106c", 3, true},  {"61111c"},          {"61112c"}};
constexpr stage_script area_612[] = {{"61201c", 3, false}, {"61202c", 3, false},
                                     {"61203c", 5, false}, {"61204c", 3, true},
                                     {"61205c", 1, false}, {"61206c", 3, true},
                                     {"61207c", 3, true},  {"61208c", 1, false},
                                     {"61208l", 1, false}, {"61212c"}};

// The order of the rows is the story order that story_part and whole_story return. The array size
// must grow with a new row, or the code does not compile.
constexpr std::array<area, 12> all_areas = {{
    {"011", 1, area_011},
    {"012", 1, area_012},
    {"023", 2, area_023},
    {"024", 2, area_024},
    {"035", 3, area_035},
    {"036", 3, area_036},
    {"047", 4, area_047},
    {"048", 4, area_048},
    {"059", 5, area_059},
    {"510", 5, area_510},
    {"611", 6, area_611},
    {"612", 6, area_612},
}};

// The scripts of one area in play order, with one script per finale: the variant asked for.
void append_area(const area& a, char variant, std::vector<std::string>& out) {
  for (const stage_script& s : a.scripts) {
    std::string_view code = s.module.substr(0, 5);
    char letter = s.module[5];
    bool has_other = false;
    // A finale is recognised by a second row with the same five digits, not by its number, which
    // differs between areas (01207, 02408, 51006).
    for (const stage_script& t : a.scripts) {
      if (t.module != s.module && t.module.substr(0, 5) == code) has_other = true;
    }
    // With variant 'l', area 012 gives 01207l and skips 01207c, yet keeps 01206c, which has no
    // counterpart. A variant that is neither 'c' nor 'l' would drop both finale scripts.
    if (!has_other || letter == variant) out.emplace_back(s.module);
  }
}

// The area of a story stage script and its catalogue entry, or nulls.
std::pair<const area*, const stage_script*> locate(std::string_view module) {
  // Both pointers are set or both are null, and they point into the constant tables, so they stay
  // valid.
  for (const area& a : all_areas) {
    for (const stage_script& s : a.scripts) {
      if (s.module == module) return {&a, &s};
    }
  }
  return {nullptr, nullptr};
}

}  // namespace

std::vector<std::string> opening() {
  std::vector<std::string> pages;
  for (int i = 1; i <= 7; ++i) pages.push_back("prologue_" + std::to_string(i));
  return pages;
}

module_kind kind_of(std::string_view module) {
  if (module == placeholder_module) return module_kind::placeholder;
  // Any number passes, so prologue_8 is a page too, although opening() lists seven.
  if (module.starts_with("prologue_") && all_digits(module.substr(9))) return module_kind::page;
  if (module.size() == 6 && all_digits(module.substr(0, 5)) &&
      (module[5] == 'c' || module[5] == 'l')) {
    // The fourth and fifth digits are the stage number: "01213c" gives 1 * 10 + 3 = 13, an extra
    // stage. Numbers 0, 9, 10 and those above 14 fall through to other.
    int stage = (module[3] - '0') * 10 + (module[4] - '0');
    if (stage >= 1 && stage <= 8) return module_kind::main_stage;
    if (stage >= 11 && stage <= 14) return module_kind::extra_stage;
  }
  return module_kind::other;
}

std::optional<stage_script> find_script(std::string_view module) {
  const stage_script* script = locate(module).second;
  if (script == nullptr) return std::nullopt;
  return *script;
}

story_place place_of(std::string_view module) {
  // Pages stand in no area table, so they must be answered before the lookup, which would place
  // them outside the story.
  if (kind_of(module) == module_kind::page) return {0, "", true};
  const area* a = locate(module).first;
  if (a == nullptr) return {};
  return {a->chapter, std::string(a->code), false};
}

std::optional<std::vector<std::string>> story_part(std::string_view target, char variant) {
  if (target == "opening") return opening();
  bool chapter = target.size() == 1 && all_digits(target);
  bool area_code = target.size() == 3 && all_digits(target);
  // A module name such as "01101c" ends here with nullopt, whereas "7" has the form of a chapter,
  // matches no area and gives an empty list.
  if (!chapter && !area_code) return std::nullopt;
  std::vector<std::string> out;
  for (const area& a : all_areas) {
    // "5" collects areas 059 and 510, while "510" collects that area alone.
    if (chapter ? a.chapter == target[0] - '0' : a.code == target) append_area(a, variant, out);
  }
  return out;
}

std::vector<std::string> whole_story(char variant) {
  std::vector<std::string> out = opening();
  for (const area& a : all_areas) append_area(a, variant, out);
  return out;
}

}  // namespace kataribe::tools
