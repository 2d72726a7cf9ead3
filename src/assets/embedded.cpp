// Kept apart from the provider itself: only an executable that asks for the embedded
// provider needs a generated table linked in.
#include "assets/embedded_asset_provider.hpp"

namespace velquor::assets {

EmbeddedAssetProvider embedded_provider() { return EmbeddedAssetProvider(embedded_asset_table()); }

}  // namespace velquor::assets
