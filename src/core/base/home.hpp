#pragma once
// The user's home folder, the short "~/" form of paths under it, and the program's folder there
// with the discovery file in it.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vellomar {

// HOME when set, else USERPROFILE when set, else none. Taken as it is, not checked to exist;
// an empty value counts as not set.
std::optional<std::string> home_folder();

// A path's components as a path comparison sees them: the root, a leading ".", then the
// names; repeated separators and inner "." components carry no meaning. Nothing is resolved.
std::vector<std::string_view> path_components(std::string_view path);

// "~/" followed by the rest when the path lies under the home folder (compared component by
// component), "~/" for the home folder itself, else the path as it is.
std::string display_path(std::string_view path);

// ~/.vellomar/pro, the program's own folder in the home folder, which holds the hook service's
// discovery file and which a removal deletes; none without a home folder.
std::optional<std::filesystem::path> pro_data_folder();

// The discovery file ~/.vellomar/pro/daemon.json, through which the running hook service tells
// the Pro plugin its port and token; none without a home folder. Here, not in the service, so
// that the plugin, which links only these helpers, finds the very path the service writes.
std::optional<std::filesystem::path> daemon_file_path();

}  // namespace vellomar
