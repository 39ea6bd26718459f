#pragma once
// Packing a planar 4:2:0 picture's U and V rows into the chroma texture's interleaved pairs.

#include <cstddef>
#include <cstdint>

namespace quonvel::viewer::gpu {

// Writes `rows` rows of `pairs` (U, V) byte pairs to `dst` (rows 2 * pairs bytes apart) from
// the U rows at `u` and the V rows at `v`, `u_stride` and `v_stride` bytes apart.
void interleave_chroma(std::uint8_t* dst, const std::uint8_t* u, std::ptrdiff_t u_stride,
                       const std::uint8_t* v, std::ptrdiff_t v_stride, std::size_t pairs,
                       std::size_t rows);

}  // namespace quonvel::viewer::gpu
