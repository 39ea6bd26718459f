/*
 * Writes each line under one mutex as "[testnet] ", the text and a newline, then flushes;
 * short_key keeps at most the key's first four bytes.
 */
#include "testnet/log.h"

#include <cstdio>
#include <mutex>

namespace quonvel::testnet {

void log_line(std::string_view text) {
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  std::fwrite("[testnet] ", 1, 10, stdout);
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

std::string short_key(std::string_view key) { return std::string(key.substr(0, 4)) + "…"; }

}  // namespace quonvel::testnet
