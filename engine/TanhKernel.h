#pragma once

// The vector tanh, written once for any width of GCC vector type. Included by the SSE2 and the
// AVX2 source, each in an unnamed namespace so that nothing is shared between the two builds.
//
// tanh |x| = (e^2|x| - 1) / (e^2|x| + 1): for |x| >= 1 as 1 - 2 / (expm1 (2|x|) + 2), below
// as -expm1 (-2|x|) / (expm1 (-2|x|) + 2), the sign put back afterwards; tiny values give
// x (1 + x), from 22 on the result is 1. expm1 reduces its argument by k ln 2 (ln 2 in a
// high part exact in products with small k and a low part), approximates on the reduced
// argument with a rational form around a polynomial in r^2 / 2, and scales by 2^k through the
// exponent field. Every lane takes the same operations, in the same order and precision, as
// the C library's scalar code takes for that value; the paths a lane does not need are
// computed too and dropped by masks.
//
// The including source provides <cstdint>.

template <typename VF, typename VI>
struct TanhKernel
{
    [[gnu::always_inline]] static VF bitsToFloat (VI v) noexcept { return (VF) v; }
    [[gnu::always_inline]] static VI floatToBits (VF v) noexcept { return (VI) v; }
    [[gnu::always_inline]] static VF pick (VI mask, VF yes, VF no) noexcept
    {
        return (VF) ((mask & (VI) yes) | (~mask & (VI) no));
    }
    [[gnu::always_inline]] static VI pickInt (VI mask, VI yes, VI no) noexcept { return (mask & yes) | (~mask & no); }
    [[gnu::always_inline]] static VF splat (float f) noexcept { return VF {} + f; }
    [[gnu::always_inline]] static VF splatBits (std::int32_t b) noexcept { return (VF) (VI {} + b); }

    // expm1 (u) for |u| in [2^-25, 2] and u in [2, 44]; other lanes give unused values.
    [[gnu::always_inline]] static VF expm1 (VF u) noexcept
    {
        const VF ln2Hi = splatBits (0x3f317180);
        const VF ln2Lo = splatBits (0x3717f7d1);
        const VF invLn2 = splatBits (0x3fb8aa3b);

        const VI bits = floatToBits (u);
        const VI negative = bits < 0;
        const VI magnitude = bits & 0x7fffffff;

        // Reduction: none up to ln2 / 2, k = +-1 up to 3 ln2 / 2, otherwise the nearest k.
        const VI reduce = magnitude > 0x3eb17218;
        const VI single = magnitude < 0x3f851592;
        const VF half = pick (negative, splat (-0.5f), splat (0.5f));
        const VI nearest = __builtin_convertvector (invLn2 * u + half, VI);
        const VI one = pickInt (negative, VI {} - 1, VI {} + 1);
        const VI k = reduce & pickInt (single, one, nearest);

        const VF kf = __builtin_convertvector (k, VF);
        const VF hi = u - kf * ln2Hi;
        const VF lo = kf * ln2Lo;
        const VF r = hi - lo;
        const VF c = (hi - r) - lo;

        const VF halfR = 0.5f * r;
        const VF r2 = r * halfR;
        const VF poly = 1.0f + r2 * (splatBits ((std::int32_t) 0xbd088889)
                                + r2 * (splatBits (0x3ad00d01)
                                + r2 * (splatBits ((std::int32_t) 0xb8a670cd)
                                + r2 * (splatBits (0x36867e54)
                                + r2 * splatBits ((std::int32_t) 0xb457edbb)))));
        const VF t = 3.0f - poly * halfR;
        const VF e = r2 * ((poly - t) / (6.0f - r * t));

        // k = 0: no correction term.
        const VF unreduced = r - (r * e - r2);

        const VF f = (r * (e - c) - c) - r2;
        const VI exponentStep = k << 23;

        // k = -1.
        const VF minusOne = 0.5f * (r - f) - 0.5f;

        // k <= -2 or k > 56: 2^k (1 - (f - r)) - 1.
        const VF wide = bitsToFloat (floatToBits (1.0f - (f - r)) + exponentStep) - 1.0f;

        // 2 <= k <= 22: 2^k ((1 - 2^-k) - (f - r)).
        const VF powMinusK = bitsToFloat ((127 - k) << 23);
        const VF mid = bitsToFloat (floatToBits ((1.0f - powMinusK) - (f - r)) + exponentStep);

        // 23 <= k <= 56: 2^k ((r - (f + 2^-k)) + 1).
        const VF high = bitsToFloat (floatToBits ((r - (f + powMinusK)) + 1.0f) + exponentStep);

        VF result = pick (k < 23, mid, high);
        result = pick ((k <= -2) | (k > 56), wide, result);
        result = pick (k == -1, minusOne, result);
        result = pick (k == 0, unreduced, result);
        return result;
    }

    [[gnu::always_inline]] static bool anyLane (VI mask) noexcept
    {
        std::uint64_t words[sizeof (VI) / 8];
        __builtin_memcpy (words, &mask, sizeof words);
        std::uint64_t any = 0;
        for (auto w : words)
            any |= w;
        return any != 0;
    }

    [[gnu::always_inline]] static VF tanh (VF x) noexcept
    {
        const VI bits = floatToBits (x);
        const VI sign = bits & INT32_MIN;
        const VI magnitudeBits = bits & 0x7fffffff;

        const VI tiny = magnitudeBits < 0x24000000;      // below 2^-55
        const VI saturated = magnitudeBits >= 0x41b00000; // 22 and beyond, infinity, NaN
        const VI notANumber = magnitudeBits > 0x7f800000;

        VF result = bitsToFloat (floatToBits (splat (1.0f)) | sign);
        result = pick (notANumber, x + x, result);
        result = pick (tiny, x * (1.0f + x), result);

        // Vectors of silence or of saturated values need no exponential.
        const VI settled = tiny | saturated;
        if (! anyLane (~settled))
            return result;

        const VF magnitude = bitsToFloat (magnitudeBits);
        const VI fromOne = magnitudeBits >= 0x3f800000;

        // expm1 returns its argument below 2^-25; those lanes and the settled ones run the
        // rest on a harmless value, which keeps denormals and infinities out of the arithmetic.
        const VF u = pick (fromOne, 2.0f * magnitude, -2.0f * magnitude);
        const VI direct = (floatToBits (u) & 0x7fffffff) < 0x33000000;
        const VF safeU = pick (direct | saturated, splat (1.0f), u);
        const VF t = pick (direct, u, expm1 (safeU));

        const VF denominator = t + 2.0f;
        const VF quotient = pick (fromOne, splat (2.0f), -t) / denominator;
        const VF z = pick (fromOne, 1.0f - quotient, quotient);

        return pick (settled, result, bitsToFloat (floatToBits (z) ^ sign));
    }

    // Whole vectors, then the rest through a zero-padded vector.
    static void run (const float* in, float* out, int count) noexcept
    {
        constexpr int width = (int) (sizeof (VF) / sizeof (float));
        int i = 0;
        for (; i + width <= count; i += width)
        {
            VF v;
            __builtin_memcpy (&v, in + i, sizeof (VF));
            v = tanh (v);
            __builtin_memcpy (out + i, &v, sizeof (VF));
        }

        if (i < count)
        {
            float lanes[sizeof (VF) / sizeof (float)] {};
            for (int j = 0; i + j < count; ++j)
                lanes[j] = in[i + j];
            VF v;
            __builtin_memcpy (&v, lanes, sizeof (VF));
            v = tanh (v);
            __builtin_memcpy (lanes, &v, sizeof (VF));
            for (int j = 0; i + j < count; ++j)
                out[i + j] = lanes[j];
        }
    }
};
