/*
 * Fills the settings by position, so the constants must keep the order of the struct's fields.
 */
#include "core/context/app.hpp"

#include "core/context/build_settings.hpp"

namespace vellomar {

Settings Settings::built_in() {
  return Settings{build::kVersion, build::kMarketplaceSource, build::kAccountBase, build::kManifestUrl,
                  build::kUpdaterKey};
}

}  // namespace vellomar
