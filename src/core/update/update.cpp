#include "core/update/update.hpp"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "core/base/files.hpp"
#include "core/base/result.hpp"
#include "core/update/internal.hpp"

namespace vellomar {
namespace {

using namespace update;

constexpr const char* kAddressInvalid = "The update address is invalid: ";
constexpr const char* kKeyUnusable = "The updater’s public key can’t be used: ";
constexpr const char* kCheckFailed = "Couldn’t check for updates: ";
constexpr const char* kNoSource = "This build has no update source.";
constexpr const char* kUpToDate = "Vellomar Pro is already up to date.";
constexpr const char* kInstallFailed = "The update didn’t install: ";
constexpr const char* kDownloadStatus = "Download request failed with status: ";
constexpr const char* kInstallRunning = "An update is already being installed.";

constexpr std::size_t kMaxManifestBytes = 1 << 20;    // 1 MiB
constexpr std::size_t kMaxArchiveBytes = 256u << 20;  // 256 MiB
constexpr long kManifestTimeoutSecs = 60;

// A self-updater ready to check: one manifest address, the build's key, the running version.
struct Updater {
  std::string manifest_url;
  PublicKey key;
  SemVer current;
  std::string user_agent;
};

// None: this build has no update source.
Result<std::optional<Updater>> build_updater(const Settings& settings) {
  if (settings.manifest_url.empty()) return std::optional<Updater>{};
  if (auto usable = check_address(settings.manifest_url); !usable) {
    return tl::unexpected(kAddressInvalid + usable.error());
  }
  auto key = parse_public_key(settings.updater_key);
  if (!key) return tl::unexpected(kKeyUnusable + key.error() + ".");
  auto current = parse_semver(settings.version);
  if (!current) return tl::unexpected("The running version " + settings.version + " isn’t a semantic version.");
  return std::optional<Updater>(
      Updater{settings.manifest_url, *key, *current, "Vellomar Pro/" + settings.version + " (" + platform_key() + ")"});
}

Result<std::optional<Release>> check(const Updater& updater) {
  auto fetched = http_get(updater.manifest_url, kMaxManifestBytes, updater.user_agent, kManifestTimeoutSecs);
  VELLOMAR_TRY(fetched);
  if (fetched->status < 200 || fetched->status > 299) {
    return tl::unexpected("the update server answered with status " + std::to_string(fetched->status));
  }
  return read_manifest(fetched->body, updater.current, platform_key());
}

// Download, signature check, replacement; the new program's path.
Result<fs::path> download_and_install(const Updater& updater, const Release& release) {
  auto folder = installed_app_folder();
  VELLOMAR_TRY(folder);
  auto fetched = http_get(release.url, kMaxArchiveBytes, updater.user_agent, 0);
  VELLOMAR_TRY(fetched);
  if (fetched->status < 200 || fetched->status > 299) {
    return tl::unexpected(kDownloadStatus + std::to_string(fetched->status));
  }
  // Nothing of the download is unpacked before its exact bytes carry a good signature.
  VELLOMAR_TRY(verify_signature(updater.key, release.signature, fetched->body));
  auto version = parse_semver(release.version);  // read_manifest gave a valid one
  return replace_app_folder(*folder, fetched->body, *version);
}

Json update_info(bool available_here, const std::string& current, const std::optional<Release>& release) {
  Json info = Json::object();
  info["availableHere"] = available_here;
  info["current"] = current;
  info["version"] = release ? Json(release->version) : Json(nullptr);
  info["notes"] = release ? or_null(release->notes) : Json(nullptr);
  return info;
}

// One install at a time: two at once would each download the release and exchange the
// application folder, the second exchanging away what the first just put in place.
std::atomic<bool> g_installing{false};

// Holds the install slot for one update_install; gives it back when that ends without the
// program ending.
class InstallSlot {
 public:
  InstallSlot() : m_taken(!g_installing.exchange(true)) {}
  ~InstallSlot() {
    if (m_taken && !m_kept) g_installing.store(false);
  }
  InstallSlot(const InstallSlot&) = delete;
  InstallSlot& operator=(const InstallSlot&) = delete;

  bool taken() const { return m_taken; }
  // The program is ending for its restart: no other install may start meanwhile.
  void keep() { m_kept = true; }

 private:
  bool m_taken;
  bool m_kept = false;
};

}  // namespace

namespace update {
// ---- Restart ----

namespace {

std::mutex g_restart_lock;
std::optional<testing_seams::UpdateRestart> g_restart_seam;
std::optional<fs::path> g_restart_program;

// Whether a test stands in for the restart (and the program goes on).
bool restart_replaced() {
  std::lock_guard lock(g_restart_lock);
  return g_restart_seam.has_value();
}

// Runs at process exit, after the shell, the run time and the single-instance guard are gone
// (their descriptors close on exec), so the new program starts as a first launch.
void exec_pending_restart() {
  std::optional<fs::path> program;
  {
    std::lock_guard lock(g_restart_lock);
    program = g_restart_program;
  }
  if (!program) return;
  std::fflush(nullptr);
  std::string path = program->string();
  char* argv[] = {path.data(), nullptr};
  ::execv(path.c_str(), argv);
  std::fprintf(stderr, "vellomar-pro: couldn’t restart %s: %s\n", path.c_str(), os_error_text(errno).c_str());
}

}  // namespace

void request_restart(App& app, const fs::path& program) {
  std::optional<testing_seams::UpdateRestart> seam;
  {
    std::lock_guard lock(g_restart_lock);
    seam = g_restart_seam;
  }
  if (seam) {
    (*seam)(app, program);
    return;
  }
  static std::once_flag registered;
  std::call_once(registered, [] { std::atexit(&exec_pending_restart); });
  {
    std::lock_guard lock(g_restart_lock);
    g_restart_program = program;
  }
  // The shell's exit runs the exit steps (the discovery file) and ends the event loop.
  app.shell.post_to_main([&app] { app.shell.exit(0); });
}

}  // namespace update

asio::awaitable<ReplyValue> cmd_update_check(App& app, Args args) {
  (void)args;
  const std::string current = app.settings.version;
  auto built = build_updater(app.settings);
  VELLOMAR_CO_TRY(built);
  if (!*built) co_return update_info(false, current, std::nullopt);
  const Updater& updater = **built;
  auto work = [&updater] { return check(updater); };
  auto checked = co_await run_blocking(app.runtime, std::move(work));
  if (!checked) co_return reply_error(kCheckFailed + checked.error());
  co_return update_info(true, current, *checked);
}

asio::awaitable<ReplyValue> cmd_update_install(App& app, Args args) {
  (void)args;
  InstallSlot slot;
  if (!slot.taken()) co_return reply_error(kInstallRunning);
  auto built = build_updater(app.settings);
  VELLOMAR_CO_TRY(built);
  if (!*built) co_return reply_error(kNoSource);
  const Updater& updater = **built;
  auto check_work = [&updater] { return check(updater); };
  auto checked = co_await run_blocking(app.runtime, std::move(check_work));
  if (!checked) co_return reply_error(kCheckFailed + checked.error());
  if (!*checked) co_return reply_error(kUpToDate);
  const Release& release = **checked;
  auto install_work = [&updater, &release] { return download_and_install(updater, release); };
  auto installed = co_await run_blocking(app.runtime, std::move(install_work));
  if (!installed) co_return reply_error(kInstallFailed + installed.error());
  update::request_restart(app, *installed);
  if (!update::restart_replaced()) slot.keep();
  // The program is ending; this reply reaches the page only if it is still there.
  co_return reply_null();
}

namespace testing_seams {
void set_update_restart(std::optional<UpdateRestart> restart) {
  std::lock_guard lock(update::g_restart_lock);
  update::g_restart_seam = std::move(restart);
}
}  // namespace testing_seams

}  // namespace vellomar
