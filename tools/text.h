// Text helpers for scene script strings: UTF-8 code points, text lines, terminal cell widths,
// JSON string literals and the player-name mark.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kataribe::tools {

inline constexpr std::string_view hidden_name = "？？？";

// Decodes UTF-8. Each byte that starts no valid sequence (a stray or truncated sequence, an
// overlong form, a surrogate or a value past U+10FFFF) becomes one U+FFFD.
std::u32string decode(std::string_view text);
std::string encode(std::u32string_view text);

// Characters as the scripts count them: code points.
std::size_t code_points(std::string_view text);

// The text lines of a message, split at line breaks ("" gives one empty line).
std::vector<std::string_view> split_lines(std::string_view text);

// Lengths of the runs of U+25CB WHITE CIRCLE in a text, in order.
std::vector<std::size_t> circle_runs(std::string_view text);

// True if the text holds a player-name mark: a run of exactly eight white circles.
bool has_player_mark(std::string_view text);

// Puts `name` in place of every player-name mark.
std::string replace_player_mark(std::string_view text, std::string_view name);

// Terminal cells a character takes, as the C library's wcwidth gives them (full-width characters
// take two), which is what ncurses places characters by; at least one. Needs a UTF-8 LC_CTYPE
// locale.
int char_cells(char32_t c);

// Terminal cells a text takes.
int cell_width(std::string_view text);

// The text cut to at most `width` cells, ending in "…" where it was cut; printable().
std::string fit_cells(std::string_view text, int width);

// The text with every character that has no width of its own on a terminal (control characters,
// unassigned code points, bad bytes) shown as U+FFFD, so that what is drawn takes the cells that
// cell_width counts.
std::string printable(std::string_view text);

// The text with every control character (C0, DEL and C1, line breaks included) written as \u001b
// and the like, and bad bytes as U+FFFD, so that printing it cannot drive a terminal.
std::string escape_controls(std::string_view text);

// A JSON string literal, quotes included. Bytes that are no valid UTF-8 come out as U+FFFD, so the
// literal is always valid JSON; control characters (C1 and DEL too) are escaped.
std::string json_string(std::string_view text);

// True if `text` is one or more ASCII digits.
bool all_digits(std::string_view text);

// True if `text` is `prefix` followed by between `min` and `max` ASCII digits.
bool digits_after(std::string_view text, std::string_view prefix, std::size_t min, std::size_t max);

}  // namespace kataribe::tools
