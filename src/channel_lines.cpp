#include "channel_lines.hpp"

#include <cstddef>
#include <cstdint>
#include <initializer_list>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define VARNEX_FOUR_AT_ONCE 1
#include <immintrin.h>
#define VARNEX_AVX2_TARGET "avx2,fma"
#define VARNEX_AVX512_TARGET "avx2,fma,avx512f,avx512bw,avx512dq"
#else
#define VARNEX_FOUR_AT_ONCE 0
#endif

namespace varnex {

namespace {

// One line by format_fixed6: the time once, then each wanted channel.
inline void put_line_one_at_a_time(const ChannelArrays& a, std::int32_t i,
                                   const bool wanted[3], char* out[3],
                                   char* time_text) {
  const std::size_t time_len =
      static_cast<std::size_t>(format_fixed6(time_text, a.t[i]) - time_text);
  if (wanted[0])
    out[0] = put_channel_line<true>(out[0], time_text, time_len,
                                    a.x[i] - a.means[0]);
  if (wanted[1])
    out[1] = put_channel_line<false>(out[1], time_text, time_len,
                                     a.y[i] - a.means[1]);
  if (wanted[2])
    out[2] = put_channel_line<false>(out[2], time_text, time_len,
                                     a.z[i] - a.means[2]);
}

}  // namespace

std::int32_t format_channel_lines_scalar(const ChannelArrays& a,
                                         std::int32_t first, std::int32_t stop,
                                         const bool wanted[3], char* out[3],
                                         const char* const full[3],
                                         char* time_text) {
  const double* const t = a.t;
  std::int32_t i = first;
  for (; i < stop; ++i) {
    if (!(t[i] > t[i - 1])) continue;
    if (out[0] > full[0] || out[1] > full[1] || out[2] > full[2]) break;
    put_line_one_at_a_time(a, i, wanted, out, time_text);
  }
  return i;
}

#if VARNEX_FOUR_AT_ONCE

namespace {

// The texts of kCount numbers as printf("%lf") prints them, each at the
// start of its own 16 bytes, and their lengths.
template <std::size_t kCount>
struct LaneTexts {
  __m128i text[kCount];
  unsigned length[kCount];
};
using FourTexts = LaneTexts<4>;
using EightTexts = LaneTexts<8>;

// Shuffle controls that turn the 16 bytes "IIIIIIII.-DDDDDD" (eight integer
// digits with leading zeros, a point, a minus, six decimals) into the text:
// the minus when wanted, the integer digits from the first that is shown,
// the point and the decimals. Entry 2 * s + negative, for s leading zeros
// left out (0 to 7: at least one integer digit stays).
struct TextShuffles {
  alignas(16) unsigned char control[16][16];
};
constexpr TextShuffles make_text_shuffles() {
  TextShuffles t{};
  for (int s = 0; s < 8; ++s) {
    for (int negative = 0; negative < 2; ++negative) {
      unsigned char* c = t.control[2 * s + negative];
      int j = 0;
      if (negative) c[j++] = 9;
      for (int k = s; k < 8; ++k) c[j++] = static_cast<unsigned char>(k);
      c[j++] = 8;
      for (int k = 10; k < 16; ++k) c[j++] = static_cast<unsigned char>(k);
      while (j < 16) c[j++] = 0x80;  // a zero byte, past the text
    }
  }
  return t;
}
constexpr TextShuffles kTextShuffles = make_text_shuffles();

// The texts of kCount numbers from their digits ("IIIIIIII.-DDDDDD" each):
// the leading zeros of the integer part left out (skipped[k] of them), the
// minus kept where bit k of `negative` is set, and each text's length.
template <std::size_t kCount>
[[gnu::target(VARNEX_AVX2_TARGET), gnu::always_inline]] inline void place_texts(
    const __m128i (&digits)[kCount], const std::uint64_t (&skipped)[kCount],
    unsigned negative, __m128i (&text)[kCount], unsigned (&length)[kCount]) {
  for (std::size_t k = 0; k < kCount; ++k) {
    const unsigned minus = negative >> k & 1;
    text[k] = _mm_shuffle_epi8(
        digits[k], _mm_load_si128(reinterpret_cast<const __m128i*>(
                       kTextShuffles.control[2 * skipped[k] + minus])));
    length[k] = 15 - static_cast<unsigned>(skipped[k]) + minus;
  }
}

// A tier's vector operations, for format_lanes (fixed6_lanes.inc): kCount
// doubles at once (a multiple of four), as Doubles; the integers made from
// them, as Integers; a lane-wise condition, as Mask. Integer operations
// name their lane width in bits. V256 has four doubles in 256-bit
// registers with AVX2 and FMA; a mask there is a register whose true lanes
// have all bits set.
struct V256 {
  static constexpr std::size_t kCount = 4;
  using Doubles = __m256d;
  using Integers = __m256i;
  using Mask = __m256d;

  [[gnu::target(VARNEX_AVX2_TARGET), gnu::always_inline]] static Doubles splat(
      double x) {
    return _mm256_set1_pd(x);
  }
  [[gnu::target(VARNEX_AVX2_TARGET), gnu::always_inline]] static Doubles add(
      Doubles a, Doubles b) {
    return _mm256_add_pd(a, b);
  }
  [[gnu::target(VARNEX_AVX2_TARGET), gnu::always_inline]] static Doubles sub(
      Doubles a, Doubles b) {
    return _mm256_sub_pd(a, b);
  }
  [[gnu::target(VARNEX_AVX2_TARGET), gnu::always_inline]] static Doubles mul(
      Doubles a, Doubles b) {
    return _mm256_mul_pd(a, b);
  }
  // a * b - c, rounded once.
  [[gnu::target(VARNEX_AVX2_TARGET), gnu::always_inline]] static Doubles fmsub(
      Doubles a, Doubles b, Doubles c) {
    return _mm256_fmsub_pd(a, b, c);
  }
  // c - a * b, rounded once.
  [[gnu::target(VARNEX_AVX2_TARGET), gnu::always_inline]] static Doubles fnmadd(
      Doubles a, Doubles b, Doubles c) {
    return _mm256_fnmadd_pd(a, b, c);
  }
  [[gnu::target(VARNEX_AVX2_TARGET), gnu::always_inline]] static Doubles abs(
      Doubles a) {
    return _mm256_andnot_pd(_mm256_set1_pd(-0.0), a);
  }
  // The integer part of each a, for 0 <= a < 2^31.
  [[gnu::target(VARNEX_AVX2_TARGET), gnu::always_inline]] static Doubles
  whole_part(Doubles a) {
    return _mm256_floor_pd(a);
  }
  // a < b, false where either is a NaN.
  [[gnu::target(VARNEX_AVX2_TARGET), gnu::always_inline]] static Mask less(
      Doubles a, Doubles b) {
    return _mm256_cmp_pd(a, b, _CMP_LT_OQ);
  }
  // a >= b, false where either is a NaN.
  [[gnu::target(VARNEX_AVX2_TARGET), gnu::always_inline]] static Mask at_least(
      Doubles a, Doubles b) {
    return _mm256_cmp_pd(a, b, _CMP_GE_OQ);
  }
  [[gnu::target(VARNEX_AVX2_TARGET), gnu::always_inline]] static Mask both(
      Mask m, Mask n) {
    return _mm256_and_pd(m, n);
  }
  [[gnu::target(VARNEX_AVX2_TARGET), gnu::always_inline]] static bool all(
      Mask m) {
    return _mm256_movemask_pd(m) == 0xF;
  }
  // Bit k: the sign bit of lane k.
  [[gnu::target(VARNEX_AVX2_TARGET), gnu::always_inline]] static unsigned
  sign_bits(Doubles a) {
    return static_cast<unsigned>(_mm256_movemask_pd(a));
  }
  // a + b in the lanes of m, a in the others.
  [[gnu::target(VARNEX_AVX2_TARGET), gnu::always_inline]] static Doubles
  add_where(Mask m, Doubles a, Doubles b) {
    return _mm256_add_pd(a, _mm256_and_pd(m, b));
  }
  // a - b in the lanes of m, a in the others.
  [[gnu::target(VARNEX_AVX2_TARGET), gnu::always_inline]] static Doubles
  sub_where(Mask m, Doubles a, Doubles b) {
    return _mm256_sub_pd(a, _mm256_and_pd(m, b));
  }
  // The 64-bit counts plus one in the lanes of m.
  [[gnu::target(VARNEX_AVX2_TARGET), gnu::always_inline]] static Integers
  count_where(Mask m, Integers counts) {
    return _mm256_sub_epi64(counts, _mm256_castpd_si256(m));
  }
  // 32-bit lanes 0-3: the integer parts (each below 2^31), 4-7: the
  // decimals.
  [[gnu::target(VARNEX_AVX2_TARGET), gnu::always_inline]] static Integers
  integers_then_decimals(Doubles integer, Doubles decimals) {
    return _mm256_set_m128i(_mm256_cvttpd_epi32(decimals),
                            _mm256_cvttpd_epi32(integer));
  }
  [[gnu::target(VARNEX_AVX2_TARGET), gnu::always_inline]] static Integers
  zero() {
    return _mm256_setzero_si256();
  }
  [[gnu::target(VARNEX_AVX2_TARGET), gnu::always_inline]] static Integers
  splat64(std::int64_t x) {
    return _mm256_set1_epi64x(x);
  }
  [[gnu::target(VARNEX_AVX2_TARGET), gnu::always_inline]] static Integers
  splat32(std::int32_t x) {
    return _mm256_set1_epi32(x);
  }
  [[gnu::target(VARNEX_AVX2_TARGET), gnu::always_inline]] static Integers
  splat16(std::int16_t x) {
    return _mm256_set1_epi16(x);
  }
  // x in each 128-bit block.
  [[gnu::target(VARNEX_AVX2_TARGET), gnu::always_inline]] static Integers
  every_block(__m128i x) {
    return _mm256_broadcastsi128_si256(x);
  }
  [[gnu::target(VARNEX_AVX2_TARGET), gnu::always_inline]] static void store(
      std::uint64_t (&to)[kCount], Integers x) {
    _mm256_store_si256(reinterpret_cast<__m256i*>(to), x);
  }
  [[gnu::target(VARNEX_AVX2_TARGET), gnu::always_inline]] static Integers or_(
      Integers a, Integers b) {
    return _mm256_or_si256(a, b);
  }
  [[gnu::target(VARNEX_AVX2_TARGET), gnu::always_inline]] static Integers and_(
      Integers a, Integers b) {
    return _mm256_and_si256(a, b);
  }
  // The 64-bit products of the low 32 bits of each 64-bit lane.
  [[gnu::target(VARNEX_AVX2_TARGET), gnu::always_inline]] static Integers
  mul_u32(Integers a, Integers b) {
    return _mm256_mul_epu32(a, b);
  }
  template <int kBits>
  [[gnu::target(VARNEX_AVX2_TARGET), gnu::always_inline]] static Integers shr64(
      Integers a) {
    return _mm256_srli_epi64(a, kBits);
  }
  template <int kBits>
  [[gnu::target(VARNEX_AVX2_TARGET), gnu::always_inline]] static Integers shl64(
      Integers a) {
    return _mm256_slli_epi64(a, kBits);
  }
  template <int kBits>
  [[gnu::target(VARNEX_AVX2_TARGET), gnu::always_inline]] static Integers shl32(
      Integers a) {
    return _mm256_slli_epi32(a, kBits);
  }
  [[gnu::target(VARNEX_AVX2_TARGET), gnu::always_inline]] static Integers sub32(
      Integers a, Integers b) {
    return _mm256_sub_epi32(a, b);
  }
  [[gnu::target(VARNEX_AVX2_TARGET), gnu::always_inline]] static Integers
  mullo32(Integers a, Integers b) {
    return _mm256_mullo_epi32(a, b);
  }
  template <int kBits>
  [[gnu::target(VARNEX_AVX2_TARGET), gnu::always_inline]] static Integers shr16(
      Integers a) {
    return _mm256_srli_epi16(a, kBits);
  }
  template <int kBits>
  [[gnu::target(VARNEX_AVX2_TARGET), gnu::always_inline]] static Integers shl16(
      Integers a) {
    return _mm256_slli_epi16(a, kBits);
  }
  [[gnu::target(VARNEX_AVX2_TARGET), gnu::always_inline]] static Integers sub16(
      Integers a, Integers b) {
    return _mm256_sub_epi16(a, b);
  }
  [[gnu::target(VARNEX_AVX2_TARGET), gnu::always_inline]] static Integers
  mullo16(Integers a, Integers b) {
    return _mm256_mullo_epi16(a, b);
  }
  // The upper 16 bits of each 16-bit lane's product.
  [[gnu::target(VARNEX_AVX2_TARGET), gnu::always_inline]] static Integers
  mulhi_u16(Integers a, Integers b) {
    return _mm256_mulhi_epu16(a, b);
  }
  [[gnu::target(VARNEX_AVX2_TARGET), gnu::always_inline]] static Integers add8(
      Integers a, Integers b) {
    return _mm256_add_epi8(a, b);
  }
  // 16-bit lanes of a and b alternately, from the low (high) 64 bits of
  // each 128-bit block.
  [[gnu::target(VARNEX_AVX2_TARGET), gnu::always_inline]] static Integers
  unpacklo16(Integers a, Integers b) {
    return _mm256_unpacklo_epi16(a, b);
  }
  [[gnu::target(VARNEX_AVX2_TARGET), gnu::always_inline]] static Integers
  unpackhi16(Integers a, Integers b) {
    return _mm256_unpackhi_epi16(a, b);
  }
  // The 64-bit lanes of each 256-bit half in the order 0, 2, 1, 3.
  [[gnu::target(VARNEX_AVX2_TARGET), gnu::always_inline]] static Integers
  middle_swapped(Integers a) {
    return _mm256_permute4x64_epi64(a, 0xD8);
  }
  // The 128-bit blocks of a, in order.
  [[gnu::target(VARNEX_AVX2_TARGET), gnu::always_inline]] static void blocks(
      Integers a, __m128i (&to)[kCount / 2]) {
    to[0] = _mm256_castsi256_si128(a);
    to[1] = _mm256_extracti128_si256(a, 1);
  }
};

// format_lanes for V256.
namespace four_wide {
using V = V256;
#define VARNEX_LANES_TARGET VARNEX_AVX2_TARGET
#include "fixed6_lanes.inc"
#undef VARNEX_LANES_TARGET
}  // namespace four_wide

// Puts "<time> <value>" and the line end at out, from texts of at most 16
// bytes each; writes up to 16 bytes past each text's start.
// `text` and `length` are a line's four: its time first, then x, y and z.
template <bool kBlankBeforeEnd>
[[gnu::target(VARNEX_AVX2_TARGET), gnu::always_inline]] inline char*
put_line_of(char* out, const __m128i* text, const unsigned* length, int k) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), text[0]);
  out += length[0];
  *out++ = ' ';
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), text[k]);
  out += length[k];
  if constexpr (kBlankBeforeEnd) *out++ = ' ';
  *out++ = '\n';
  return out;
}

// The wanted channels' lines of one sample from its four texts.
[[gnu::target(VARNEX_AVX2_TARGET), gnu::always_inline]] inline void
put_lines_of(char* out[3], const bool wanted[3], const __m128i* text,
             const unsigned* length) {
  if (wanted[0]) out[0] = put_line_of<true>(out[0], text, length, 1);
  if (wanted[1]) out[1] = put_line_of<false>(out[1], text, length, 2);
  if (wanted[2]) out[2] = put_line_of<false>(out[2], text, length, 3);
}

// One sample's lines as format_channel_lines_avx2 puts them.
[[gnu::target(VARNEX_AVX2_TARGET), gnu::always_inline]] inline void
put_sample_four(const ChannelArrays& a, std::int32_t i, __m256d means,
                const bool wanted[3], char* out[3], char* time_text) {
  // The time less 0.0 is the time itself, -0.0 and NaNs included.
  const __m256d v =
      _mm256_sub_pd(_mm256_set_pd(a.z[i], a.y[i], a.x[i], a.t[i]), means);
  FourTexts texts;
  if (!four_wide::format_lanes(v, texts)) {
    put_line_one_at_a_time(a, i, wanted, out, time_text);
    return;
  }
  put_lines_of(out, wanted, texts.text, texts.length);
}

// GCC 12's AVX-512 intrinsics start their results from a register they
// leave undefined on purpose, which its own warnings then report; the
// eight-wide code below is compiled without those two warnings.
#if !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

// V256's operations on eight doubles (two samples' four) in 512-bit
// registers with AVX-512 F, BW and DQ; a mask is a bit per lane. Each
// 256-bit half of the digit work holds what V256's register holds, so the
// same steps and shuffles place the digits.
struct V512 {
  static constexpr std::size_t kCount = 8;
  using Doubles = __m512d;
  using Integers = __m512i;
  using Mask = __mmask8;

  [[gnu::target(VARNEX_AVX512_TARGET), gnu::always_inline]] static Doubles
  splat(double x) {
    return _mm512_set1_pd(x);
  }
  [[gnu::target(VARNEX_AVX512_TARGET), gnu::always_inline]] static Doubles add(
      Doubles a, Doubles b) {
    return _mm512_add_pd(a, b);
  }
  [[gnu::target(VARNEX_AVX512_TARGET), gnu::always_inline]] static Doubles sub(
      Doubles a, Doubles b) {
    return _mm512_sub_pd(a, b);
  }
  [[gnu::target(VARNEX_AVX512_TARGET), gnu::always_inline]] static Doubles mul(
      Doubles a, Doubles b) {
    return _mm512_mul_pd(a, b);
  }
  [[gnu::target(VARNEX_AVX512_TARGET), gnu::always_inline]] static Doubles
  fmsub(Doubles a, Doubles b, Doubles c) {
    return _mm512_fmsub_pd(a, b, c);
  }
  [[gnu::target(VARNEX_AVX512_TARGET), gnu::always_inline]] static Doubles
  fnmadd(Doubles a, Doubles b, Doubles c) {
    return _mm512_fnmadd_pd(a, b, c);
  }
  [[gnu::target(VARNEX_AVX512_TARGET), gnu::always_inline]] static Doubles abs(
      Doubles a) {
    return _mm512_andnot_pd(_mm512_set1_pd(-0.0), a);
  }
  // Through 32-bit integers: GCC 12's 512-bit rounding intrinsic does not
  // build without optimisation under this project's warnings.
  [[gnu::target(VARNEX_AVX512_TARGET), gnu::always_inline]] static Doubles
  whole_part(Doubles a) {
    return _mm512_cvtepi32_pd(_mm512_cvttpd_epi32(a));
  }
  [[gnu::target(VARNEX_AVX512_TARGET), gnu::always_inline]] static Mask less(
      Doubles a, Doubles b) {
    return _mm512_cmp_pd_mask(a, b, _CMP_LT_OQ);
  }
  [[gnu::target(VARNEX_AVX512_TARGET), gnu::always_inline]] static Mask
  at_least(Doubles a, Doubles b) {
    return _mm512_cmp_pd_mask(a, b, _CMP_GE_OQ);
  }
  [[gnu::target(VARNEX_AVX512_TARGET), gnu::always_inline]] static Mask both(
      Mask m, Mask n) {
    return static_cast<Mask>(m & n);
  }
  [[gnu::target(VARNEX_AVX512_TARGET), gnu::always_inline]] static bool all(
      Mask m) {
    return m == 0xFF;
  }
  [[gnu::target(VARNEX_AVX512_TARGET), gnu::always_inline]] static unsigned
  sign_bits(Doubles a) {
    return _mm512_movepi64_mask(_mm512_castpd_si512(a));
  }
  [[gnu::target(VARNEX_AVX512_TARGET), gnu::always_inline]] static Doubles
  add_where(Mask m, Doubles a, Doubles b) {
    return _mm512_mask_add_pd(a, m, a, b);
  }
  [[gnu::target(VARNEX_AVX512_TARGET), gnu::always_inline]] static Doubles
  sub_where(Mask m, Doubles a, Doubles b) {
    return _mm512_mask_sub_pd(a, m, a, b);
  }
  [[gnu::target(VARNEX_AVX512_TARGET), gnu::always_inline]] static Integers
  count_where(Mask m, Integers counts) {
    return _mm512_mask_add_epi64(counts, m, counts, _mm512_set1_epi64(1));
  }
  // Converted, 128-bit blocks [I0-3 I4-7 D0-3 D4-7], reordered to
  // [I0-3 D0-3 I4-7 D4-7]: each half is V256's.
  [[gnu::target(VARNEX_AVX512_TARGET), gnu::always_inline]] static Integers
  integers_then_decimals(Doubles integer, Doubles decimals) {
    const __m512i both_parts =
        _mm512_inserti64x4(_mm512_castsi256_si512(_mm512_cvttpd_epi32(integer)),
                           _mm512_cvttpd_epi32(decimals), 1);
    return _mm512_shuffle_i64x2(both_parts, both_parts, 0xD8);
  }
  [[gnu::target(VARNEX_AVX512_TARGET), gnu::always_inline]] static Integers
  zero() {
    return _mm512_setzero_si512();
  }
  [[gnu::target(VARNEX_AVX512_TARGET), gnu::always_inline]] static Integers
  splat64(std::int64_t x) {
    return _mm512_set1_epi64(x);
  }
  [[gnu::target(VARNEX_AVX512_TARGET), gnu::always_inline]] static Integers
  splat32(std::int32_t x) {
    return _mm512_set1_epi32(x);
  }
  [[gnu::target(VARNEX_AVX512_TARGET), gnu::always_inline]] static Integers
  splat16(std::int16_t x) {
    return _mm512_set1_epi16(x);
  }
  [[gnu::target(VARNEX_AVX512_TARGET), gnu::always_inline]] static Integers
  every_block(__m128i x) {
    return _mm512_broadcast_i32x4(x);
  }
  [[gnu::target(VARNEX_AVX512_TARGET), gnu::always_inline]] static void store(
      std::uint64_t (&to)[kCount], Integers x) {
    _mm512_store_si512(to, x);
  }
  [[gnu::target(VARNEX_AVX512_TARGET), gnu::always_inline]] static Integers or_(
      Integers a, Integers b) {
    return _mm512_or_si512(a, b);
  }
  [[gnu::target(VARNEX_AVX512_TARGET), gnu::always_inline]] static Integers
  and_(Integers a, Integers b) {
    return _mm512_and_si512(a, b);
  }
  [[gnu::target(VARNEX_AVX512_TARGET), gnu::always_inline]] static Integers
  mul_u32(Integers a, Integers b) {
    return _mm512_mul_epu32(a, b);
  }
  template <int kBits>
  [[gnu::target(VARNEX_AVX512_TARGET), gnu::always_inline]] static Integers
  shr64(Integers a) {
    return _mm512_srli_epi64(a, kBits);
  }
  template <int kBits>
  [[gnu::target(VARNEX_AVX512_TARGET), gnu::always_inline]] static Integers
  shl64(Integers a) {
    return _mm512_slli_epi64(a, kBits);
  }
  template <int kBits>
  [[gnu::target(VARNEX_AVX512_TARGET), gnu::always_inline]] static Integers
  shl32(Integers a) {
    return _mm512_slli_epi32(a, kBits);
  }
  [[gnu::target(VARNEX_AVX512_TARGET), gnu::always_inline]] static Integers
  sub32(Integers a, Integers b) {
    return _mm512_sub_epi32(a, b);
  }
  [[gnu::target(VARNEX_AVX512_TARGET), gnu::always_inline]] static Integers
  mullo32(Integers a, Integers b) {
    return _mm512_mullo_epi32(a, b);
  }
  template <int kBits>
  [[gnu::target(VARNEX_AVX512_TARGET), gnu::always_inline]] static Integers
  shr16(Integers a) {
    return _mm512_srli_epi16(a, kBits);
  }
  template <int kBits>
  [[gnu::target(VARNEX_AVX512_TARGET), gnu::always_inline]] static Integers
  shl16(Integers a) {
    return _mm512_slli_epi16(a, kBits);
  }
  [[gnu::target(VARNEX_AVX512_TARGET), gnu::always_inline]] static Integers
  sub16(Integers a, Integers b) {
    return _mm512_sub_epi16(a, b);
  }
  [[gnu::target(VARNEX_AVX512_TARGET), gnu::always_inline]] static Integers
  mullo16(Integers a, Integers b) {
    return _mm512_mullo_epi16(a, b);
  }
  [[gnu::target(VARNEX_AVX512_TARGET), gnu::always_inline]] static Integers
  mulhi_u16(Integers a, Integers b) {
    return _mm512_mulhi_epu16(a, b);
  }
  [[gnu::target(VARNEX_AVX512_TARGET), gnu::always_inline]] static Integers
  add8(Integers a, Integers b) {
    return _mm512_add_epi8(a, b);
  }
  [[gnu::target(VARNEX_AVX512_TARGET), gnu::always_inline]] static Integers
  unpacklo16(Integers a, Integers b) {
    return _mm512_unpacklo_epi16(a, b);
  }
  [[gnu::target(VARNEX_AVX512_TARGET), gnu::always_inline]] static Integers
  unpackhi16(Integers a, Integers b) {
    return _mm512_unpackhi_epi16(a, b);
  }
  [[gnu::target(VARNEX_AVX512_TARGET), gnu::always_inline]] static Integers
  middle_swapped(Integers a) {
    return _mm512_permutex_epi64(a, 0xD8);
  }
  [[gnu::target(VARNEX_AVX512_TARGET), gnu::always_inline]] static void blocks(
      Integers a, __m128i (&to)[kCount / 2]) {
    to[0] = _mm512_extracti32x4_epi32(a, 0);
    to[1] = _mm512_extracti32x4_epi32(a, 1);
    to[2] = _mm512_extracti32x4_epi32(a, 2);
    to[3] = _mm512_extracti32x4_epi32(a, 3);
  }
};

// format_lanes for V512.
namespace eight_wide {
using V = V512;
#define VARNEX_LANES_TARGET VARNEX_AVX512_TARGET
#include "fixed6_lanes.inc"
#undef VARNEX_LANES_TARGET
}  // namespace eight_wide

#if !defined(__clang__)
#pragma GCC diagnostic pop
#endif

// A line put by put_line_of takes at most this many bytes: two texts of 16,
// two blanks and the line end.
constexpr std::ptrdiff_t kVectorLineChars = 35;

}  // namespace

[[gnu::target(VARNEX_AVX2_TARGET)]] bool format_fixed6_four(
    const double values[4], FourFixed6Texts& out) {
  FourTexts texts;
  if (!four_wide::format_lanes(_mm256_loadu_pd(values), texts)) return false;
  for (int k = 0; k < 4; ++k) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out.text[k]), texts.text[k]);
    out.length[k] = texts.length[k];
  }
  return true;
}

[[gnu::target(VARNEX_AVX2_TARGET)]] std::int32_t format_channel_lines_avx2(
    const ChannelArrays& a, std::int32_t first, std::int32_t stop,
    const bool wanted[3], char* out[3], const char* const full[3],
    char* time_text) {
  const double* const t = a.t;
  const __m256d means = _mm256_set_pd(a.means[2], a.means[1], a.means[0], 0.0);
  std::int32_t i = first;
  for (; i < stop; ++i) {
    if (!(t[i] > t[i - 1])) continue;
    if (out[0] > full[0] || out[1] > full[1] || out[2] > full[2]) break;
    put_sample_four(a, i, means, wanted, out, time_text);
  }
  return i;
}

[[gnu::target(VARNEX_AVX512_TARGET)]] bool format_fixed6_eight(
    const double values[8], EightFixed6Texts& out) {
  EightTexts texts;
  if (!eight_wide::format_lanes(_mm512_loadu_pd(values), texts)) return false;
  for (int k = 0; k < 8; ++k) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out.text[k]), texts.text[k]);
    out.length[k] = texts.length[k];
  }
  return true;
}

[[gnu::target(VARNEX_AVX512_TARGET)]] std::int32_t format_channel_lines_avx512(
    const ChannelArrays& a, std::int32_t first, std::int32_t stop,
    const bool wanted[3], char* out[3], const char* const full[3],
    char* time_text) {
  const double* const t = a.t;
  const __m256d means = _mm256_set_pd(a.means[2], a.means[1], a.means[0], 0.0);
  const __m512d means2 =
      _mm512_setr_pd(0.0, a.means[0], a.means[1], a.means[2], 0.0, a.means[0],
                     a.means[1], a.means[2]);
  std::int32_t i = first;
  while (i < stop) {
    if (!(t[i] > t[i - 1])) {
      ++i;
      continue;
    }
    if (out[0] > full[0] || out[1] > full[1] || out[2] > full[2]) break;
    // Two samples at once when the next is written as well and its lines
    // would start within the room too, so that the two lines stop where
    // line by line would stop.
    if (i + 1 < stop && t[i + 1] > t[i] &&
        full[0] - out[0] >= kVectorLineChars &&
        full[1] - out[1] >= kVectorLineChars &&
        full[2] - out[2] >= kVectorLineChars) {
      const __m512d v =
          _mm512_sub_pd(_mm512_setr_pd(t[i], a.x[i], a.y[i], a.z[i], t[i + 1],
                                       a.x[i + 1], a.y[i + 1], a.z[i + 1]),
                        means2);
      EightTexts texts;
      if (eight_wide::format_lanes(v, texts)) {
        put_lines_of(out, wanted, texts.text, texts.length);
        put_lines_of(out, wanted, texts.text + 4, texts.length + 4);
        i += 2;
        continue;
      }
    }
    put_sample_four(a, i, means, wanted, out, time_text);
    ++i;
  }
  return i;
}

#else

bool format_fixed6_four(const double*, FourFixed6Texts&) { return false; }

bool format_fixed6_eight(const double*, EightFixed6Texts&) { return false; }

std::int32_t format_channel_lines_avx512(const ChannelArrays& a,
                                         std::int32_t first, std::int32_t stop,
                                         const bool wanted[3], char* out[3],
                                         const char* const full[3],
                                         char* time_text) {
  return format_channel_lines_scalar(a, first, stop, wanted, out, full,
                                     time_text);
}

std::int32_t format_channel_lines_avx2(const ChannelArrays& a,
                                       std::int32_t first, std::int32_t stop,
                                       const bool wanted[3], char* out[3],
                                       const char* const full[3],
                                       char* time_text) {
  return format_channel_lines_scalar(a, first, stop, wanted, out, full,
                                     time_text);
}

#endif

std::int32_t format_channel_lines(Tier tier, const ChannelArrays& a,
                                  std::int32_t first, std::int32_t stop,
                                  const bool wanted[3], char* out[3],
                                  const char* const full[3], char* time_text) {
  switch (tier) {
    case Tier::kAvx512:
      return format_channel_lines_avx512(a, first, stop, wanted, out, full,
                                         time_text);
    case Tier::kAvx2:
      return format_channel_lines_avx2(a, first, stop, wanted, out, full,
                                       time_text);
    case Tier::kScalar:
      break;
  }
  return format_channel_lines_scalar(a, first, stop, wanted, out, full,
                                     time_text);
}

}  // namespace varnex
