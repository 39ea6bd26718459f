#include "viewer/gpu/chroma.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quonvel::viewer::gpu {

// Plain stores: the packed rows are read again right away by the texture upload, so they
// should stay in the cache (a 1080p picture's chroma is half a megabyte).
void interleave_chroma(std::uint8_t* dst, const std::uint8_t* u, std::ptrdiff_t u_stride,
                       const std::uint8_t* v, std::ptrdiff_t v_stride, std::size_t pairs,
                       std::size_t rows) {
  for (std::size_t r = 0; r < rows; ++r, dst += 2 * pairs, u += u_stride, v += v_stride) {
    std::size_t i = 0;
#if defined(__SSE2__)
    for (; i + 16 <= pairs; i += 16) {
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(u + i));
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(v + i));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 2 * i), _mm_unpacklo_epi8(a, b));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 2 * i + 16), _mm_unpackhi_epi8(a, b));
    }
#endif
    for (; i < pairs; ++i) {
      dst[2 * i] = u[i];
      dst[2 * i + 1] = v[i];
    }
  }
}

}  // namespace quonvel::viewer::gpu
