// Peer-sent video frames and parameter-set messages through the scanner, the SPS parser and the
// avcC builder. Every unit must lie inside the input, a parsed SPS must describe a picture of
// 1..16384 samples each way, and the avcC record must carry both parameter sets whole.
#include <cstdint>
#include <cstdlib>

#include "recorder/h264.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quonvel::recorder;
  const ByteView input(data, size);
  const AccessUnitScan scan = scan_access_unit(input);
  for (ByteView unit : scan.nal_units) {
    if (unit.empty() || unit.data() < data || unit.data() + unit.size() > data + size) std::abort();
    (void)keep_nal_unit(unit);
  }
  // The input as one bare SPS as well as the SPS the scan found.
  for (ByteView candidate : {input, scan.sps.value_or(ByteView{})}) {
    const auto info = parse_sps(candidate);
    if (!info) continue;
    if (info->width < 1 || info->width > 16384 || info->height < 1 || info->height > 16384) {
      std::abort();
    }
    const ByteView pps = scan.pps.value_or(ByteView{});
    const auto avcc = build_avcc_record(candidate, pps, *info);
    if (avcc && avcc->size() < 11 + candidate.size() + pps.size()) std::abort();
  }
  return 0;
}
