/*
 * Checks how the editor and its parts draw: the accent colour rule, the meter's level-to-fill
 * mapping, the faceplate at several sizes and under a display scale, the meter bars, the knobs and
 * the overlay buttons. Helpers paint the editor or a single knob into a fresh image. Tests then
 * compare pixels exactly, per channel within a tolerance, or by the sum of their channels. Each
 * test builds its own processor and editor, and reaches private state such as the faceplate
 * through TA.
 */
#include "EditorTestSupport.h"

#include <cmath>
#include <optional>

namespace
{
    // The brightening rule in its plain form: 255 - (1 / (1 + k)) * (255 - channel), truncated.
    juce::uint32 brightenedByFormula (juce::uint32 argb, float k)
    {
        // With k = 0.22, f is about 0.8197. A channel of 0x5e gives 255 - 0.8197 * 161 = 123.03,
        // truncated to 123 (0x7b), and 0xff stays 0xff because 255 - c is zero.
        const float f = 1.0f / (1.0f + k);
        auto channel = [f] (juce::uint32 c) { return (juce::uint32) (255.0f - f * (float) (255u - c)); };
        // Alpha passes through unchanged; each colour channel is masked out, brightened on its own
        // and shifted back into place.
        return (argb & 0xff000000u) | (channel ((argb >> 16) & 0xffu) << 16)
               | (channel ((argb >> 8) & 0xffu) << 8) | channel (argb & 0xffu);
    }

    juce::Image paintEditor (VesperineEditor& editor)
    {
        juce::Image image (juce::Image::ARGB, editor.getWidth(), editor.getHeight(), true);
        juce::Graphics g (image);
        editor.paintEntireComponent (g, false);
        return image;
    }

    // The sum of the three channels runs from 0 to 765, so 3 * 0x20 below means darker than 0x20
    // per channel on average.
    int brightness (juce::Colour c) { return c.getRed() + c.getGreen() + c.getBlue(); }

    // Only red, green and blue are compared, each within the tolerance; alpha is not checked.
    void expectNear (juce::Colour actual, juce::uint32 expected, int tolerance)
    {
        const juce::Colour e (expected);
        EXPECT_NEAR (actual.getRed(), e.getRed(), tolerance);
        EXPECT_NEAR (actual.getGreen(), e.getGreen(), tolerance);
        EXPECT_NEAR (actual.getBlue(), e.getBlue(), tolerance);
    }

    // Meter geometry at 1100 x 825: top 232.24, height 216.98, bottom 449.21; ticks at
    // 232.24 + 21.70 j. Bar 0 of the input meter spans x 65.1 to 74.1, bar 1 x 91.0 to 100.0.
    constexpr int inputBar0X = 69;
    constexpr int inputBar1X = 95;
    constexpr int outputBar0X = 1002; // 0.9094 * 1100 = 1000.3 to 1009.4
}

// Indices 0 and 1 have their own colours and every other index, negative or too large, takes the
// third. The meter accents are the product colours unbrightened, picked by the boolean.
TEST (Drawing, AccentColoursAreTheProductColoursBrightened)
{
    // ostrel: 0xff5ecbff, 0xff71f0c7, 0xfff1f7ff.
    EXPECT_EQ (brightenedByFormula (0xff5ecbffu, 0.22f), 0xff7bd4ffu);
    EXPECT_EQ (knobAccentColour (0).getARGB(), 0xff7bd4ffu);
    EXPECT_EQ (knobAccentColour (1).getARGB(), brightenedByFormula (0xff71f0c7u, 0.22f));

    for (int idx : { 2, 3, -1, 100 })
        EXPECT_EQ (knobAccentColour (idx).getARGB(), brightenedByFormula (0xfff1f7ffu, 0.22f)) << idx;

    EXPECT_EQ (meterAccentColour (true).getARGB(), 0xff71f0c7u);
    EXPECT_EQ (meterAccentColour (false).getARGB(), 0xff5ecbffu);
    // This checks that Colour::brighter follows the same formula, which lets the meter test below
    // predict the colour at a bar's foot.
    EXPECT_EQ (meterAccentColour (true).brighter (0.28f).getARGB(), brightenedByFormula (0xff71f0c7u, 0.28f));
}

TEST (Drawing, MeterFillFractionRunsFromMinus60To0Decibels)
{
    // The mapping tested is linear in decibels, from -60 dB (0) to 0 dB (1), clamped at both ends.
    // For example, 0.1 is -20 dB, giving 40 / 60 = 2/3; 0.001 is exactly -60 dB; 3.0 clamps to 1;
    // zero and negative levels give 0.
    const std::pair<float, float> cases[] {
        { 1.0f, 1.0f }, { 3.0f, 1.0f }, { 0.0f, 0.0f }, { -0.5f, 0.0f }, { 0.001f, 0.0f },
        { 0.00001f, 0.0f }, { 0.1f, 2.0f / 3.0f }, { 0.01f, 1.0f / 3.0f },
    };

    for (const auto& [level, fraction] : cases)
        EXPECT_NEAR (meterFillFraction (level), fraction, 1.0e-6f) << level;

    // 0.5 is 20 * log10 (0.5) = -6.0206 dB, so the fraction is (60 - 6.0206) / 60 = 0.89966.
    EXPECT_NEAR (meterFillFraction (0.5f), 0.8997f, 5.0e-5f);
}

TEST (Drawing, PaintRunsAtEverySize)
{
    VesperineProcessor processor;
    VesperineEditor editor (processor);
    processor.inputLevels[0] = 0.7f;
    processor.outputLevels[1] = 0.2f;

    for (const auto size : { std::pair { 820, 615 }, std::pair { 1100, 825 }, std::pair { 1448, 1086 },
                             std::pair { 1600, 1200 }, std::pair { 905, 679 } })
    {
        editor.setSize (size.first, size.second);
        const auto image = paintEditor (editor);
        EXPECT_EQ (image.getWidth(), size.first);
        EXPECT_EQ (image.getPixelAt (size.first / 2, 2).getAlpha(), 255);
    }

    // At the faceplate's own size the artwork shows unchanged where nothing lies over it.
    editor.setSize (1448, 1086);
    const auto image = paintEditor (editor);
    const auto& faceplate = TA::faceplateImage (editor);

    // These points lie away from the controls and meters, so they must match the artwork pixel for
    // pixel when it is drawn 1:1.
    for (const auto point : { juce::Point<int> { 5, 5 }, juce::Point<int> { 700, 300 }, juce::Point<int> { 40, 1000 } })
        EXPECT_EQ (image.getPixelAt (point.x, point.y).getARGB(), faceplate.getPixelAt (point.x, point.y).getARGB());
}

TEST (Drawing, MissingFaceplateLeavesBlack)
{
    VesperineProcessor processor;
    VesperineEditor editor (processor);
    // A default-constructed juce::Image is a null image, which leaves the editor no artwork to
    // draw.
    TA::faceplateImage (editor) = juce::Image();

    const auto image = paintEditor (editor);
    EXPECT_EQ (image.getPixelAt (5, 5).getARGB(), 0xff000000u);
    EXPECT_EQ (image.getPixelAt (550, 300).getARGB(), 0xff000000u);
}

namespace
{
    // Counts the pixels that differ between two images of one size, outside the given areas.
    int countDifferences (const juce::Image& a, const juce::Image& b, const juce::RectangleList<int>& skipped = {})
    {
        // Iterates over a's size, so b must be at least as large; Colour's != compares the full
        // ARGB value, and with no skipped areas every pixel counts.
        int differences = 0;

        for (int y = 0; y < a.getHeight(); ++y)
            for (int x = 0; x < a.getWidth(); ++x)
                if (! skipped.containsPoint ({ x, y }) && a.getPixelAt (x, y) != b.getPixelAt (x, y))
                    ++differences;

        return differences;
    }

    juce::Image directFaceplate (const juce::Image& faceplate, juce::Image::PixelFormat format,
                                 int width, int height, float scale = 1.0f)
    {
        // The image is the logical size times the scale, rounded: 1100 x 825 at 1.5 gives 1650 x
        // 1238, the size of the scaled frame used later.
        juce::Image image (format, juce::roundToInt ((float) width * scale), juce::roundToInt ((float) height * scale), true);
        juce::Graphics g (image);
        g.addTransform (juce::AffineTransform::scale (scale));
        // Black goes first, as behind the editor's own artwork, so transparent parts of the
        // faceplate come out alike in both.
        g.fillAll (juce::Colour (0xff000000));
        drawFaceplateStretched (g, faceplate, width, height);
        return image;
    }
}

TEST (Drawing, FaceplateScaledOnceMatchesTheDirectDrawing)
{
    VesperineProcessor processor;
    VesperineEditor editor (processor);
    const auto& faceplate = TA::faceplateImage (editor);

    // 1100 x 825 comes again last, so the editor also returns to a size it has had before.
    const std::pair<int, int> sizes[] { { 820, 615 }, { 905, 679 }, { 1100, 825 }, { 1125, 844 },
                                        { 1448, 1086 }, { 1600, 1200 }, { 1100, 825 } };

    // The copy, copied onto a black window, equals the artwork stretched onto it.
    for (const auto& [w, h] : sizes)
        for (const auto format : { juce::Image::RGB, juce::Image::ARGB })
        {
            juce::Image cached (format, w, h, true);
            {
                juce::Graphics g (cached);
                g.fillAll (juce::Colour (0xff000000));
                // The scaled copy is drawn unscaled at the origin, so any loss from making the
                // copy would show against the direct drawing.
                g.drawImageAt (scaleFaceplate (faceplate, w, h), 0, 0);
            }

            EXPECT_EQ (countDifferences (cached, directFaceplate (faceplate, format, w, h)), 0)
                << w << " x " << h << (format == juce::Image::RGB ? " RGB" : " ARGB");
        }

    // The editor's frames at each size in turn (the copy is remade when the size changes): the
    // faceplate shows as drawn directly wherever nothing else lies over it.
    processor.inputLevels[0] = 0.7f;
    processor.outputLevels[1] = 0.2f;

    for (const auto& [w, h] : sizes)
    {
        editor.setSize (w, h);
        const auto W = (float) w, H = (float) h;

        // Pixels that children, the meters or the small area near the top right may paint over are
        // left out of the comparison.
        juce::RectangleList<int> drawnOver;
        for (auto* child : editor.getChildren())
            if (child->isVisible())
                drawnOver.add (child->getBounds());

        // At 1100 x 825 this area is 960.3, 103.1, 82.5 x 19.8. It is enclosed in whole pixels and
        // widened by one for antialiasing.
        drawnOver.add (juce::Rectangle<float> (0.873f * W, 0.125f * H, 0.075f * W, 0.024f * H).getSmallestIntegerContainer().expanded (1));
        // The input meter area at 1100 x 825 is x 55 to 110 and y 222.75 to 462. This holds both
        // bars (65.1 to 100.0) and their one-pixel glow.
        drawnOver.add (juce::Rectangle<float> (0.05f * W, 0.27f * H, 0.05f * W, 0.29f * H).getSmallestIntegerContainer());
        // The output meter area sits at 0.90 of the width, x 990 to 1045 at 1100 x 825.
        drawnOver.add (juce::Rectangle<float> (0.90f * W, 0.27f * H, 0.05f * W, 0.29f * H).getSmallestIntegerContainer());

        const auto frame = paintEditor (editor);
        EXPECT_EQ (countDifferences (frame, directFaceplate (faceplate, juce::Image::ARGB, w, h), drawnOver), 0)
            << w << " x " << h;

        // And a second frame at the same size is the same frame.
        EXPECT_EQ (countDifferences (frame, paintEditor (editor)), 0) << w << " x " << h;
    }

    // A scaling context (a display scale of 1.5) gets the artwork resampled at its own resolution.
    editor.setSize (1100, 825);
    juce::Image scaledFrame (juce::Image::ARGB, 1650, 1238, true);
    {
        juce::Graphics g (scaledFrame);
        g.addTransform (juce::AffineTransform::scale (1.5f));
        editor.paintEntireComponent (g, false);
    }
    const auto reference = directFaceplate (faceplate, juce::Image::ARGB, 1100, 825, 1.5f);
    for (const auto point : { juce::Point<int> { 7, 7 }, juce::Point<int> { 1050, 450 }, juce::Point<int> { 60, 1500 } })
        EXPECT_EQ (scaledFrame.getPixelAt (point.x, point.y), reference.getPixelAt (point.x, point.y));
}

TEST (Drawing, MeterFillFollowsTheLevel)
{
    VesperineProcessor processor;
    VesperineEditor editor (processor);

    // Full scale on the left channel, -60 dB on the right.
    processor.inputLevels[0] = 1.0f;
    processor.inputLevels[1] = 0.001f;
    // 0.5 fills 0.8997 of 216.98, about 195.2 pixels, so the fill runs from 449.21 - 195.2 = 254.0
    // down. Rows 258 and 250 sit on either side of that edge.
    processor.outputLevels[0] = 0.5f;
    processor.outputLevels[1] = 0.0f;

    const auto image = paintEditor (editor);

    // Left input bar: white at the top of the fill, the brightened accent at its foot, both
    // under the accent's glow.
    const juce::Colour glow (0x3871f0c7u);
    // Row 234 lies just inside the bar's top at 232.24, where the fill starts. The glow, with
    // alpha 0x38 (about 22 %), is laid over that colour.
    expectNear (image.getPixelAt (inputBar0X, 234), inkColour.overlaidWith (glow).getARGB(), 6);
    // The input meter's accent, 0xff71f0c7, brightened by 0.28 as the accent test checks.
    const auto footFill = juce::Colour (brightenedByFormula (0xff71f0c7u, 0.28f));
    expectNear (image.getPixelAt (inputBar0X, 448), footFill.overlaidWith (glow).getARGB(), 6);

    // The glow reaches a pixel beyond the bar on each side.
    EXPECT_GT (brightness (image.getPixelAt (64, 330)), brightness (image.getPixelAt (62, 330)));

    // Right input bar: only the dark background.
    for (int y : { 235, 330, 447 })
        EXPECT_LT (brightness (image.getPixelAt (inputBar1X, y)), 3 * 0x20) << y;

    // Output bar at 0.5 (-6.02 dB): filled from 254.0 down.
    EXPECT_GT (brightness (image.getPixelAt (outputBar0X, 258)), 3 * 0xe0);
    EXPECT_LT (brightness (image.getPixelAt (outputBar0X, 250)), 3 * 0x20);
}

TEST (Drawing, ShortFillIsAShortGradient)
{
    VesperineProcessor processor;
    VesperineEditor editor (processor);

    // -40 dB fills a third of the bar: the fill starts at 376.9 and is white there.
    processor.inputLevels[0] = 0.01f;
    // -40 dB fills a third of 216.98, about 72.3 pixels, so the fill's top is at 449.21 - 72.3 =
    // 376.9.
    const auto image = paintEditor (editor);

    const auto justBelowTop = image.getPixelAt (inputBar0X, 378);
    // Near white one row below the fill's top shows that the gradient starts its white at the
    // fill's top, not at the bar's top.
    EXPECT_GT (brightness (justBelowTop), 3 * 0xe8);
    EXPECT_LT (brightness (image.getPixelAt (inputBar0X, 374)), 3 * 0x20);
}

namespace
{
    // One knob drawn by the look-and-feel on its own, 200 x 200.
    juce::Image renderKnob (std::optional<int> idx, double value)
    {
        // The look-and-feel lives only for this call, and the slider is detached from it again
        // before returning.
        FaceplateLookAndFeel lookAndFeel;
        juce::Slider knob (juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::NoTextBox);
        knob.setLookAndFeel (&lookAndFeel);
        // Angles run clockwise from twelve o'clock, so 1.25 pi points lower left and 2.75 pi lower
        // right. A value of 0.5 lands on 2 pi, straight up, which the pointer test relies on.
        knob.setRotaryParameters (juce::MathConstants<float>::pi * 1.25f, juce::MathConstants<float>::pi * 2.75f, true);
        knob.setRange (0.0, 1.0);
        knob.setValue (value, juce::dontSendNotification);
        knob.setBounds (0, 0, 200, 200);

        if (idx)
            knob.getProperties().set ("idx", *idx);

        juce::Image image (juce::Image::ARGB, 200, 200, true);
        {
            juce::Graphics g (image);
            g.fillAll (juce::Colours::black);
            knob.paintEntireComponent (g, false);
        }
        knob.setLookAndFeel (nullptr);
        return image;
    }

    bool samePixels (const juce::Image& a, const juce::Image& b)
    {
        for (int y = 0; y < a.getHeight(); ++y)
            for (int x = 0; x < a.getWidth(); ++x)
                if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                    return false;

        return true;
    }
}

TEST (Drawing, KnobAccentIsPickedByItsIdxProperty)
{
    const auto none = renderKnob (std::nullopt, 0.5);
    const auto k0 = renderKnob (0, 0.5);
    const auto k1 = renderKnob (1, 0.5);
    const auto k2 = renderKnob (2, 0.5);

    // An absent idx draws as index 0, and indices 3 and -1 draw as index 2, the same fallback as
    // knobAccentColour.
    EXPECT_TRUE (samePixels (none, k0));
    EXPECT_FALSE (samePixels (k0, k1));
    EXPECT_FALSE (samePixels (k1, k2));
    EXPECT_FALSE (samePixels (k0, k2));
    EXPECT_TRUE (samePixels (renderKnob (3, 0.5), k2));
    EXPECT_TRUE (samePixels (renderKnob (-1, 0.5), k2));
}

TEST (Drawing, KnobPointerSweepsFromLowerLeftToLowerRight)
{
    // 0.164 s from the centre along the pointer, at 45 degrees below the horizontal.
    const int d = (int) std::lround (0.164 * 200.0 * std::sqrt (0.5));
    // d = round (0.164 * 200 * 0.7071) = round (23.19) = 23, so the lower points are (77, 123) and
    // (123, 123). The top point is 33 pixels up, since 0.164 * 200 = 32.8.
    const juce::Point<int> lowerLeft { 100 - d, 100 + d }, lowerRight { 100 + d, 100 + d }, top { 100, 100 - 33 };

    const auto atStart = renderKnob (0, 0.0);
    // Above 500 counts as bright (about 167 per channel) and below 200 as dark; at the start only
    // the lower-left point lies on the pointer.
    EXPECT_GT (brightness (atStart.getPixelAt (lowerLeft.x, lowerLeft.y)), 500);
    EXPECT_LT (brightness (atStart.getPixelAt (lowerRight.x, lowerRight.y)), 200);

    const auto atEnd = renderKnob (0, 1.0);
    EXPECT_GT (brightness (atEnd.getPixelAt (lowerRight.x, lowerRight.y)), 500);
    EXPECT_LT (brightness (atEnd.getPixelAt (lowerLeft.x, lowerLeft.y)), 200);

    const auto atMiddle = renderKnob (0, 0.5);
    EXPECT_GT (brightness (atMiddle.getPixelAt (top.x, top.y)), 500);
}

TEST (Drawing, OverlayButtonsShowOnlyHoverAndPressMarks)
{
    // Each case is the expected grey at the centre: pressed wins over highlighted, and idle paints
    // nothing over the black.
    struct Case { bool highlighted, down; juce::uint8 grey; };
    const Case cases[] { { false, false, 0 }, { true, false, 0x1a }, { false, true, 0x33 }, { true, true, 0x33 } };

    auto check = [&cases] (auto& button)
    {
        button.setSize (40, 30);

        for (const auto& c : cases)
        {
            juce::Image image (juce::Image::RGB, 40, 30, true);
            {
                juce::Graphics g (image);
                g.fillAll (juce::Colours::black);
                button.paintButton (g, c.highlighted, c.down);
            }

            SCOPED_TRACE (button.getName() + (c.highlighted ? " highlighted" : "") + (c.down ? " down" : ""));
            EXPECT_EQ (image.getPixelAt (20, 15).getARGB(), juce::Colour (c.grey, c.grey, c.grey).getARGB());
            // The corner stays black in every state: the marks cover the centre but not the very
            // edge.
            EXPECT_EQ (image.getPixelAt (1, 1).getARGB(), 0xff000000u);
        }
    };

    OverlayNavButton next (true);
    OverlayDiceButton dice;
    check (next);
    check (dice);
}
