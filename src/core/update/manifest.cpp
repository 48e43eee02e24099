// The release manifest, "latest.json":
//   {"version": "0.2.0", "notes": "…" (optional), "pub_date": "…" (optional),
//    "platforms": {"linux-x86_64": {"url": "https://…/vellomar-pro-0.2.0-linux-x86_64.tar.br",
//                                   "signature": "<the .minisig file, Base64>"}}}
#include "core/base/json.hpp"
#include "core/base/result.hpp"
#include "core/update/internal.hpp"

namespace vellomar::update {
namespace {

// A manifest nests three deep; anything far deeper is refused before it is built.
constexpr std::size_t kManifestDepth = 32;

// What is wrong with a manifest that is no JSON, in one sentence: the texts of the download, a
// signature among them, are never echoed back.
std::string not_json_text(const JsonFault& fault) {
  if (!fault.byte) return "the manifest is nested too deeply";
  return "the manifest is not valid JSON (at byte " + std::to_string(*fault.byte) + ")";
}

// The member under `key`, null when missing; a key given twice is refused.
Result<const Json*> member(const Json& object, std::string_view key, std::string_view where) {
  const Json* found = nullptr;
  for (auto it = object.begin(); it != object.end(); ++it) {
    if (it.key() != key) continue;
    if (found) return tl::unexpected("the " + std::string(where) + " names `" + std::string(key) + "` twice");
    found = &it.value();
  }
  return found;
}

Result<std::string> required_text(const Json& object, std::string_view key, std::string_view where) {
  auto found = member(object, key, where);
  VELLOMAR_TRY(found);
  if (!*found || !(*found)->is_string()) {
    return tl::unexpected("the " + std::string(where) + " has no `" + std::string(key) + "` text");
  }
  return (*found)->get<std::string>();
}

}  // namespace

std::string platform_key() {
#if defined(__x86_64__)
  return "linux-x86_64";
#elif defined(__aarch64__)
  return "linux-aarch64";
#else
  return "linux-unknown";
#endif
}

Result<std::optional<Release>> read_manifest(std::string_view body, const SemVer& running, std::string_view platform) {
  auto parsed = parse_json_locating(body, kManifestDepth);
  if (!parsed) return tl::unexpected(not_json_text(parsed.error()));
  const Json& manifest = *parsed;
  if (!manifest.is_object()) return tl::unexpected(std::string("the manifest isn’t a JSON object"));

  auto version_text = required_text(manifest, "version", "manifest");
  VELLOMAR_TRY(version_text);
  auto version = parse_semver(*version_text);
  if (!version) return tl::unexpected(std::string("the manifest’s version isn’t a semantic version"));
  auto notes = member(manifest, "notes", "manifest");
  VELLOMAR_TRY(notes);
  if (*notes && !(*notes)->is_string() && !(*notes)->is_null()) {
    return tl::unexpected(std::string("the manifest’s `notes` isn’t text"));
  }
  if (compare_semver(*version, running) <= 0) return std::optional<Release>{};

  Release release;
  release.version = version_text->starts_with('v') ? version_text->substr(1) : *version_text;
  if (*notes && (*notes)->is_string()) release.notes = (*notes)->get<std::string>();

  std::string no_download = "the manifest has no download for " + std::string(platform);
  auto platforms = member(manifest, "platforms", "manifest");
  VELLOMAR_TRY(platforms);
  if (!*platforms || !(*platforms)->is_object()) return tl::unexpected(no_download);
  auto entry = member(**platforms, platform, "manifest’s `platforms`");
  VELLOMAR_TRY(entry);
  if (!*entry || !(*entry)->is_object()) return tl::unexpected(no_download);
  std::string where = "manifest’s download for " + std::string(platform);
  auto url = required_text(**entry, "url", where);
  VELLOMAR_TRY(url);
  auto signature = required_text(**entry, "signature", where);
  VELLOMAR_TRY(signature);
  if (auto usable = check_address(*url); !usable) {
    return tl::unexpected("the manifest’s download address isn’t usable: " + usable.error());
  }
  release.url = std::move(*url);
  release.signature = std::move(*signature);
  return std::optional<Release>(std::move(release));
}

}  // namespace vellomar::update
