// Evaluates the maths functions the engine relies on over fixed grids of arguments and writes
// every result's bit pattern, so that two builds (glibc and the Windows runtime) can be compared
// function by function.
//
// Output: one line per function, "name count" followed by the results as hexadecimal words.

#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace
{
    // The arguments are made from integers so that both builds see the very same bits.
    std::vector<float> floatGrid (float lo, float hi, int n)
    {
        std::vector<float> v;
        v.reserve ((size_t) n);
        for (int i = 0; i < n; ++i)
            v.push_back (lo + (hi - lo) * ((float) i / (float) (n - 1)));
        return v;
    }

    std::vector<double> doubleGrid (double lo, double hi, int n)
    {
        std::vector<double> v;
        v.reserve ((size_t) n);
        for (int i = 0; i < n; ++i)
            v.push_back (lo + (hi - lo) * ((double) i / (double) (n - 1)));
        return v;
    }

    // Keeps the compiler from folding the calls: every argument passes through memory.
    template <typename T>
    T opaque (T x)
    {
        volatile T v = x;
        return v;
    }

    template <typename F>
    void writeFloat (std::FILE* out, const char* name, const std::vector<float>& args, F&& f)
    {
        std::fprintf (out, "%s %zu", name, args.size());
        for (auto a : args)
        {
            float r = f (opaque (a));
            std::uint32_t bits;
            std::memcpy (&bits, &r, sizeof bits);
            std::fprintf (out, " %08" PRIx32, bits);
        }
        std::fprintf (out, "\n");
    }

    template <typename F>
    void writeDouble (std::FILE* out, const char* name, const std::vector<double>& args, F&& f)
    {
        std::fprintf (out, "%s %zu", name, args.size());
        for (auto a : args)
        {
            double r = f (opaque (a));
            std::uint64_t bits;
            std::memcpy (&bits, &r, sizeof bits);
            std::fprintf (out, " %016" PRIx64, bits);
        }
        std::fprintf (out, "\n");
    }
}

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf (stderr, "usage: %s OUTPUT\n", argv[0]);
        return 2;
    }

    std::string path = argv[1];
   #ifdef _WIN32
    // Under Wine, an absolute path of the build machine lives on drive Z:.
    if (! path.empty() && path[0] == '/')
        path = "Z:" + path;
   #endif
    std::FILE* out = std::fopen (path.c_str(), "w");
    if (out == nullptr)
        return 1;

    const int n = 20001;
    const auto phase = floatGrid (-7.0f, 7.0f, n);      // sine and cosine of phases
    const auto wide = floatGrid (-40.0f, 40.0f, n);     // tanh of driven signals
    const auto signal = floatGrid (-3.0f, 3.0f, n);     // tanh near the origin
    const auto decay = floatGrid (-30.0f, 5.0f, n);     // exp of time-constant arguments
    const auto positive = floatGrid (1.0e-6f, 4.0f, n); // pow, sqrt and log10 arguments
    const auto rounding = floatGrid (-1000.0f, 1000.0f, n);

    writeFloat (out, "sinf", phase, [] (float x) { return std::sin (x); });
    writeFloat (out, "cosf", phase, [] (float x) { return std::cos (x); });
    writeFloat (out, "tanhf", wide, [] (float x) { return std::tanh (x); });
    writeFloat (out, "tanhf_small", signal, [] (float x) { return std::tanh (x); });
    writeFloat (out, "expf", decay, [] (float x) { return std::exp (x); });
    writeFloat (out, "powf", positive, [] (float x) { return std::pow (x, opaque (0.7f)); });
    writeFloat (out, "powf_10", floatGrid (-3.0f, 1.0f, n), [] (float x) { return std::pow (opaque (10.0f), x); });
    writeFloat (out, "sqrtf", positive, [] (float x) { return std::sqrt (x); });
    writeFloat (out, "log10f", positive, [] (float x) { return std::log10 (x); });
    writeFloat (out, "roundf", rounding, [] (float x) { return std::round (x); });
    writeDouble (out, "round", doubleGrid (-1.0e5, 1.0e5, n), [] (double x) { return std::round (x); });
    writeDouble (out, "ceil", doubleGrid (-1.0e5, 1.0e5, n), [] (double x) { return std::ceil (x); });
    writeDouble (out, "exp", doubleGrid (-40.0, 5.0, n), [] (double x) { return std::exp (x); });

    std::fclose (out);
    return 0;
}
