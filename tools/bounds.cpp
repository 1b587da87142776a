#include "bounds.h"

#include "text.h"

namespace kataribe::tools {
namespace {

// A line that a script printed, as it is reported: "01101c: text", or the text alone where no
// module printed it.
std::string printed_line(std::string_view module, std::string_view text) {
  std::string line = module.empty() ? "" : std::string(module) + ": ";
  return line.append(text);
}

}  // namespace

std::string does_not_end() {
  return "does not come to an end (" + std::to_string(call_bound) +
         " calls without its continuation)";
}

std::string cut_mark(std::size_t count, std::string_view what) {
  return "… (cut: " + std::to_string(count) + " more " + std::string(what) + ")";
}

// Cut before a UTF-8 continuation byte at most three times, so that no character is split.
std::string bounded(std::string_view text, std::size_t bound) {
  if (text.size() <= bound) return std::string(text);
  std::size_t end = bound;
  for (int back = 0; back < 3 && end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80;
       ++back) {
    --end;
  }
  return std::string(text.substr(0, end)) + cut_mark(text.size() - end);
}

// A line counts as many bytes as it takes once escaped, as it is written and kept.
std::optional<std::string> printed_output::take(std::string_view module, std::string_view text) {
  std::string line = printed_line(module, bounded(text));
  std::size_t size = escape_controls(line).size();
  auto at = modules_.find(module);
  if (at == modules_.end()) at = modules_.emplace(std::string(module), count{}).first;
  count& c = at->second;
  if (c.dropped > 0 || c.kept + size > module_output_bound || kept_ + size > output_bound) {
    c.dropped += text.size();
    return std::nullopt;
  }
  c.kept += size;
  kept_ += size;
  return line;
}

std::vector<std::string> printed_output::cuts() const {
  std::vector<std::string> lines;
  for (const auto& [module, c] : modules_) {
    if (c.dropped == 0) continue;
    lines.push_back(printed_line(module, cut_mark(c.dropped, "bytes printed")));
  }
  return lines;
}

}  // namespace kataribe::tools
