/*
 * Maps module names to files under a scripts root, reads those files whole, and turns a user's
 * operand back into a module name. Nothing is kept between calls, so each one looks at the file
 * system afresh. A read checks the name first, then the file by its path, then the opened file
 * again, and last the number of bytes that arrived. Reading reports failure by a module_read value
 * with the reason in `why`, while module_named_by throws.
 */
#include "module_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <system_error>

#include "kataribe/runtime.h"

namespace kataribe::detail {
namespace {

constexpr std::string_view extension = ".lua";

std::string error_text(int code) {
  std::string text = std::generic_category().message(code);
  // The message follows a colon, so "No such file" becomes "no such file". The cast is needed
  // because tolower is undefined for negative char values.
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

std::string invalid_name(std::string_view name, std::string_view rule) {
  return "invalid module name '" + shown_name(name) + "': " + std::string(rule);
}

// "a directory", "a FIFO", ...: what a file that is not a regular file is.
std::string file_kind(mode_t mode) {
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a regular file";
}

// Refuses what is no regular file or is too large.
bool acceptable(const struct stat& st, const std::string& path, std::string& why) {
  // The type is tested before the size, since st_size means little for a FIFO or a device. A file
  // of exactly the limit passes.
  if (!S_ISREG(st.st_mode)) {
    why = path + " is " + file_kind(st.st_mode) + ", not a regular file";
    return false;
  }
  if (static_cast<std::uintmax_t>(st.st_size) > max_module_file_size) {
    why = path + " is larger than 1 MiB";
    return false;
  }
  return true;
}

// Reads at most `limit` + 1 bytes of `fd`; false on a read error, with `why` set.
bool read_all(int fd, std::size_t limit, std::string& text, const std::string& path,
              std::string& why) {
  char buffer[16384];
  // Appends to `text`, which must come in empty for the count to be the file's. Passing `limit`
  // ends the loop, so an endlessly growing file cannot hold it, and the excess tells read_file to
  // refuse.
  while (text.size() <= limit) {
    ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got == 0) return true;
    if (got < 0) {
      // A signal interrupted the read before any byte came, so it is tried again.
      if (errno == EINTR) continue;
      why = "cannot read " + path + ": " + error_text(errno);
      return false;
    }
    text.append(buffer, static_cast<std::size_t>(got));
  }
  return true;
}

// Looks at the file: false with `why` set where it cannot (missing: it is not there).
bool look_at(const std::filesystem::path& path, struct stat& st, bool& missing, std::string& why) {
  if (::stat(path.c_str(), &st) == 0) return true;
  // Saved at once, because the string work below may change errno.
  int code = errno;
  // ENOTDIR means a part of the path is no directory, so the file cannot exist either. Other
  // errors, such as EACCES, leave `missing` false and count as a refusal.
  missing = code == ENOENT || code == ENOTDIR;
  why = missing ? "no file " + path.string()
                : "cannot read " + path.string() + ": " + error_text(code);
  return false;
}

// Reads the file at `path` whole, as read_module reads a module's; `why` without the module's name.
module_read read_file(const std::filesystem::path& path, std::string& text, std::string& why) {
  const std::string shown = path.string();
  struct stat st {};
  bool missing = false;
  if (!look_at(path, st, missing, why))
    return missing ? module_read::missing : module_read::refused;
  if (!acceptable(st, shown, why)) return module_read::refused;
  // Opened without blocking, and looked at again: the file may have been replaced by a FIFO since.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    why = "cannot read " + shown + ": " + error_text(errno);
    return module_read::refused;
  }
  // fstat describes the descriptor that is read, whatever the path names by now.
  bool ok = ::fstat(fd, &st) == 0 && acceptable(st, shown, why) &&
            read_all(fd, max_module_file_size, text, shown, why);
  ::close(fd);
  // The file may have grown after fstat, so the bytes read decide.
  if (ok && text.size() > max_module_file_size) {
    why = shown + " is larger than 1 MiB";
    ok = false;
  }
  return ok ? module_read::done : module_read::refused;
}

}  // namespace

bool valid_module_name(std::string_view name) {
  // With neither dots nor slashes allowed, a name like "../x" cannot lead out of the modules
  // folder.
  if (name.empty() || name.size() > 64) return false;
  for (char c : name) {
    bool ok =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    if (!ok) return false;
  }
  return true;
}

std::string shown_name(std::string_view name) {
  constexpr std::size_t most = 40;
  static const char hex[] = "0123456789abcdef";
  std::string out;
  for (char c : name.substr(0, most)) {
    // Unsigned, so that bytes from 0x80 up give valid indexes into `hex`. A newline (0x0a) comes
    // out as \x0a, and a backslash is escaped too, so it cannot be mistaken for the start of an
    // escape.
    auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7f && c != '\\') {
      out.push_back(c);
    } else {
      out += "\\x";
      out.push_back(hex[byte >> 4]);
      out.push_back(hex[byte & 0xF]);
    }
  }
  if (name.size() > most) out += "... (" + std::to_string(name.size()) + " bytes)";
  return out;
}

std::filesystem::path modules_folder(const std::filesystem::path& root) { return root / "ja"; }

std::filesystem::path module_file(const std::filesystem::path& root, std::string_view name) {
  return modules_folder(root) / (std::string(name) + std::string(extension));
}

module_read read_module(const std::filesystem::path& root, std::string_view name, std::string& text,
                        std::string& why) {
  if (!valid_module_name(name)) {
    why = invalid_name(name, "a module name holds only letters, digits and underscores");
    return module_read::invalid_name;
  }
  module_read read = read_file(module_file(root, name), text, why);
  // Only a refusal gets this prefix; a missing file keeps its plain "no file" text.
  if (read == module_read::refused)
    why = "module '" + std::string(name) + "' cannot be read: " + why;
  return read;
}

bool module_missing(const std::filesystem::path& root, std::string_view name) {
  struct stat st {};
  bool missing = false;
  std::string why;
  return !look_at(module_file(root, name), st, missing, why) && missing;
}

std::vector<std::string> modules_in(const std::filesystem::path& root) {
  std::vector<std::string> names;
  std::error_code ec;
  // With `ec`, a folder that cannot be opened yields an empty list instead of an exception.
  for (const auto& file : std::filesystem::directory_iterator(modules_folder(root), ec)) {
    // Names are not validated here: "a-b.lua" is listed as "a-b". A file called just ".lua" has no
    // extension by the library's rules and is skipped.
    if (file.path().extension() == extension) names.push_back(file.path().stem().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::string module_named_by(const std::filesystem::path& root, std::string_view operand) {
  if (valid_module_name(operand)) return std::string(operand);
  const std::filesystem::path path(operand);
  const std::string file = path.filename().string();
  std::string_view stem(file);
  // The strict comparison keeps ".lua" alone from leaving an empty stem.
  bool module_file_name = stem.size() > extension.size() && stem.ends_with(extension);
  stem.remove_suffix(module_file_name ? extension.size() : 0);
  if (module_file_name && valid_module_name(stem)) {
    std::error_code ec;
    // A bare "intro.lua" is taken without touching the disk. With a folder before it, equivalent
    // compares the directories themselves, so another spelling or a symbolic link to the modules
    // folder also matches; if it fails it returns false and the operand is rejected below.
    if (!path.has_parent_path() ||
        std::filesystem::equivalent(path.parent_path(), modules_folder(root), ec)) {
      return std::string(stem);
    }
  }
  throw error(invalid_name(operand,
                           "a module is named by its name (letters, digits and underscores), "
                           "its file name or the path of its file in " +
                               modules_folder(root).string()));
}

}  // namespace kataribe::detail
