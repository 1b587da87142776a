// The module loader: finds `ja/<name>.lua` under the scripts root, reads it, and runs its chunk with
// the globals it assigns staged until it has run through.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "kataribe_internal.h"
#include "state_impl.h"

namespace kataribe::detail {

// Loads one module into the state. Throws kataribe::error for a bad or unknown name or a failed load;
// a failed load defines nothing.
load_report load_module(state_impl& state, std::string_view name);

// Reads a whole file; false if it cannot be opened or read.
bool read_text_file(const std::filesystem::path& path, std::string& text);

// True for a module name of letters, digits and underscores.
bool valid_module_name(std::string_view name);

}  // namespace kataribe::detail
