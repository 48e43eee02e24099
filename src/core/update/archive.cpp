// Release archives: a ustar archive compressed with Brotli. Unpacking never lets a name leave
// the target folder.
#include <brotli/decode.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <set>

#include "core/base/descriptor.hpp"
#include "core/base/files.hpp"
#include "core/update/internal.hpp"

namespace vellomar::update {
namespace {

// The whole output is held in memory, so this bounds what a small archive can expand to.
constexpr std::size_t kMaxUnpackedBytes = std::size_t(1) << 30;  // 1 GiB
constexpr std::size_t kBlock = 512;

// A NUL-terminated field of the header.
std::string_view field(std::string_view header, std::size_t at, std::size_t len) {
  // A field may fill its full width with no NUL, as a 100-byte name does; it is then taken whole.
  std::string_view f = header.substr(at, len);
  if (auto nul = f.find('\0'); nul != std::string_view::npos) f = f.substr(0, nul);
  return f;
}

// An octal number field; base-256 (GNU's form for big numbers) is not read.
std::optional<std::uint64_t> octal(std::string_view header, std::size_t at, std::size_t len) {
  // Takes leading spaces, then digits, then only spaces or NULs: "0000755" with a closing NUL
  // gives 493.
  std::string_view f = header.substr(at, len);
  if (!f.empty() && (static_cast<unsigned char>(f[0]) & 0x80)) return std::nullopt;
  std::uint64_t value = 0;
  bool any = false;
  std::size_t i = 0;
  while (i < f.size() && f[i] == ' ') ++i;
  for (; i < f.size() && f[i] >= '0' && f[i] <= '7'; ++i) {
    // At most 2^60 before the step gives at most 2^63 + 7 after it, which still fits in 64 bits.
    if (value > (std::uint64_t(1) << 60)) return std::nullopt;
    value = value * 8 + std::uint64_t(f[i] - '0');
    any = true;
  }
  for (; i < f.size(); ++i) {
    if (f[i] != ' ' && f[i] != '\0') return std::nullopt;
  }
  // A blank field is refused, not read as zero.
  if (!any) return std::nullopt;
  return value;
}

// The sum covers the header's 512 bytes as unsigned values, with the eight bytes of the checksum
// field itself counted as spaces. The caller must pass a full block.
bool checksum_ok(std::string_view header) {
  auto stored = octal(header, 148, 8);
  if (!stored) return false;
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i < kBlock; ++i) {
    sum += (i >= 148 && i < 156) ? ' ' : static_cast<unsigned char>(header[i]);
  }
  return sum == *stored;
}

// Drops empty and "." parts, so "./a//b/" gives a and b. A ".." is kept, and the callers decide
// whether it is allowed.
std::vector<std::string> components(std::string_view path) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  while (pos <= path.size()) {
    std::size_t end = path.find('/', pos);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(pos, end - pos);
    if (!part.empty() && part != ".") out.emplace_back(part);
    pos = end + 1;
  }
  return out;
}

// Rebuilds the first count parts in one spelling, so "a/./b" and "a//b" both match "a/b" in the
// set of links. The count must not exceed the number of parts.
std::string joined(const std::vector<std::string>& parts, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) {
    if (i) out += '/';
    out += parts[i];
  }
  return out;
}

// A link's target is relative, climbs with ".." at its start only and no higher than the
// link's own folder, and then only descends. Entries are never made through links, so every
// link sits where its name says and, by the same rule, leads to a place inside the folder.
bool link_stays_inside(std::string_view target, std::size_t depth_of_folder) {
  if (target.empty() || target[0] == '/') return false;
  std::size_t ups = 0;
  bool descending = false;
  for (const auto& part : components(target)) {
    if (part == "..") {
      // For a link at a/b/l the depth is 2: "../../c" passes, "../../../c" climbs too far, and
      // "x/../c" fails because x could be a link whose parent lies elsewhere.
      if (descending || ++ups > depth_of_folder) return false;
    } else {
      descending = true;
    }
  }
  return true;
}

Result<void> write_entry_file(const fs::path& path, std::string_view bytes, std::uint64_t mode) {
  // Of the archive's mode only the execute bits count: any one of them gives 0755, otherwise 0644.
  // Set-user-ID and similar bits are dropped.
  mode_t perms = (mode & 0111) ? 0755 : 0644;
  // O_EXCL makes an existing name an error, so a duplicate entry fails and does not overwrite the
  // first.
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, perms));
  if (!fd.valid()) return tl::unexpected(os_error_text(errno));
  if (auto written = write_all(fd.get(), bytes); !written) return tl::unexpected(os_error_text(written.error()));
  // The mode again on the descriptor: the one given to open was narrowed by the umask.
  if (::fchmod(fd.get(), perms) != 0) return tl::unexpected(os_error_text(errno));
  if (auto closed = fd.close(); !closed) return tl::unexpected(os_error_text(closed.error()));
  return {};
}

Result<void> make_folder(const fs::path& path) {
  if (::mkdir(path.c_str(), 0755) == 0) return {};
  int err = errno;
  struct stat st;
  // An existing folder is fine, since several entries share parents. lstat does not follow links,
  // so a link to a folder is refused here. The mkdir error was saved first because lstat can
  // change errno.
  if (err == EEXIST && ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
  return tl::unexpected(os_error_text(err));
}

}  // namespace

Result<std::string> decompress_release(std::string_view compressed) {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> state(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!state) return tl::unexpected(std::string("out of memory"));
  std::string out;
  const auto* next_in = reinterpret_cast<const uint8_t*>(compressed.data());
  std::size_t avail_in = compressed.size();
  char buffer[1 << 16];
  while (true) {
    auto* next_out = reinterpret_cast<uint8_t*>(buffer);
    std::size_t avail_out = sizeof buffer;
    // The decoder moves next_in and lowers avail_in itself, so each turn resumes where the last
    // stopped, with an empty buffer. All the input is given at once, so a request for more means
    // the archive is truncated.
    auto rc = BrotliDecoderDecompressStream(state.get(), &avail_in, &next_in, &avail_out, &next_out, nullptr);
    // Appended before the result is looked at, because the last bytes can arrive together with
    // success.
    out.append(buffer, sizeof buffer - avail_out);
    if (out.size() > kMaxUnpackedBytes) return tl::unexpected(std::string("the archive unpacks to more than 1 GiB"));
    if (rc == BROTLI_DECODER_RESULT_SUCCESS) {
      if (avail_in != 0) return tl::unexpected(std::string("the archive has bytes after its end"));
      return out;
    }
    // The decoder's own error names ("_ERROR_FORMAT_…") say nothing to the user.
    if (rc == BROTLI_DECODER_RESULT_ERROR) return tl::unexpected(std::string("the archive isn’t Brotli data"));
    if (rc == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT) return tl::unexpected(std::string("the archive is cut short"));
  }
}

// Handles one entry per turn: header, then name, then the write, so nothing is created for an
// entry that fails a check. The target folder must already exist, as only folders below it are
// made. Entries written before a failure stay on disk.
Result<void> unpack_tar(std::string_view tar, const fs::path& folder) {
  std::set<std::string> links;
  std::size_t pos = 0;
  while (true) {
    if (pos + kBlock > tar.size()) return tl::unexpected(std::string("the archive is cut short"));
    std::string_view header = tar.substr(pos, kBlock);
    // One zero block ends the archive and whatever follows is ignored. Running out of data without
    // one is an error.
    if (header.find_first_not_of('\0') == std::string_view::npos) return {};  // the end blocks
    if (!checksum_ok(header)) return tl::unexpected(std::string("the archive isn’t a tar archive (bad header)"));
    std::string_view magic = header.substr(257, 6);
    if (magic != std::string_view("ustar\0", 6) && magic != "ustar ") {
      return tl::unexpected(std::string("the archive isn’t a ustar archive"));
    }
    std::string name(field(header, 0, 100));
    // The prefix field is POSIX ustar's; GNU's older layout keeps other things there.
    if (magic[5] == '\0') {
      std::string_view prefix = field(header, 345, 155);
      if (!prefix.empty()) name = std::string(prefix) + "/" + name;
    }
    auto size = octal(header, 124, 12);
    auto mode = octal(header, 100, 8);
    if (!size || !mode) return tl::unexpected("the archive’s entry " + name + " has a bad size or mode");
    char type = header[156];
    pos += kBlock;
    // Data fills whole blocks, so 513 bytes take up 1024. Twelve octal digits stay below 2^36, so
    // the rounding cannot overflow.
    std::size_t padded = (*size + kBlock - 1) / kBlock * kBlock;
    // Compared with what is left after pos, which the check at the top of the loop keeps within
    // the archive.
    if (*size > tar.size() || padded > tar.size() - pos) return tl::unexpected(std::string("the archive is cut short"));
    std::string_view data = tar.substr(pos, *size);
    pos += padded;

    if (name.starts_with('/')) return tl::unexpected("the archive holds an absolute name: " + name);
    auto parts = components(name);
    for (const auto& part : parts) {
      if (part == "..") return tl::unexpected("the archive holds a name that leads out of its folder: " + name);
    }
    if (parts.empty()) {
      if (type == '5') continue;  // "./" itself
      return tl::unexpected(std::string("the archive holds an entry without a name"));
    }
    // Tests each leading path and the full name: once a/b is a link, both a/b/c and a second a/b
    // are refused.
    for (std::size_t i = 1; i <= parts.size(); ++i) {
      if (links.count(joined(parts, i))) return tl::unexpected("the archive puts " + name + " through a link");
    }
    fs::path target = folder;
    // An archive may list a file without listing its folders, so missing parents are made here.
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
      target /= parts[i];
      if (auto made = make_folder(target); !made) return tl::unexpected(name + ": " + made.error());
    }
    target /= parts.back();
    Result<void> made;
    switch (type) {
      case '0':
      case '\0':
      // Type '7', a contiguous file, and the old NUL type are written as ordinary files.
      case '7':
        made = write_entry_file(target, data, *mode);
        break;
      case '5':
        made = make_folder(target);
        break;
      case '2': {
        std::string link_target(field(header, 157, 100));
        // The depth leaves out the link's own name, so a link at the top level has depth 0 and may
        // not climb at all.
        if (!link_stays_inside(link_target, parts.size() - 1)) {
          return tl::unexpected("the archive holds a link that leads out of its folder: " + name + " -> " +
                                link_target);
        }
        if (::symlink(link_target.c_str(), target.c_str()) != 0) made = tl::unexpected(os_error_text(errno));
        // Recorded so that later entries cannot be placed through this link.
        links.insert(joined(parts, parts.size()));
        break;
      }
      default:
        // Hard links, devices and extended headers such as pax records end the unpacking here and
        // are not skipped.
        return tl::unexpected("the archive holds an entry of a kind that isn’t installed (type " +
                              std::string(1, type) + "): " + name);
    }
    if (!made) return tl::unexpected(name + ": " + made.error());
  }
}

}  // namespace vellomar::update
