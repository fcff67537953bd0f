/*
 * Checks the product table against a copy kept here: all five products' names, control labels,
 * preset names and colours, in order. It also checks which record this build selects, and that two
 * threads calling getProductInfo for the first time both get the same complete record.
 */
#include "ProductInfo.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>

namespace
{
    // Mirrors one table record with plain arrays of three controls, eight presets and three
    // colours, so the loops below can index the expected and actual records side by side.
    struct ExpectedProduct
    {
        const char* name;
        const char* controls[3];
        const char* presets[8];
        std::uint32_t colours[3];
    };

    // Entry p here is compared with table[p], so the order of both must agree.
    const ExpectedProduct expectedProducts[5] = {
        { "morvath", { "exposure", "decay", "drift" },
          { "pale remnants", "long exposure", "violet burn", "slow retina",
            "blue residue", "held light", "distant trace", "last colour" },
          { 0xff8be9ff, 0xffb18cff, 0xff86a8ff } },
        { "quillon", { "age", "fragments", "mix" },
          { "faded duplicate", "wrong detail", "half remembered", "old answer",
            "missing pieces", "blurred event", "false memory", "worn copy" },
          { 0xffffb45e, 0xff8de1df, 0xffffead2 } },
        { "ostrel", { "size", "shape", "mix" },
          { "tilted hall", "inside outside", "narrow cathedral", "soft geometry",
            "reverse corner", "deep ceiling", "glass corridor", "room 0" },
          { 0xff5ecbff, 0xff71f0c7, 0xfff1f7ff } },
        { "tessiel", { "mass", "orbit", "mix" },
          { "near orbit", "wide drift", "lunar chorus", "slow satellite",
            "parallax", "rotating hall", "deep orbit", "event horizon" },
          { 0xff78ffd0, 0xff74b9ff, 0xffffd36f } },
        { "brimvale", { "absence", "contour", "mix" },
          { "residual", "hollow centre", "room without source", "peripheral vision",
            "missing attack", "spectral vacancy", "ghost stereo", "event horizon" },
          { 0xffc79cff, 0xff7ee7ff, 0xffd9f0b0 } },
    };
}

// Runs first in its own process under ctest, so the two threads race for the initialisation.
TEST (ProductTable, ConcurrentFirstCallsSeeOneCompleteRecord)
{
    // Each thread writes only its own slot, and the joins come before any read, so the main thread
    // sees both writes.
    const ProductInfo* seen[2] {};
    std::string names[2];

    // Reading the last preset name straight after the call checks that the record's contents are
    // filled, not just that a pointer came back; "room 0" is ostrel's eighth preset.
    std::thread a ([&] { seen[0] = &getProductInfo(); names[0] = seen[0]->presetNames[7]; });
    std::thread b ([&] { seen[1] = &getProductInfo(); names[1] = seen[1]->presetNames[7]; });
    a.join();
    b.join();

    EXPECT_EQ (seen[0], seen[1]);
    EXPECT_EQ (names[0], "room 0");
    EXPECT_EQ (names[1], "room 0");
    // A later call must return the same address, so the record is built once and kept.
    EXPECT_EQ (seen[0], &getProductInfo());
}

TEST (ProductTable, HoldsAllFiveProductsInOrder)
{
    const ProductInfo* table = getProductTable();

    for (int p = 0; p < numProducts; ++p)
    {
        // Every failure inside the loop is labelled with the product name.
        SCOPED_TRACE (expectedProducts[p].name);
        const auto& record = table[p];
        const auto& expected = expectedProducts[p];

        EXPECT_STREQ (record.name, expected.name);

        for (int i = 0; i < 3; ++i)
        {
            EXPECT_STREQ (record.controlNames[i], expected.controls[i]);
            EXPECT_EQ (record.colours[i], expected.colours[i]);
            // Reading each colour word as ARGB, the top byte is alpha, and 0xff means fully
            // opaque.
            EXPECT_EQ (record.colours[i] >> 24, 0xffu) << "colour " << i << " not opaque";
        }

        for (int k = 0; k < 8; ++k)
            EXPECT_STREQ (record.presetNames[k], expected.presets[k]);
    }

    // Same text, separate entries.
    EXPECT_STREQ (table[3].presetNames[7], table[4].presetNames[7]);
}

TEST (ProductTable, OstrelBuildSelectsIndexTwo)
{
    // Passes only in the ostrel build: index 2 is selected, and getProductInfo returns the table's
    // third entry itself, compared by address.
    EXPECT_EQ (productIndex, 2);
    EXPECT_EQ (&getProductInfo(), getProductTable() + 2);
    EXPECT_STREQ (getProductInfo().name, "ostrel");
    EXPECT_STREQ (getProductInfo().controlNames[2], "mix");
}
