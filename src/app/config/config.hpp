#pragma once
// The built-in configuration: the application's identity, the content security policy of its
// pages, what the pages may call, the embedded page files and the default window icon. It is
// compiled in; nothing of it is read from a file at run time.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/config/embedded.hpp"

namespace vellomar::config {

struct Identity {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::string package_name;
  std::string description;
};

// The IPC sources of the content security policy: the scheme and origin of the window shell's
// page bridge. The bridge itself travels over the web view's script-message channel; nothing is
// served from these two.
inline constexpr const char* kIpcScheme = "ipc:";
inline constexpr const char* kIpcOrigin = "http://ipc.localhost";

// The operations a page may ask of the window shell besides the program's own commands
// ("invoke"): event subscriptions and the drag region. Nothing of the dialogs, the opener or the
// updater.
inline constexpr std::string_view kPageOperations[] = {"invoke", "listen", "unlisten", "start_dragging",
                                                       "toggle_maximize"};

struct Configuration {
  Identity identity;
  std::string content_security_policy;
  std::vector<std::string> page_operations;
  std::string default_window_icon_png;  // a 32 x 32 RGBA image; empty: none
  std::string updater_key;              // the updater's minisign public key (a setting of the build)
};

// Makes the whole record. Cannot fail on valid built-in values.
Configuration build_configuration();

std::string content_security_policy();

// A page file: its bytes decompressed and its content type.
struct PageFile {
  std::string bytes;
  std::string content_type;
};

// The decompressed bytes of the embedded page file at the URL path, or none: a path without an
// entry (or with a query or fragment), and an entry that does not decompress, give no file.
std::optional<PageFile> find_page_file(std::string_view path);

// The same lookup over a given table, for tests.
std::optional<std::string> find_embedded(std::span<const EmbeddedFile> table, std::string_view key);

std::string content_type_for(std::string_view path);

}  // namespace vellomar::config
