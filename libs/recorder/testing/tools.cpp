/*
 * Helpers for recorder tests. ScopedTimeZone sets TZ for a scope and restores it. make_h264_stream
 * runs ffmpeg to write an Annex B fixture and reads it back. split_access_units cuts that stream
 * at its delimiters, which exist because aud=1 is always passed, and to_sample rewrites a unit
 * with 4-byte length prefixes.
 */
#include "recorder/testing/tools.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <time.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

extern char** environ;

namespace quonvel::recorder::testing {
namespace fs = std::filesystem;

ScopedTimeZone::ScopedTimeZone(const char* tz) {
  // The old value is copied first because setenv may invalidate the string getenv returned.
  if (const char* old = std::getenv("TZ")) old_ = old;
  setenv("TZ", tz, 1);
  // tzset makes later local time conversions read the new TZ.
  tzset();
}

ScopedTimeZone::~ScopedTimeZone() {
  if (old_) {
    setenv("TZ", old_->c_str(), 1);
  } else {
    // A TZ that was unset before is unset again rather than left set.
    unsetenv("TZ");
  }
  tzset();
}

Bytes read_all(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::optional<Bytes> make_h264_stream(const fs::path& out, const std::string& size, int frames,
                                      const std::vector<std::string>& extra) {
  std::vector<std::string> argv = {"ffmpeg",
                                   "-nostdin",
                                   "-y",
                                   "-v",
                                   "error",
                                   "-f",
                                   "lavfi",
                                   "-i",
                                   "testsrc2=size=" + size + ":rate=30",
                                   "-frames:v",
                                   std::to_string(frames),
                                   "-c:v",
                                   "libx264",
                                   "-preset",
                                   "veryfast",
                                   "-bf",
                                   "0"};
  // aud=1 is merged into a caller's -x264-params, so {"-x264-params", "keyint=10"} becomes
  // "aud=1:keyint=10" and every stream still carries delimiters.
  bool has_params = false;
  for (std::size_t i = 0; i < extra.size(); ++i) {
    if (extra[i] == "-x264-params" && i + 1 < extra.size()) {
      argv.push_back("-x264-params");
      argv.push_back("aud=1:" + extra[i + 1]);
      has_params = true;
      ++i;
    } else {
      argv.push_back(extra[i]);
    }
  }
  if (!has_params) {
    argv.push_back("-x264-params");
    argv.push_back("aud=1");
  }
  argv.push_back("-f");
  argv.push_back("h264");
  argv.push_back(out.string());
  if (run_tool(argv).exit_code != 0) return std::nullopt;
  return read_all(out);
}

std::vector<Bytes> split_access_units(const Bytes& stream) {
  std::vector<Bytes> units;
  std::size_t begin = std::string::npos;
  // Only 4-byte start codes followed by a NAL whose low five header bits give the delimiter type
  // open a unit.
  for (std::size_t i = 0; i + 3 < stream.size(); ++i) {
    const bool start4 = stream[i] == 0 && stream[i + 1] == 0 && stream[i + 2] == 0 &&
                        i + 4 < stream.size() && stream[i + 3] == 1;
    // Bytes before the first delimiter belong to no unit, and the last unit runs to the end of the
    // stream.
    if (start4 && (stream[i + 4] & 0x1F) == kNalTypeAud) {
      if (begin != std::string::npos)
        units.emplace_back(stream.begin() + begin, stream.begin() + i);
      begin = i;
    }
  }
  if (begin != std::string::npos) units.emplace_back(stream.begin() + begin, stream.end());
  return units;
}

Bytes to_sample(ByteView access_unit) { return to_sample(scan_access_unit(access_unit)); }

Bytes to_sample(const AccessUnitScan& scan) {
  // The first pass sizes the output so the second fills one allocation; both passes must apply the
  // same keep_nal_unit test or the writes overrun or leave a gap.
  std::size_t total = 0;
  for (ByteView nal : scan.nal_units) {
    if (keep_nal_unit(nal)) total += 4 + nal.size();
  }
  Bytes out(total);
  std::uint8_t* p = out.data();
  for (ByteView nal : scan.nal_units) {
    if (!keep_nal_unit(nal)) continue;
    // Each kept NAL is preceded by its size as a 4-byte big-endian value.
    const auto n = static_cast<std::uint32_t>(nal.size());
    *p++ = static_cast<std::uint8_t>(n >> 24);
    *p++ = static_cast<std::uint8_t>(n >> 16);
    *p++ = static_cast<std::uint8_t>(n >> 8);
    *p++ = static_cast<std::uint8_t>(n);
    std::memcpy(p, nal.data(), nal.size());
    p += nal.size();
  }
  return out;
}

}  // namespace quonvel::recorder::testing
