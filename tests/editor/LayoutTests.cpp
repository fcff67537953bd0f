/*
 * Checks how computeEditorLayout turns a window size into the bounds of the three preset arrows,
 * the dice button and the three knobs, and that the editor applies them. Button bounds come from
 * fractions of the window, truncated. Knob centres come from faceplate coordinates scaled by width
 * over 1448, then rounded. Knob diameters scale by the smaller of the two axis scales. One test
 * builds a real editor, resizes it and compares every child's bounds with computeEditorLayout for
 * the same size. A last table pins the random ranges of each product.
 */
#include "EditorLayout.h"
#include "EditorTestSupport.h"

#include <cmath>
#include <cstring>

namespace
{
    using juce::Rectangle;
    using Knobs = std::array<Rectangle<int>, 3>;
    namespace tables = editor_tables_detail;

    // One window size with the expected bounds of the four preset-row buttons, each given as x, y,
    // width, height.
    struct ButtonCase
    {
        int width, height;
        Rectangle<int> prev, preset, next, dice;
    };

    // Holds a reference to a product's layout table, so rows for different products can sit in one
    // array; product only labels failures.
    struct KnobCase
    {
        const tables::KnobLayout& layout;
        const char* product;
        int width, height;
        Knobs knobs;
    };
}

TEST (Layout, ButtonsTruncateFractionsOfTheWindow)
{
    // Each row follows truncation, not rounding: the preset button's x is width * 0.344, so 1100
    // gives 378.4 → 378, 820 gives 282.08 → 282 and 1600 gives 550.4 → 550.
    const ButtonCase cases[] {
        { 1100, 825, { 303, 80, 73, 42 }, { 378, 80, 279, 42 }, { 658, 80, 60, 42 }, { 722, 80, 51, 42 } },
        { 820, 615, { 226, 60, 54, 31 }, { 282, 60, 208, 31 }, { 491, 60, 45, 31 }, { 538, 60, 38, 31 } },
        { 1600, 1200, { 441, 117, 107, 62 }, { 550, 117, 406, 62 }, { 958, 117, 88, 62 }, { 1051, 117, 75, 62 } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.width) + " x " + juce::String (c.height));
        // Every row uses productKnobLayout, because button bounds are compared with the same
        // layout that the editor uses.
        const auto l = computeEditorLayout (productKnobLayout, c.width, c.height);
        EXPECT_EQ (l.prevPresetButton, c.prev);
        EXPECT_EQ (l.presetButton, c.preset);
        EXPECT_EQ (l.nextPresetButton, c.next);
        EXPECT_EQ (l.diceButton, c.dice);
    }

    // 1125 * 0.344 is 387 in single precision (386.99999... in double).
    EXPECT_EQ (computeEditorLayout (productKnobLayout, 1125, 844).presetButton.getX(), 387);
}

TEST (Layout, KnobsRoundTheFaceplateCoordinatesForEveryProduct)
{
    // 1448 x 1086 is scale 1, so that row gives the rounded faceplate values: an ostrel knob 170
    // wide. At 1100 x 825 both scales are about 0.7597, and 170 * 0.7597 ≈ 129.1 gives 129.
    const KnobCase cases[] {
        { tables::Product<2>::layout, "ostrel", 1100, 825, {{ { 195, 553, 129, 129 }, { 483, 553, 129, 129 }, { 773, 553, 129, 129 } }} },
        { tables::Product<2>::layout, "ostrel", 1448, 1086, {{ { 256, 727, 170, 170 }, { 634, 727, 170, 170 }, { 1017, 727, 170, 170 } }} },
        { tables::Product<2>::layout, "ostrel", 820, 615, {{ { 145, 412, 96, 96 }, { 359, 412, 96, 96 }, { 576, 412, 96, 96 } }} },
        { tables::Product<2>::layout, "ostrel", 1600, 1200, {{ { 283, 803, 188, 188 }, { 701, 803, 188, 188 }, { 1124, 803, 188, 188 } }} },
        { tables::Product<4>::layout, "brimvale", 1100, 825, {{ { 198, 544, 125, 125 }, { 485, 544, 125, 125 }, { 775, 544, 125, 125 } }} },
        { tables::Product<3>::layout, "tessiel", 1100, 825, {{ { 198, 570, 117, 117 }, { 491, 570, 117, 117 }, { 783, 570, 117, 117 } }} },
        { tables::Product<1>::layout, "quillon", 1100, 825, {{ { 198, 543, 125, 125 }, { 486, 543, 125, 125 }, { 773, 543, 125, 125 } }} },
        { tables::Product<0>::layout, "morvath", 1100, 825, {{ { 198, 543, 125, 125 }, { 486, 543, 125, 125 }, { 773, 543, 125, 125 } }} },
    };

    // Each product is checked through its own table, so the test does not depend on which product
    // is built.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.product) + " at " + juce::String (c.width) + " x " + juce::String (c.height));
        EXPECT_EQ (computeEditorLayout (c.layout, c.width, c.height).knobs, c.knobs);
    }
}

TEST (Layout, DiameterHalvesRoundAwayFromZero)
{
    // 905 x 679: min (sx, sy) is 0.625 and 0.625 * 164 = 102.5, so 103 wide with half 51.
    for (const auto* layout : { &tables::Product<0>::layout, &tables::Product<1>::layout, &tables::Product<4>::layout })
    {
        // These three products share the 164 diameter from the comment above, so each one must
        // give 103 at this size.
        const auto knobs = computeEditorLayout (*layout, 905, 679).knobs;
        // Recomputes the centre in float, width / 1448 times the table's x, rounded half away from
        // zero, so x is checked only as centre minus half the width.
        const int centreX = (int) std::lround (905.0f / 1448.0f * layout->knobCentreX[0]);
        EXPECT_EQ (knobs[0].getWidth(), 103);
        EXPECT_EQ (knobs[0].getX(), centreX - 51);
    }

    // An odd diameter puts the box one pixel further right than left of the rounded centre.
    const auto knob = computeEditorLayout (productKnobLayout, 1100, 825).knobs[0];
    EXPECT_EQ (knob.getWidth(), 129);
    EXPECT_EQ (knob.getX(), 259 - 64); // round (1100 / 1448 * 341.4) = 259
}

TEST (Layout, EditorPlacesItsChildrenOnEveryResize)
{
    VesperineProcessor processor;
    VesperineEditor editor (processor);

    // The sizes grow and then shrink, so a child still holding the bounds of an earlier size would
    // fail.
    for (const auto size : { std::pair { 1100, 825 }, std::pair { 1600, 1200 }, std::pair { 820, 615 } })
    {
        // setSize alone must place the children; the test calls nothing else before reading their
        // bounds.
        editor.setSize (size.first, size.second);
        const auto l = computeEditorLayout (productKnobLayout, size.first, size.second);
        EXPECT_EQ (TA::prevButton (editor).getBounds(), l.prevPresetButton);
        EXPECT_EQ (TA::presetButton (editor).getBounds(), l.presetButton);
        EXPECT_EQ (TA::nextButton (editor).getBounds(), l.nextPresetButton);
        EXPECT_EQ (TA::diceButton (editor).getBounds(), l.diceButton);

        // Each knob in the editor is matched to the same slot of the computed knobs array.
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ (TA::knob (editor, i).getBounds(), l.knobs[(size_t) i]);
    }
}

TEST (Layout, RandomRangesOfEveryProduct)
{
    // Holds a reference to a product's range table with its expected lower and upper bound for
    // each of the three controls.
    struct Row { const tables::RandomRanges& ranges; std::array<float, 3> low, high; };
    const Row rows[] {
        { tables::Product<2>::ranges, { 0.34f, 0.58f, 0.22f }, { 0.96f, 0.98f, 0.98f } },
        { tables::Product<4>::ranges, { 0.32f, 0.20f, 0.28f }, { 0.99f, 0.99f, 0.98f } },
        { tables::Product<3>::ranges, { 0.18f, 0.12f, 0.12f }, { 0.98f, 0.96f, 0.98f } },
        { tables::Product<1>::ranges, { 0.08f, 0.08f, 0.08f }, { 0.92f, 0.92f, 0.92f } },
        { tables::Product<0>::ranges, { 0.08f, 0.08f, 0.08f }, { 0.92f, 0.92f, 0.92f } },
    };

    for (const auto& row : rows)
    {
        EXPECT_EQ (row.ranges.low, row.low);
        EXPECT_EQ (row.ranges.high, row.high);
    }

    // This compares addresses, so randomRangeLow must be Product<2>'s own table and not a copy
    // with equal values.
    EXPECT_EQ (&randomRangeLow, &tables::Product<2>::ranges.low);
}
