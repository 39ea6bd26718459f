#pragma once

#include <string>
#include <system_error>

#include <openssl/evp.h>

namespace quonvel::updater {

// The system's text for an errno value.
inline std::string os_error_text(int err) { return std::system_category().message(err); }

// Frees a digest context held in a std::unique_ptr.
struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

}  // namespace quonvel::updater
