/*
 * Decodes UTF-8 into code points and encodes it back; counting, cell widths, the name mark and the
 * escaping functions all work on the decoded form. Bad bytes are settled once, in the shared
 * decoder, so text that goes through decoding and encoding comes out as valid UTF-8. Line
 * splitting and the digit tests stay on raw bytes, which works because an ASCII byte never occurs
 * inside a multibyte sequence. No state is kept between calls, but the width functions depend on
 * the process locale, which must be set before they are used.
 */
#include "text.h"

#include <algorithm>
#include <cwchar>

namespace kataribe::tools {
namespace {

constexpr char32_t replacement = 0xFFFD;
constexpr char32_t white_circle = 0x25CB;
// Counted in code points, not bytes: the eight circles take 24 bytes in UTF-8.
constexpr std::size_t player_mark_length = 8;

// Decodes one sequence at `i` and advances past it; a bad sequence gives U+FFFD and advances past
// its first byte only, so the bytes after it are read afresh.
char32_t next(std::string_view text, std::size_t& i) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  unsigned char lead = byte(i);
  // The lead byte's high bits give the number of continuation bytes: 0xE2 >> 4 is 0xE, so two
  // follow. A stray continuation byte such as 0x97 matches no case and gives -1.
  int extra = lead < 0x80           ? 0
              : (lead >> 5) == 0x6  ? 1
              : (lead >> 4) == 0xE  ? 2
              : (lead >> 3) == 0x1E ? 3
                                    : -1;
  if (extra <= 0) {
    ++i;
    return extra == 0 ? lead : replacement;
  }
  // Keeps the lead's payload bits, fewer for longer sequences: with two extra bytes the mask is
  // 0x0F. E2 97 8B gives 0x2, then 0x97, then 0x25CB.
  char32_t cp = lead & (0x3F >> extra);
  for (int k = 1; k <= extra; ++k) {
    // The bounds test must come first, since a truncated sequence would otherwise read past the
    // end of the view.
    if (i + k >= text.size() || (byte(i + k) & 0xC0) != 0x80) {
      ++i;
      return replacement;
    }
    cp = (cp << 6) | (byte(i + k) & 0x3F);
  }
  constexpr char32_t least[] = {0, 0x80, 0x800, 0x10000};  // shortest form of each length
  // C0 AF would decode to 0x2F, below the two-byte minimum of 0x80, so it is refused and AF is
  // then read as a bad byte of its own.
  if (cp < least[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++i;
    return replacement;
  }
  i += extra + 1;
  return cp;
}

// Gives -1 for a character that cannot be printed and 0 for a combining mark; callers must handle
// both.
int cells(char32_t cp) { return ::wcwidth(static_cast<wchar_t>(cp)); }

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// C0, DEL and C1.
bool is_control(char32_t cp) { return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F); }

// "\u001b"
void append_escape(std::string& out, char32_t cp) {
  static const char hex[] = "0123456789abcdef";
  out += "\\u00";
  // Two digits suffice because callers pass only what is_control accepts, at most 0x9F.
  out.push_back(hex[cp >> 4]);
  out.push_back(hex[cp & 0xF]);
}

}  // namespace

std::u32string decode(std::string_view text) {
  std::u32string out;
  // No increment here: next() moves `i` on by at least one byte even on bad input, so the loop
  // ends.
  for (std::size_t i = 0; i < text.size();) out.push_back(next(text, i));
  return out;
}

std::string encode(std::u32string_view text) {
  std::string out;
  for (char32_t cp : text) append_utf8(out, cp);
  return out;
}

std::size_t code_points(std::string_view text) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < text.size(); ++n) next(text, i);
  return n;
}

// The views point into `text` and are valid only as long as its storage. A trailing break gives a
// last empty line: "a\n" yields "a" and "".
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  for (std::size_t start = 0;;) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) {
      lines.push_back(text.substr(start));
      return lines;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
}

std::vector<std::size_t> circle_runs(std::string_view text) {
  std::vector<std::size_t> runs;
  std::size_t run = 0;
  for (char32_t cp : decode(text)) {
    if (cp == white_circle) {
      ++run;
    } else if (run > 0) {
      runs.push_back(run);
      run = 0;
    }
  }
  // A run that reaches the end of the text has no later character to close it.
  if (run > 0) runs.push_back(run);
  return runs;
}

bool has_player_mark(std::string_view text) {
  std::vector<std::size_t> runs = circle_runs(text);
  return std::find(runs.begin(), runs.end(), player_mark_length) != runs.end();
}

std::string replace_player_mark(std::string_view text, std::string_view name) {
  std::u32string in = decode(text), out;
  std::u32string replacement_text = decode(name);
  // Measures each run whole before deciding, so nine circles are copied unchanged instead of being
  // taken as a mark plus one. The inserted name is not scanned again.
  for (std::size_t i = 0; i < in.size();) {
    std::size_t run = 0;
    while (i + run < in.size() && in[i + run] == white_circle) ++run;
    if (run == player_mark_length) {
      out += replacement_text;
    } else if (run > 0) {
      out.append(run, white_circle);
    } else {
      out.push_back(in[i]);
      // Lets the shared step below move past one ordinary character.
      run = 1;
    }
    i += run;
  }
  return encode(out);
}

int char_cells(char32_t c) { return std::max(cells(c), 1); }

int cell_width(std::string_view text) {
  int width = 0;
  for (char32_t cp : decode(text)) width += char_cells(cp);
  return width;
}

std::string fit_cells(std::string_view text, int width) {
  std::string shown = printable(text);
  if (cell_width(shown) <= width) return shown;
  std::string out;
  int used = 0;
  for (char32_t cp : decode(shown)) {
    // Keeps one cell free for the ellipsis. With width 5, four two-cell characters are cut to two,
    // using 4 cells, and "…" takes the fifth.
    if (used + char_cells(cp) > width - 1) break;
    append_utf8(out, cp);
    used += char_cells(cp);
  }
  return width > 0 ? out + "…" : out;
}

std::string printable(std::string_view text) {
  std::string out;
  for (char32_t cp : decode(text)) append_utf8(out, cells(cp) < 0 ? replacement : cp);
  return out;
}

std::string escape_controls(std::string_view text) {
  std::string out;
  for (char32_t cp : decode(text)) {
    if (is_control(cp)) {
      append_escape(out, cp);
    } else {
      append_utf8(out, cp);
    }
  }
  return out;
}

std::string json_string(std::string_view text) {
  std::string out = "\"";
  for (char32_t cp : decode(text)) {
    switch (cp) {
      case U'"': out += "\\\""; break;
      case U'\\': out += "\\\\"; break;
      case U'\n': out += "\\n"; break;
      case U'\r': out += "\\r"; break;
      case U'\t': out += "\\t"; break;
      default:
        if (is_control(cp)) {
          append_escape(out, cp);
        } else {
          append_utf8(out, cp);
        }
    }
  }
  return out + "\"";
}

bool all_digits(std::string_view text) {
  // The empty test is needed because all_of is true for an empty range.
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool digits_after(std::string_view text, std::string_view prefix, std::size_t min,
                  std::size_t max) {
  if (!text.starts_with(prefix)) return false;
  std::string_view rest = text.substr(prefix.size());
  // An empty rest passes only when `min` is 0; all_digits alone would refuse it.
  return rest.size() >= min && rest.size() <= max && (rest.empty() || all_digits(rest));
}

}  // namespace kataribe::tools
