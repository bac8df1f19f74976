#pragma once

#include <unistd.h>

#include <charconv>
#include <cstddef>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "posix/fd_calls.hpp"

// Reading the kernel's text files (procfs, sysfs) for the Linux source, and the small text rules
// its readers share.

inline bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// By hand: a 256-processor cpuinfo trims tens of thousands of short fields a pass.
inline std::string_view trim(std::string_view text) {
  while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
  return text;
}

template <typename Int>
std::optional<Int> parseInteger(std::string_view text) {
  text = trim(text);
  Int value{};
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

// Splits off the text's first line (without its line feed).
inline std::string_view nextLine(std::string_view& text) {
  const auto eol = text.find('\n');
  const std::string_view line = text.substr(0, eol);
  text = eol == std::string_view::npos ? std::string_view() : text.substr(eol + 1);
  return line;
}

// How a read ended: the text, or the file is missing, or the kernel has no value for it now (a
// battery driver's ENODEV or ENODATA), or it cannot be read.
enum class FileState { Read, Missing, Unknown, Unreadable };

// A buffer that keeps its size between reads, so a warm pass neither allocates nor clears it.
struct Buffer {
  std::vector<char> bytes = std::vector<char>(4096);
  size_t size = 0;
  std::string_view view() const { return {bytes.data(), size}; }
};

// The kernel's own files are text it writes anew on every read from offset 0, so one that every
// pass reads is opened once and read again from the start: each pass still reads every figure
// afresh, without an open and a close. Only files on procfs or sysfs are kept; any other file (a
// fixture, a file bound over the kernel's) may be replaced between passes and is opened each time.
struct KeptFile {
  std::string path;
  int fd = -1;
  bool checked = false;  // whether the file system was looked at (once, at the first open)

  explicit KeptFile(std::string p) : path(std::move(p)) {}
  KeptFile(const KeptFile&) = delete;
  KeptFile& operator=(const KeptFile&) = delete;
  ~KeptFile() { drop(); }

  void drop() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }

  // The open descriptor should stay open when it lies on the kernel's own file systems.
  bool worthKeeping(int opened);
};

// Kernel files read with open and read into reused buffers. A missing file is the open's ENOENT;
// nothing is asked first.
struct FileReader {
  std::string root;  // ends in '/'
  std::string path;
  Buffer small;    // attributes and meminfo, read and used at once
  Buffer uevent;   // held while one supply's keys are looked up
  Buffer cpuinfo;  // held while its lines are scanned
  KeptFile cpuinfoFile;
  KeptFile meminfoFile;
  KeptFile onlineFile;  // the machine's own, whatever the root, as sysconf reads it
  // For tests: the errno that a read of this path fails with (0: read it), since no fixture
  // folder can make the kernel's ENODEV happen.
  std::function<int(std::string_view path)> failRead;

  explicit FileReader(const std::string& rootFolder)
      : root(withSlash(rootFolder)),
        cpuinfoFile(root + "proc/cpuinfo"),
        meminfoFile(root + "proc/meminfo"),
        onlineFile("/sys/devices/system/cpu/online") {}

  static std::string withSlash(std::string folder) {
    if (folder.empty() || folder.back() != '/') folder.push_back('/');
    return folder;
  }

  // `parts` below the root, opened for this read.
  FileState read(std::initializer_list<std::string_view> parts, Buffer& into, bool oneRecord);

  // A kept file, read again from the start while its descriptor stays good.
  FileState read(KeptFile& file, Buffer& into, bool oneRecord);

  // A small file's text (in `small`); none when it cannot be read.
  std::optional<std::string_view> text(std::initializer_list<std::string_view> parts);
};
