#include "viewer/gpu/chroma.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace quonvel::viewer::gpu {
namespace {

// Rows of every width around the vector steps, from padded source rows into a destination that
// starts off any alignment: each row holds its U and V pairs in order, and nothing is written
// past the last row.
TEST(InterleaveChromaTest, PairsEveryRowWhateverItsWidthStrideAndAlignment) {
  std::mt19937 rng(3);
  for (const std::size_t pairs : {1u, 15u, 16u, 17u, 31u, 33u, 50u, 960u}) {
    const std::size_t rows = 3;
    const std::ptrdiff_t u_stride = static_cast<std::ptrdiff_t>(pairs) + 13;
    const std::ptrdiff_t v_stride = static_cast<std::ptrdiff_t>(pairs) + 7;
    std::vector<std::uint8_t> u(u_stride * rows), v(v_stride * rows);
    for (auto& b : u) b = static_cast<std::uint8_t>(rng());
    for (auto& b : v) b = static_cast<std::uint8_t>(rng());
    for (const std::size_t offset : {0u, 1u, 6u}) {
      std::vector<std::uint8_t> out(offset + 2 * pairs * rows + 32, 0xa5);
      interleave_chroma(out.data() + offset, u.data() + 1, u_stride, v.data() + 3, v_stride, pairs,
                        rows);
      int wrong = 0;
      for (std::size_t r = 0; r < rows; ++r) {
        for (std::size_t i = 0; i < pairs; ++i) {
          const std::uint8_t* pair = out.data() + offset + 2 * (r * pairs + i);
          if (pair[0] != u[r * u_stride + 1 + i] || pair[1] != v[r * v_stride + 3 + i]) ++wrong;
        }
      }
      EXPECT_EQ(wrong, 0) << pairs << " pairs, offset " << offset;
      for (std::size_t k = 0; k < offset; ++k) EXPECT_EQ(out[k], 0xa5) << "before, " << pairs;
      for (std::size_t k = offset + 2 * pairs * rows; k < out.size(); ++k) {
        EXPECT_EQ(out[k], 0xa5) << "after, " << pairs << " pairs";
      }
    }
  }
}

}  // namespace
}  // namespace quonvel::viewer::gpu
