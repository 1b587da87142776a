#include "text.h"

#include <gtest/gtest.h>

#include <clocale>

namespace kataribe::tools {
namespace {

TEST(tool_text, characters_are_code_points) {
  EXPECT_EQ(code_points("王国騎士団長　ガルヴァ"), 11u);  // U+3000 counts as one
  EXPECT_EQ(code_points("縁(えにし)"), 6u);
  EXPECT_EQ(code_points("\xff"
                        "a"),
            2u);  // a stray byte is one character
}

TEST(tool_text, player_mark_is_exactly_eight_circles) {
  struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"○○○○○○○○さん", "アオイさん"},
      {"行こう、\n○○○○○○○○", "行こう、\nアオイ"},
      {"○月○日", "○月○日"},        // a single circle is text
      {"○○○○○○○○○", "○○○○○○○○○"},  // nine is no mark
  };
  for (const auto& c : cases) EXPECT_EQ(replace_player_mark(c.in, "アオイ"), c.out) << c.in;
  EXPECT_EQ(circle_runs("○月○○○○○○○○と○○"), (std::vector<std::size_t>{1, 8, 2}));
}

TEST(tool_text, full_width_characters_take_two_cells) {
  ASSERT_NE(std::setlocale(LC_CTYPE, "C.UTF-8"), nullptr);
  EXPECT_EQ(cell_width("あいう"), 6);
  EXPECT_EQ(cell_width("縁(えにし)"), 10);
  EXPECT_EQ(cell_width("　"), 2);
  EXPECT_EQ(wrap_cells("あいうえお", 4), (std::vector<std::string>{"あい", "うえ", "お"}));
  EXPECT_EQ(wrap_cells("あaいb", 3), (std::vector<std::string>{"あa", "いb"}));
}

TEST(tool_text, json_strings_escape_quotes_breaks_and_controls) {
  EXPECT_EQ(json_string("行く\n\"よ\"\\\t\x01"), "\"行く\\n\\\"よ\\\"\\\\\\t\\u0001\"");
}

}  // namespace
}  // namespace kataribe::tools
