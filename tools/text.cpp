#include "text.h"

#include <cwchar>

namespace kataribe::tools {
namespace {

constexpr char32_t replacement = 0xFFFD;
constexpr char32_t white_circle = 0x25CB;

// Decodes one sequence at `i`, advancing it.
char32_t next(std::string_view text, std::size_t& i) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  unsigned char lead = byte(i);
  int extra = lead < 0x80           ? 0
              : (lead >> 5) == 0x6  ? 1
              : (lead >> 4) == 0xE  ? 2
              : (lead >> 3) == 0x1E ? 3
                                    : -1;
  if (extra <= 0) {
    ++i;
    return extra == 0 ? lead : replacement;
  }
  char32_t cp = lead & (0x3F >> extra);
  for (int k = 1; k <= extra; ++k) {
    if (i + k >= text.size() || (byte(i + k) & 0xC0) != 0x80) {
      ++i;
      return replacement;
    }
    cp = (cp << 6) | (byte(i + k) & 0x3F);
  }
  i += extra + 1;
  return cp;
}

}  // namespace

std::u32string decode(std::string_view text) {
  std::u32string out;
  for (std::size_t i = 0; i < text.size();) out.push_back(next(text, i));
  return out;
}

std::string encode(std::u32string_view text) {
  std::string out;
  for (char32_t cp : text) {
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
  return out;
}

std::size_t code_points(std::string_view text) { return decode(text).size(); }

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
  if (run > 0) runs.push_back(run);
  return runs;
}

std::string replace_player_mark(std::string_view text, std::string_view name) {
  std::u32string in = decode(text), out;
  std::u32string replacement_text = decode(name);
  for (std::size_t i = 0; i < in.size();) {
    std::size_t run = 0;
    while (i + run < in.size() && in[i + run] == white_circle) ++run;
    if (run == 8) {
      out += replacement_text;
    } else if (run > 0) {
      out.append(run, white_circle);
    } else {
      out.push_back(in[i]);
      run = 1;
    }
    i += run;
  }
  return encode(out);
}

namespace {
int cells(char32_t cp) {
  int w = ::wcwidth(static_cast<wchar_t>(cp));
  return w < 0 ? 1 : w;
}
}  // namespace

int cell_width(std::string_view text) {
  int width = 0;
  for (char32_t cp : decode(text)) width += cells(cp);
  return width;
}

std::vector<std::string> wrap_cells(std::string_view line, int width) {
  std::vector<std::string> pieces;
  std::u32string piece;
  int used = 0;
  for (char32_t cp : decode(line)) {
    int w = cells(cp);
    if (used + w > width && !piece.empty()) {
      pieces.push_back(encode(piece));
      piece.clear();
      used = 0;
    }
    piece.push_back(cp);
    used += w;
  }
  if (!piece.empty() || pieces.empty()) pieces.push_back(encode(piece));
  return pieces;
}

std::string json_string(std::string_view text) {
  static const char hex[] = "0123456789abcdef";
  std::string out = "\"";
  for (char c : text) {
    auto u = static_cast<unsigned char>(c);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (u < 0x20) {
          out += "\\u00";
          out.push_back(hex[u >> 4]);
          out.push_back(hex[u & 0xF]);
        } else {
          out.push_back(c);
        }
    }
  }
  return out + "\"";
}

bool digits_after(std::string_view text, std::string_view prefix, std::size_t min,
                  std::size_t max) {
  if (!text.starts_with(prefix)) return false;
  std::string_view rest = text.substr(prefix.size());
  if (rest.size() < min || rest.size() > max) return false;
  for (char c : rest) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace kataribe::tools
