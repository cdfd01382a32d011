#include "common/text_field.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

namespace {

using ozm::common::CopyText;

// The rule, byte by byte: the source up to its first NUL, no further than
// either width, the rest of the field zero.
template <size_t N, size_t M>
std::string Expected(const char (&src)[M]) {
  std::string out(N, '\0');
  for (size_t i = 0; i < N && i < M && src[i] != '\0'; ++i) out[i] = src[i];
  return out;
}

// Every NUL position (and none) in a source full of non-zero bytes, into a
// destination full of stale bytes: nothing of the stale bytes or of the
// source past its NUL may remain.
template <size_t N, size_t M>
void CheckAllNulPositions(std::mt19937& random) {
  SCOPED_TRACE(std::to_string(N) + " from " + std::to_string(M));
  for (size_t nul = 0; nul <= M; ++nul) {
    char src[M];
    for (char& c : src) c = static_cast<char>(1 + random() % 255);
    if (nul < M) src[nul] = '\0';
    // A second NUL after the first, and bytes after it, must change nothing.
    if (nul + 2 < M) src[nul + 2] = '\0';
    char dst[N];
    std::memset(dst, 0x5A, N);
    CopyText(dst, src);
    EXPECT_EQ(std::string(dst, N), (Expected<N, M>(src))) << "NUL at " << nul;
    // The pointer form gives the same field.
    char by_pointer[N];
    std::memset(by_pointer, 0x5A, N);
    CopyText(by_pointer, src, M);
    EXPECT_EQ(std::string(by_pointer, N), std::string(dst, N)) << "NUL at " << nul;
  }
}

TEST(TextFieldTest, FieldToFieldCopiesUpToTheFirstNulCutAtTheNarrowerWidth) {
  std::mt19937 random(7);
  // Widths of the records' text fields, equal, wider and narrower, below,
  // at and across the sixteen-byte steps.
  CheckAllNulPositions<4, 4>(random);
  CheckAllNulPositions<10, 10>(random);
  CheckAllNulPositions<16, 16>(random);
  CheckAllNulPositions<17, 17>(random);
  CheckAllNulPositions<24, 24>(random);
  CheckAllNulPositions<32, 32>(random);
  CheckAllNulPositions<128, 128>(random);
  CheckAllNulPositions<16, 32>(random);
  CheckAllNulPositions<32, 16>(random);
  CheckAllNulPositions<33, 48>(random);
  CheckAllNulPositions<48, 33>(random);
  CheckAllNulPositions<8, 64>(random);
  CheckAllNulPositions<64, 8>(random);
}

}  // namespace
