// Reading and writing the user's files safely: reads refuse anything but a
// regular file (a FIFO would hang), writes go through a temporary file in the
// same folder and a rename, so a crash never leaves half a file.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tavik {

enum class ReadStatus { Ok, Missing, TooLarge, Error };

struct FileRead {
  ReadStatus status = ReadStatus::Error;
  std::string data;
  std::string error;  // the system's text for Error
};

// Reads at most `limit` bytes; a longer file answers TooLarge unless
// `allow_truncated`, which answers Ok with the first `limit` bytes.
FileRead read_regular_file(const std::string& path, size_t limit, bool allow_truncated = false);

// Writes all of `data` to a blocking fd; the system's text on failure.
std::optional<std::string> write_all(int fd, std::string_view data);

// Replaces the file's content with `data`; answers the system's text on failure.
std::optional<std::string> write_file_atomic(const std::string& path, std::string_view data);

// As write_file_atomic, but when the folder refuses a temporary file beside an
// existing regular file (a folder we may not add to), the file is rewritten
// in place: its content is kept safe from a crash no longer, but it is saved.
// A rewrite that fails leaves the old content. A full disk, no inode left or
// a quota reached fail the save and write nothing in place.
std::optional<std::string> write_file_replacing(const std::string& path, std::string_view data);

// Creates the folder and its parents (mode 0755); the system's text on failure.
std::optional<std::string> make_dirs(const std::string& path);

// A private temporary folder (mode 0700, owned by us), removed at exit
// through atexit or remove_private_temp_dirs.
std::optional<std::string> private_temp_dir(const std::string& prefix, std::string* error);
// The same, filled by `fill` before it is handed out; a fill's error removes
// the folder and is the answer. Refused once remove_private_temp_dirs has run.
using TempDirFill = std::function<std::optional<std::string>(const std::string& folder)>;
std::optional<std::string> private_temp_dir(const std::string& prefix, const TempDirFill& fill, std::string* error);

// Removes every folder private_temp_dir made. The program ends with _Exit,
// which runs no atexit handler: each way out calls this first.
void remove_private_temp_dirs();

}  // namespace tavik
