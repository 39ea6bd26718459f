#pragma once
// What the build puts into the self-update: the signer's public key, the signing context line,
// the download base and the build stamp (see the cache variables in CMakeLists.txt).

#include <string_view>

namespace quonvel::updater {

// 64 hexadecimal digits, or empty when this build carries no key (self-update off).
std::string_view built_update_public_key_hex();
// 18 bytes: 17 printable ASCII characters and a line feed.
std::string_view built_signing_context();
// The update server's https download base, ending in "/download/".
std::string_view built_default_update_base();
// Ten decimal digits: the Unix time in seconds at which this build was made (see CMakeLists.txt).
std::string_view build_stamp();

}  // namespace quonvel::updater
