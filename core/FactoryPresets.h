/*
 * Chooses at compile time the preset table of the product being built: each product's rows live in
 * a specialisation of Table, and factoryPresetValues binds to the one picked by productIndex from
 * ProductInfo.h. Code reading the presets uses that single name whatever the product. An index
 * with no specialisation fails to compile, since the primary template is only declared.
 */
#pragma once

#include "ProductInfo.h"

#include <array>

// Eight factory presets of three normalised values (p1, p2, p3) each, per product. Only the
// build's own rows are odr-used, so a module carries only its own product's table.
namespace factory_presets_detail
{
    using PresetTable = std::array<std::array<float, 3>, 8>;

    // Declared and never defined, so Table exists only for the indices specialised below.
    template <int Index> struct Table;

    template <> struct Table<0> // morvath
    {
        // Rows are the presets in order; each row holds p1, p2 and p3, all within 0 .. 1.
        static constexpr PresetTable values {{ { 0.28f, 0.58f, 0.14f }, { 0.55f, 0.82f, 0.20f },
                                              { 0.42f, 0.64f, 0.62f }, { 0.72f, 0.91f, 0.38f },
                                              { 0.33f, 0.76f, 0.73f }, { 0.63f, 0.69f, 0.46f },
                                              { 0.84f, 0.52f, 0.81f }, { 0.46f, 0.94f, 0.27f } }};
    };

    template <> struct Table<1> // quillon
    {
        static constexpr PresetTable values {{ { 0.56f, 0.18f, 0.34f }, { 0.68f, 0.52f, 0.46f },
                                              { 0.80f, 0.28f, 0.62f }, { 0.45f, 0.73f, 0.58f },
                                              { 0.73f, 0.61f, 0.38f }, { 0.91f, 0.44f, 0.70f },
                                              { 0.51f, 0.88f, 0.82f }, { 0.84f, 0.70f, 0.91f } }};
    };

    template <> struct Table<2> // ostrel
    {
        static constexpr PresetTable values {{ { 0.58f, 0.72f, 0.28f }, { 0.40f, 0.86f, 0.46f },
                                              { 0.82f, 0.76f, 0.35f }, { 0.62f, 0.93f, 0.58f },
                                              { 0.47f, 0.69f, 0.76f }, { 0.91f, 0.84f, 0.67f },
                                              { 0.74f, 0.95f, 0.84f }, { 0.52f, 0.78f, 0.96f } }};
    };

    template <> struct Table<3> // tessiel
    {
        static constexpr PresetTable values {{ { 0.24f, 0.12f, 0.28f }, { 0.48f, 0.34f, 0.42f },
                                              { 0.34f, 0.78f, 0.48f }, { 0.72f, 0.18f, 0.54f },
                                              { 0.55f, 0.58f, 0.62f }, { 0.68f, 0.82f, 0.66f },
                                              { 0.88f, 0.44f, 0.74f }, { 0.94f, 0.88f, 0.82f } }};
    };

    template <> struct Table<4> // brimvale
    {
        static constexpr PresetTable values {{ { 0.42f, 0.36f, 0.46f }, { 0.68f, 0.30f, 0.58f },
                                              { 0.82f, 0.44f, 0.68f }, { 0.72f, 0.72f, 0.64f },
                                              { 0.88f, 0.50f, 0.70f }, { 0.90f, 0.88f, 0.76f },
                                              { 0.82f, 0.96f, 0.82f }, { 0.98f, 0.82f, 0.92f } }};
    };
}

// A reference to the specialisation's static constexpr array, so reading it copies nothing; being
// inline, it names one object in every translation unit.
inline constexpr const factory_presets_detail::PresetTable& factoryPresetValues =
    factory_presets_detail::Table<productIndex>::values;
