// Where a project's transcripts lie and the listing of their folder.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "core/base/home.hpp"
#include "core/sessions/sessions.hpp"

namespace vellomar {

// Each character other than an ASCII letter or digit becomes one "-", however many bytes it has:
// "/home/é.b" gives "-home---b". Different paths can share a name, as "/a.b" and "/a-b" do.
std::string transcript_folder_name(std::string_view project_path) {
  std::string decoded = lossy_utf8(project_path);
  std::string name;
  name.reserve(decoded.size());
  for (char ch : decoded) {
    auto c = static_cast<unsigned char>(ch);
    if (is_utf8_continuation(ch)) continue;  // one "-" for the whole character
    bool keep = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    name += keep ? ch : '-';
  }
  return name;
}

// Only builds the path; whether the folder exists is left to the caller.
std::optional<fs::path> transcript_folder(std::string_view project_path) {
  auto home = home_folder();
  if (!home) return std::nullopt;
  return fs::path(*home) / ".claude" / "projects" / transcript_folder_name(project_path);
}

std::optional<std::uint64_t> modified_secs(const fs::path& path) {
  struct stat st {};
  // A time before 1970 is refused, as the unsigned cast would turn it into a huge one.
  if (::stat(path.c_str(), &st) != 0 || st.st_mtim.tv_sec < 0) return std::nullopt;
  return static_cast<std::uint64_t>(st.st_mtim.tv_sec);
}

void TranscriptFolder::DirCloser::operator()(void* dir) const { ::closedir(static_cast<DIR*>(dir)); }

// A folder that can't be opened leaves the listing empty and fd() at -1.
TranscriptFolder::TranscriptFolder(const fs::path& folder) : m_dir(::opendir(folder.c_str())) {
  if (!m_dir) return;
  DIR* dir = static_cast<DIR*>(m_dir.get());
  const int dir_fd = ::dirfd(dir);
  for (;;) {
    errno = 0;
    dirent* entry = ::readdir(dir);
    if (!entry) break;  // the end, or an entry that cannot be read: what was listed stays
    std::string_view name(entry->d_name);
    std::size_t dot = name.rfind('.');
    // Takes "a.jsonl" but neither "a.jsonl.bak" nor a bare ".jsonl", which has no session name.
    if (dot == std::string_view::npos || dot == 0 || name.substr(dot + 1) != "jsonl") continue;
    struct stat st {};
    // Looks the name up in the opened folder, even if its path has since been renamed, and follows
    // links.
    if (::fstatat(dir_fd, entry->d_name, &st, 0) != 0 || st.st_mtim.tv_sec < 0) continue;
    m_entries.push_back({std::string(name), static_cast<std::uint64_t>(st.st_mtim.tv_sec)});
  }
  // Newest first; files of the same second keep the order they were read in.
  std::stable_sort(m_entries.begin(), m_entries.end(),
                   [](const Entry& a, const Entry& b) { return a.modified > b.modified; });
}

TranscriptFolder::~TranscriptFolder() = default;

// The descriptor belongs to `m_dir`: callers must not close it or use it after this object is
// gone.
int TranscriptFolder::fd() const { return m_dir ? ::dirfd(static_cast<DIR*>(m_dir.get())) : -1; }

std::vector<TranscriptFile> list_transcripts(const fs::path& folder) {
  TranscriptFolder open(folder);
  std::vector<TranscriptFile> found;
  found.reserve(open.entries().size());
  for (const auto& entry : open.entries()) found.push_back({folder / entry.name, entry.modified});
  return found;
}

std::string session_id_of(const fs::path& transcript) { return lossy_utf8(transcript.stem().native()); }

}  // namespace vellomar
