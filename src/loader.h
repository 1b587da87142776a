// The module loader: runs a module's chunk (read as module_files.h finds it) in an environment of
// its own, whose functions are committed as globals only once it has run through.
#pragma once

#include <string_view>

#include "kataribe_internal.h"
#include "state_impl.h"

namespace kataribe::detail {

// Loads one module into the state. Throws kataribe::error for a bad or unknown name or a failed
// load; a failed load defines nothing.
load_report load_module(state_impl& state, std::string_view name);

}  // namespace kataribe::detail
