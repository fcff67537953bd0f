#pragma once

#include "../core/ProductInfo.h"

#include <array>

// Per-product constants of the editor. The knob layout and the random ranges are selected by
// productIndex at compile time, so a module carries only its own rows; the tooltip table is
// carried whole and indexed by productIndex.

// The faceplate artwork's pixel size; the knob centres are given in its coordinates.
constexpr float faceplateWidth = 1448.0f;
constexpr float faceplateHeight = 1086.0f;

namespace editor_tables_detail
{
    struct KnobLayout
    {
        float knobDiameter;
        std::array<float, 3> knobCentreX;
        float knobCentreY;
    };

    struct RandomRanges
    {
        std::array<float, 3> low;
        std::array<float, 3> high;
    };

    template <int Index> struct Product;

    template <> struct Product<0> // morvath
    {
        static constexpr KnobLayout layout { 164.0f, {{ 342.6f, 721.8f, 1099.8f }}, 796.0f };
        static constexpr RandomRanges ranges { {{ 0.08f, 0.08f, 0.08f }}, {{ 0.92f, 0.92f, 0.92f }} };
    };

    template <> struct Product<1> // quillon
    {
        static constexpr KnobLayout layout { 164.0f, {{ 342.6f, 721.8f, 1099.8f }}, 797.0f };
        static constexpr RandomRanges ranges { {{ 0.08f, 0.08f, 0.08f }}, {{ 0.92f, 0.92f, 0.92f }} };
    };

    template <> struct Product<2> // ostrel
    {
        static constexpr KnobLayout layout { 170.0f, {{ 341.4f, 719.4f, 1102.2f }}, 812.0f };
        static constexpr RandomRanges ranges { {{ 0.34f, 0.58f, 0.22f }}, {{ 0.96f, 0.98f, 0.98f }} };
    };

    template <> struct Product<3> // tessiel
    {
        static constexpr KnobLayout layout { 154.0f, {{ 336.6f, 723.0f, 1107.0f }}, 827.0f };
        static constexpr RandomRanges ranges { {{ 0.18f, 0.12f, 0.12f }}, {{ 0.98f, 0.96f, 0.98f }} };
    };

    template <> struct Product<4> // brimvale
    {
        static constexpr KnobLayout layout { 164.0f, {{ 342.6f, 720.6f, 1102.2f }}, 798.0f };
        static constexpr RandomRanges ranges { {{ 0.32f, 0.20f, 0.28f }}, {{ 0.99f, 0.99f, 0.98f }} };
    };
}

inline constexpr const editor_tables_detail::KnobLayout& productKnobLayout = editor_tables_detail::Product<productIndex>::layout;
inline constexpr float knobDiameter = editor_tables_detail::Product<productIndex>::layout.knobDiameter;
inline constexpr const std::array<float, 3>& knobCentreX = editor_tables_detail::Product<productIndex>::layout.knobCentreX;
inline constexpr float knobCentreY = editor_tables_detail::Product<productIndex>::layout.knobCentreY;

inline constexpr const std::array<float, 3>& randomRangeLow = editor_tables_detail::Product<productIndex>::ranges.low;
inline constexpr const std::array<float, 3>& randomRangeHigh = editor_tables_detail::Product<productIndex>::ranges.high;

// The knobs' tooltips, three per product (knobs 0, 1, 2), rows in product table order. UTF-8.
extern const char* const controlTooltips[numProducts][3];
