#include "linux/kernel_file_calls.hpp"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/vfs.h>

#include <algorithm>
#include <cerrno>
#include <new>
#include <utility>

namespace {

FileState readFailure(int error) {
  return error == ENODEV || error == ENODATA ? FileState::Unknown : FileState::Unreadable;
}

// A kernel file is a few pages at most. One that reaches this size (a device bound over it that
// never ends) cannot be read, rather than filling memory.
constexpr size_t kMaxFileBytes = size_t{16} << 20;

// Grows `into` for more, up to kMaxFileBytes; false when it cannot.
bool grow(Buffer& into) {
  if (into.bytes.size() >= kMaxFileBytes) return false;
  try {
    into.bytes.resize(std::min(into.bytes.size() * 2, kMaxFileBytes));
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

// Reads `fd` into `into` from offset 0 (a kept file) or from where it stands (a file opened for
// this read). A file that the kernel produces in one record (a sysfs attribute, meminfo) is
// complete after a read shorter than the buffer; others are read to their end.
FileState readAll(int fd, bool fromStart, Buffer& into, bool oneRecord) {
  into.size = 0;
  for (;;) {
    char* const at = into.bytes.data() + into.size;
    const size_t room = into.bytes.size() - into.size;
    const ssize_t n =
        fromStart ? ::pread(fd, at, room, static_cast<off_t>(into.size)) : ::read(fd, at, room);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return readFailure(errno);
    into.size += static_cast<size_t>(n);
    if (n == 0 || (oneRecord && into.size < into.bytes.size())) return FileState::Read;
    if (into.size == into.bytes.size() && !grow(into)) return FileState::Unreadable;
  }
}

// Opens `path` and reads it; with `kept`, the descriptor stays open there when it is worth it.
FileState openAndRead(const char* path, Buffer& into, bool oneRecord, KeptFile* kept = nullptr) {
  into.size = 0;
  Fd f(::open(path, O_RDONLY | O_CLOEXEC));
  if (f.fd < 0) return errno == ENOENT ? FileState::Missing : FileState::Unreadable;
  const FileState state = readAll(f.fd, false, into, oneRecord);
  if (kept && state == FileState::Read && kept->worthKeeping(f.fd)) {
    kept->fd = std::exchange(f.fd, -1);
  }
  return state;
}

}  // namespace

bool KeptFile::worthKeeping(int opened) {
  if (checked) return false;
  checked = true;
  struct statfs fs {};
  return ::fstatfs(opened, &fs) == 0 && (fs.f_type == PROC_SUPER_MAGIC || fs.f_type == SYSFS_MAGIC);
}

FileState FileReader::read(std::initializer_list<std::string_view> parts, Buffer& into,
                           bool oneRecord) {
  path.assign(root);
  for (const auto part : parts) path.append(part);
  if (failRead) {
    if (const int error = failRead(path)) {
      into.size = 0;
      return readFailure(error);
    }
  }
  return openAndRead(path.c_str(), into, oneRecord);
}

FileState FileReader::read(KeptFile& file, Buffer& into, bool oneRecord) {
  if (file.fd >= 0) {
    // A kept file that fails or reads empty is opened anew, in case it went away.
    if (readAll(file.fd, true, into, oneRecord) == FileState::Read && into.size > 0) {
      return FileState::Read;
    }
    file.drop();
  }
  return openAndRead(file.path.c_str(), into, oneRecord, &file);
}

std::optional<std::string_view> FileReader::text(std::initializer_list<std::string_view> parts) {
  if (read(parts, small, true) != FileState::Read) return std::nullopt;
  return small.view();
}
