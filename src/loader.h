// The module loader: finds `ja/<name>.lua` under the scripts root, reads it, and runs its chunk in
// an environment of its own whose functions are committed as globals only once it has run through.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "kataribe_internal.h"
#include "state_impl.h"

namespace kataribe::detail {

// The largest scripts file read.
inline constexpr std::size_t max_script_file_size = std::size_t{1} << 20;

// Loads one module into the state. Throws kataribe::error for a bad or unknown name or a failed load;
// a failed load defines nothing.
load_report load_module(state_impl& state, std::string_view name);

enum class read_failure { none, missing, refused };

// Reads a scripts file whole. Anything but a regular file of at most max_script_file_size bytes is
// refused before a byte of it is read. On failure `why` says why: "no file <path>" when it is
// missing, "<path> is a directory", "cannot read <path>: permission denied" and the like when it is
// refused.
read_failure read_script_file(const std::filesystem::path& path, std::string& text,
                              std::string& why);

// True for a module name of letters, digits and underscores.
bool valid_module_name(std::string_view name);

// A name as messages show it: printable ASCII as it is, other bytes as \xNN, at most 40 bytes.
std::string shown_name(std::string_view name);

}  // namespace kataribe::detail
