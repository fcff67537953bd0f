// The five faceplate images as drawn by resources/draw_faceplates.py: what the editor draws over
// them must find the artwork clear where it expects it.
#include <juce_graphics/juce_graphics.h>

#include <gtest/gtest.h>

#include <algorithm>

namespace
{
    const char* const productNames[] { "morvath", "quillon", "ostrel", "tessiel", "brimvale" };

    constexpr int faceplateWidth = 1448;
    constexpr int faceplateHeight = 1086;

    // The central display window of the artwork, and how far its motif keeps from every edge.
    const juce::Rectangle<int> displayWindow { 196, 226, 1252 - 196, 632 - 226 };
    constexpr int displayMargin = 16;

    // Above this (the brightest channel), a pixel is drawn art rather than the window's dark
    // glass, its faint graticule and its sheen.
    constexpr int artLevel = 32;

    int brightestChannel (juce::Colour c) { return std::max ({ (int) c.getRed(), (int) c.getGreen(), (int) c.getBlue() }); }

    class Artwork : public ::testing::TestWithParam<const char*>
    {
    protected:
        void SetUp() override
        {
            image = juce::ImageFileFormat::loadFrom (juce::File (VESPERINE_RESOURCES_DIR).getChildFile (juce::String (GetParam()) + ".png"));
            ASSERT_TRUE (image.isValid());
            ASSERT_EQ (image.getWidth(), faceplateWidth);
            ASSERT_EQ (image.getHeight(), faceplateHeight);
        }

        juce::Image image;
    };
}

TEST_P (Artwork, VersionBoxAreaHoldsNoPrintedText)
{
    // The editor's version box (fractions of the window) and its own label are all that reads
    // there: inside the box's outline the artwork is one flat dark tone.
    const auto box = juce::Rectangle<float> (0.873f * faceplateWidth, 0.125f * faceplateHeight,
                                             0.075f * faceplateWidth, 0.024f * faceplateHeight)
                         .getSmallestIntegerContainer().reduced (2);
    int lowest = 255, highest = 0;

    for (int y = box.getY(); y < box.getBottom(); ++y)
        for (int x = box.getX(); x < box.getRight(); ++x)
        {
            const int level = brightestChannel (image.getPixelAt (x, y));
            lowest = std::min (lowest, level);
            highest = std::max (highest, level);
        }

    EXPECT_LE (highest, 40);
    EXPECT_LE (highest - lowest, 10);
}

TEST_P (Artwork, DisplayArtKeepsInsideTheWindowWithAMargin)
{
    // The motif lies inside the window, clear of every edge by the margin; and there is one.
    const auto inner = displayWindow.reduced (displayMargin);
    juce::Rectangle<int> art;

    for (int y = displayWindow.getY() + 3; y < displayWindow.getBottom() - 3; ++y)
        for (int x = displayWindow.getX() + 3; x < displayWindow.getRight() - 3; ++x)
            if (brightestChannel (image.getPixelAt (x, y)) > artLevel)
                art = art.isEmpty() ? juce::Rectangle<int> (x, y, 1, 1) : art.getUnion ({ x, y, 1, 1 });

    ASSERT_FALSE (art.isEmpty());
    EXPECT_TRUE (inner.contains (art)) << "art spans " << art.toString() << ", the window less its margin "
                                       << inner.toString();
    EXPECT_GT (art.getWidth(), inner.getWidth() / 2);
}

std::string productName (const ::testing::TestParamInfo<const char*>& product) { return product.param; }

INSTANTIATE_TEST_SUITE_P (Faceplates, Artwork, ::testing::ValuesIn (productNames), productName);
