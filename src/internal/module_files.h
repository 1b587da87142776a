// Module files: the names a module may take, where its file lies under a scripts root
// (`<root>/ja/<name>.lua`), and reading it. `load`, `require` and the kataribe command all find
// modules here, by one rule.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace kataribe::detail {

// The largest module file read.
inline constexpr std::size_t max_module_file_size = std::size_t{1} << 20;

// True for a module name: 1 to 64 letters, digits and underscores.
bool valid_module_name(std::string_view name);

// A name as messages show it: printable ASCII as it is, other bytes as \xNN, at most 40 bytes.
std::string shown_name(std::string_view name);

// The folder of a scripts root that holds its modules: `<root>/ja`.
std::filesystem::path modules_folder(const std::filesystem::path& root);

// The file of the module `name`: `<root>/ja/<name>.lua`.
std::filesystem::path module_file(const std::filesystem::path& root, std::string_view name);

enum class module_read { done, invalid_name, missing, refused };

// Reads the module `name` whole into `text`. A name that is no module name is refused before any
// file is touched; anything but a regular file of at most max_module_file_size bytes is refused
// before a byte of it is read. On failure `why` says why: "invalid module name '<name>': ..." for
// a bad name, "no file <path>" when the file is missing (the line that `require` lists among its
// searchers'), and when it is refused "module '<name>' cannot be read: " with the reason: "<path>
// is a directory, not a regular file", "cannot read <path>: permission denied" and the like.
module_read read_module(const std::filesystem::path& root, std::string_view name, std::string& text,
                        std::string& why);

// Whether the module `name` has no file, as read_module would find it missing. A file that cannot
// even be looked at is not missing: reading it says why.
bool module_missing(const std::filesystem::path& root, std::string_view name);

// The modules of a scripts root: the names of the `.lua` files in its folder, sorted.
std::vector<std::string> modules_in(const std::filesystem::path& root);

// The module that `operand`, as a user gives it, names: a module name (`01101c`), the file name
// of a module (`01101c.lua`) or a path to a module file inside the folder of modules
// (`scripts/ja/01101c.lua`). Only that folder is looked at, never the module's own file. Throws
// kataribe::error for anything else: "invalid module name '<operand>': ...".
std::string module_named_by(const std::filesystem::path& root, std::string_view operand);

}  // namespace kataribe::detail
