/*
 * Holds one fixed record per product: a name, three control names, eight preset names and three
 * ARGB colours. The table is built on first use and can be read two ways: as the whole table, or
 * as the row chosen by the build's productIndex. Both accessors go through productTable, so
 * whichever is called first builds the table.
 */
#include "ProductInfo.h"

namespace
{
    struct ProductTable
    {
        // Five rows are filled below; a list with more rows than numProducts would not compile.
        ProductInfo records[numProducts];
    };

    const ProductTable& productTable()
    {
        // A function-local static: filled on the first call, thread-safely, never at load.
        static const ProductTable table {{
            { "morvath",
              { "exposure", "decay", "drift" },
              { "pale remnants", "long exposure", "violet burn", "slow retina",
                "blue residue", "held light", "distant trace", "last colour" },
              { 0xff8be9ffu, 0xffb18cffu, 0xff86a8ffu } },
            { "quillon",
              { "age", "fragments", "mix" },
              { "faded duplicate", "wrong detail", "half remembered", "old answer",
                "missing pieces", "blurred event", "false memory", "worn copy" },
              { 0xffffb45eu, 0xff8de1dfu, 0xffffead2u } },
            { "ostrel",
              { "size", "shape", "mix" },
              { "tilted hall", "inside outside", "narrow cathedral", "soft geometry",
                "reverse corner", "deep ceiling", "glass corridor", "room 0" },
              { 0xff5ecbffu, 0xff71f0c7u, 0xfff1f7ffu } },
            { "tessiel",
              { "mass", "orbit", "mix" },
              { "near orbit", "wide drift", "lunar chorus", "slow satellite",
                "parallax", "rotating hall", "deep orbit", "event horizon" },
              { 0xff78ffd0u, 0xff74b9ffu, 0xffffd36fu } },
            { "brimvale",
              { "absence", "contour", "mix" },
              { "residual", "hollow centre", "room without source", "peripheral vision",
                "missing attack", "spectral vacancy", "ghost stereo", "event horizon" },
              { 0xffc79cffu, 0xff7ee7ffu, 0xffd9f0b0u } },
        }};

        return table;
    }
}

const ProductInfo* getProductTable()
{
    // Points at row 0 of numProducts contiguous rows, valid as long as the static table lives.
    return productTable().records;
}

const ProductInfo& getProductInfo()
{
    // productIndex is fixed at compile time, so a build with index 2 always gets the ostrel row.
    return productTable().records[productIndex];
}
