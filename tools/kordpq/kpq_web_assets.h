// The status pages' files (tools/kordpq/web/), built into the program so the
// server needs nothing beside it; the table is generated at build time.
#pragma once

#include <cstddef>
#include <string_view>

namespace kpq {

struct WebAsset {
  const char* name;             // file name in tools/kordpq/web/
  const unsigned char* data;    // its bytes
  std::size_t size;             // their number
};

// Every file of the folder, in name order.
extern const WebAsset kWebAssets[];
extern const std::size_t kWebAssetCount;

// The file of that name; an empty view when there is none.
std::string_view web_asset(std::string_view name);

}  // namespace kpq
