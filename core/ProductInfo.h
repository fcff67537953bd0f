#pragma once

#include <cstdint>

#ifndef VESPERINE_PRODUCT_INDEX
 #error "VESPERINE_PRODUCT_INDEX must be set by the product's build"
#endif

// The build's product: its position in productTable (morvath 0, quillon 1, ostrel 2,
// tessiel 3, brimvale 4).
constexpr int productIndex = VESPERINE_PRODUCT_INDEX;

// What a product shows to the host and the user by name and colour.
struct ProductInfo
{
    const char* name;
    const char* controlNames[3];
    const char* presetNames[8];
    std::uint32_t colours[3]; // ARGB: knob 0 and output meter, knob 1 and input meter, knob 2
};

// The record at the build's productIndex. The table of all five products is built on the first
// call and lives until the module is unloaded.
const ProductInfo& getProductInfo();

// The whole table, in product order (for tests and for code that needs a row by index).
const ProductInfo* getProductTable();
constexpr int numProducts = 5;
