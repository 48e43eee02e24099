// The one way a transcript is read: a bounded head and tail of a regular file, opened without
// blocking, into buffers that a reader keeps from one file to the next.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "core/base/descriptor.hpp"
#include "core/base/inside.hpp"
#include "core/sessions/sessions.hpp"

namespace vellomar {

namespace {

ssize_t pread_retrying(int fd, char* buffer, std::size_t size, off_t offset) {
  ssize_t n;
  do {
    n = ::pread(fd, buffer, size, offset);
  } while (n < 0 && errno == EINTR);
  return n;
}

// Only a regular file is read as a transcript: a link to a device would never end and a named
// pipe would wait for a writer. The open itself does not block, whatever the name stands for,
// and the kind is checked on the open file. Nothing held for anything else.
UniqueFd checked_open(int opened, std::uint64_t* size) {
  UniqueFd fd(opened);
  if (!fd.valid()) return fd;
  auto info = stat_regular(fd.get());
  if (!info) return UniqueFd();
  if (size) *size = static_cast<std::uint64_t>(std::max<off_t>(info->st_size, 0));
  return fd;
}

UniqueFd open_transcript(const fs::path& path, std::uint64_t* size = nullptr) {
  return checked_open(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK), size);
}

// Room past the expected end of a tail, so that one read both fills it and meets the end of the
// file: a read that comes back short has reached the end.
constexpr std::size_t kTailSlack = 4096;

}  // namespace

void TranscriptReader::Buffer::reserve(std::size_t size, std::size_t keep) {
  if (capacity >= size) return;
  auto grown = std::make_unique_for_overwrite<char[]>(size);
  if (keep) std::memcpy(grown.get(), data.get(), keep);
  data = std::move(grown);
  capacity = size;
}

TranscriptReader::TranscriptReader(std::size_t tail_limit) : m_limit(tail_limit) {}

TranscriptReader::Bytes TranscriptReader::read(const fs::path& path) {
  std::uint64_t size = 0;
  UniqueFd fd = open_transcript(path, &size);
  if (!fd.valid()) return {};
  return read_open(fd.get(), size);
}

TranscriptReader::Bytes TranscriptReader::read_at(int folder_fd, const char* name) {
  std::uint64_t size = 0;
  UniqueFd fd = checked_open(::openat(folder_fd, name, O_RDONLY | O_CLOEXEC | O_NONBLOCK), &size);
  if (!fd.valid()) return {};
  return read_open(fd.get(), size);
}

// Reads from `offset` to the end of the file into the tail buffer from `at` on; a read error
// ends the reading and keeps what came before it. `expected` (what the file's size leaves to
// read) sizes the buffer, so that a usual tail takes one read; a file that grew meanwhile is read
// on to its new end, by at most the limit. Gives the bytes held.
std::size_t TranscriptReader::read_to_end(int fd, std::uint64_t offset, std::size_t at, std::size_t expected) {
  const std::size_t most = at + expected + m_limit;
  m_tail.reserve(at + expected + kTailSlack, at);
  for (;;) {
    const std::size_t room = std::min(m_tail.capacity, most) - at;
    if (room == 0) return at;
    ssize_t n = pread_retrying(fd, m_tail.data.get() + at, room, static_cast<off_t>(offset));
    if (n <= 0) return at;
    at += static_cast<std::size_t>(n);
    offset += static_cast<std::uint64_t>(n);
    if (static_cast<std::size_t>(n) < room) return at;
    m_tail.reserve(m_tail.capacity * 2, at);
  }
}

TranscriptReader::Bytes TranscriptReader::read_open(int fd, std::uint64_t size) {
  Bytes read;
  read.opened = true;
  read.size = size;
  m_head.reserve(kTranscriptHeadBytes, 0);
  // The head: at most its first bytes with one read call; none when that read fails.
  ssize_t n = pread_retrying(fd, m_head.data.get(), kTranscriptHeadBytes, 0);
  const bool head_read = n >= 0;
  const std::size_t head_size = head_read ? static_cast<std::size_t>(n) : 0;
  read.head = std::string_view(m_head.data.get(), head_size);
  read.longer = read.size > m_limit;
  std::size_t tail_size;
  if (read.longer) {
    tail_size = read_to_end(fd, read.size - m_limit, 0, m_limit);
  } else if (head_read && head_size < kTranscriptHeadBytes) {
    read.tail = read.head;  // a short read is the end of the file: the tail is those same bytes
    return read;
  } else if (head_read) {
    m_tail.reserve(head_size, 0);
    std::memcpy(m_tail.data.get(), m_head.data.get(), head_size);
    tail_size = read_to_end(fd, head_size, head_size, 0);
  } else {
    tail_size = read_to_end(fd, 0, 0, static_cast<std::size_t>(read.size));
  }
  read.tail = std::string_view(m_tail.data.get(), tail_size);
  return read;
}

TranscriptTail read_transcript_tail(const fs::path& path, std::size_t limit) {
  TranscriptReader reader(limit);
  TranscriptReader::Bytes read = reader.read(path);
  TranscriptTail tail;
  tail.longer = read.longer;
  tail.started_at = first_timestamp_bytes(read.head);
  tail.lines = parse_json_lines(read.tail, read.longer ? FirstLine::Drop : FirstLine::Keep);
  return tail;
}

std::optional<std::uint64_t> transcript_start_time(const fs::path& path) {
  // A tail of nothing: only the head is read.
  TranscriptReader reader(0);
  return first_timestamp_bytes(reader.read(path).head);
}

}  // namespace vellomar
