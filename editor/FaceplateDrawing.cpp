/*
 * Draws the editor's faceplate, version box, level meters, knobs and overlay buttons, with helpers
 * that map meter levels and knob indices to fractions and colours. paint draws the background,
 * then the version box, then both meters from the processor's atomic levels. drawBackground keeps
 * a copy of the artwork resampled to the window size in scaledFaceplate and redraws it at full
 * resolution only when the size changes or the context scales. All sizes are fractions of the
 * window's width and height, so the drawing follows any resize.
 */
#include "VesperineEditor.h"

#include <algorithm>
#include <cmath>

namespace
{
    juce::Colour productColour (int i)
    {
        return juce::Colour ((juce::uint32) getProductInfo().colours[i]);
    }

    // The hover and press mark shared by the arrow and dice buttons.
    void paintOverlayMark (juce::Graphics& g, juce::Button& button, bool highlighted, bool down)
    {
        // Neither hovered nor pressed: nothing is drawn, so the button stays invisible over the
        // artwork.
        if (! highlighted && ! down)
            return;

        // A press shows twice the hover's strength.
        g.setColour (inkColour.withAlpha (down ? 0.2f : 0.1f));
        // Inset 2 px on each side; std::max keeps the size at zero rather than negative for a
        // button under 4 px wide or high.
        g.fillRoundedRectangle (2.0f, 2.0f,
                                (float) std::max (0, button.getWidth() - 4),
                                (float) std::max (0, button.getHeight() - 4),
                                5.0f);
    }
}

juce::Colour knobAccentColour (int idx)
{
    // Any idx other than 0 or 1, negative ones included, takes colour 2.
    return productColour (idx == 0 ? 0 : (idx == 1 ? 1 : 2)).brighter (0.22f);
}

juce::Colour meterAccentColour (bool isInputMeter)
{
    return productColour (isInputMeter ? 1 : 0);
}

float meterFillFraction (float level)
{
    const float clamped = juce::jlimit (0.0f, 1.0f, level);
    // The 0.0001 floor keeps a zero level off log(0), and the -60 dB floor maps it to an empty
    // bar. Example: level 0.1 is -20 dB, giving (-20 + 60) / 60 = 0.667; a level of 1 or above is
    // clamped to 0 dB and a full bar.
    const float dB = juce::Decibels::gainToDecibels (std::max (clamped, 0.0001f), -60.0f);
    return juce::jlimit (0.0f, 1.0f, (dB + 60.0f) / 60.0f);
}

juce::Image scaleFaceplate (const juce::Image& faceplate, int width, int height)
{
    // RGB has no alpha channel, and the black fill beneath the artwork makes every pixel opaque,
    // so drawing the copy replaces the window's pixels.
    juce::Image scaled (juce::Image::RGB, width, height, false);
    juce::Graphics g (scaled);
    g.fillAll (juce::Colour (0xff000000));
    drawFaceplateStretched (g, faceplate, width, height);
    return scaled;
}

void drawFaceplateStretched (juce::Graphics& g, const juce::Image& faceplate, int width, int height)
{
    g.drawImage (faceplate, juce::Rectangle<float> (0.0f, 0.0f, (float) width, (float) height),
                 juce::RectanglePlacement::stretchToFit);
}

void VesperineEditor::drawBackground (juce::Graphics& g)
{
    // Resampling the artwork is most of a frame's cost: it is done once per window size, and
    // each frame copies the result. The copy is opaque and already holds the black beneath the
    // artwork, so it replaces every pixel. A context that scales (a display scale other than 1)
    // gets the artwork resampled at its own resolution instead.
    const bool unscaled = g.getInternalContext().getPhysicalPixelScaleFactor() == 1.0f;

    if (faceplateImage.isValid() && unscaled && ! getLocalBounds().isEmpty())
    {
        // Rebuilt only when the window's size differs from the cached copy's, so the first paint
        // at each new size pays for the resampling.
        if (scaledFaceplate.getWidth() != getWidth() || scaledFaceplate.getHeight() != getHeight())
            scaledFaceplate = scaleFaceplate (faceplateImage, getWidth(), getHeight());

        g.drawImageAt (scaledFaceplate, 0, 0);
        return;
    }

    // Fallback for a scaled context, a missing image or an empty window: black first, then the
    // artwork resampled at the context's own resolution.
    g.fillAll (juce::Colour (0xff000000));

    if (faceplateImage.isValid())
        drawFaceplateStretched (g, faceplateImage, getWidth(), getHeight());
}

void VesperineEditor::paint (juce::Graphics& g)
{
    const float W = (float) getWidth();
    const float H = (float) getHeight();

    drawBackground (g);

    // The version box and its label, over the artwork's plain plate below the family name.
    const juce::Rectangle<float> versionBox (0.873f * W, 0.125f * H, 0.075f * W, 0.024f * H);
    g.setColour (juce::Colour (0xc7060708));
    g.fillRoundedRectangle (versionBox, 2.0f);

    g.setColour (inkColour.withAlpha ((juce::uint8) 0xb8));
    g.setFont (juce::Font (9.0f));
    g.drawText ("v2.1.1",
                juce::Rectangle<int> (juce::roundToInt (versionBox.getX()), juce::roundToInt (versionBox.getY()),
                                      juce::roundToInt (versionBox.getWidth()), juce::roundToInt (versionBox.getHeight())),
                juce::Justification::centred, true);

    // Each level is read once per paint. The editor's 33 ms timer repaints, so the meters refresh
    // at about that rate.
    const float inLeft = processorRef.inputLevels[0].load();
    const float inRight = processorRef.inputLevels[1].load();
    const float outLeft = processorRef.outputLevels[0].load();
    const float outRight = processorRef.outputLevels[1].load();

    drawMeter (g, inLeft, inRight, true);
    drawMeter (g, outLeft, outRight, false);
}

void VesperineEditor::drawMeter (juce::Graphics& g, float left, float right, bool isInputMeter)
{
    const float W = (float) getWidth();
    const float H = (float) getHeight();

    // Each bar is inset by 0.0019 W on both sides and 0.0035 H at top and bottom. Example: at W =
    // 1100 the input's left bar starts at 63.0 + 2.1 = 65.1 px and is 13.2 - 4.2 = 9.0 px wide.
    const float x0 = isInputMeter ? 0.0573f * W + 0.0019f * W : 0.9075f * W + 0.0019f * W;
    const float x1 = isInputMeter ? 0.0808f * W + 0.0019f * W : 0.9303f * W + 0.0019f * W;
    const float w = 0.012f * W - 0.0038f * W;
    const float t = 0.278f * H + 0.0035f * H;
    const float h = 0.27f * H - 0.007f * H;
    const float b = t + h;

    const auto accent = meterAccentColour (isInputMeter);
    const float levels[2] { left, right };
    const float xs[2] { x0, x1 };

    for (int bar = 0; bar < 2; ++bar)
    {
        const float x = xs[bar];

        g.setColour (juce::Colour (0xf0030407));
        g.fillRect (x, t, w, h);

        const float fh = meterFillFraction (levels[bar]) * h;

        // A fill under half a pixel is left undrawn, so a silent meter shows only its dark track.
        if (fh > 0.5f)
        {
            const float ft = b - fh;

            // White at the top of the fill whatever its height, the brightened accent at its foot.
            g.setGradientFill (juce::ColourGradient (accent.brighter (0.28f), x, ft + fh, inkColour, x, ft, false));
            g.fillRect (x, ft, w, fh);

            // The faint glow extends 1.1 px beyond each side of the bar.
            g.setColour (accent.withAlpha ((juce::uint8) 0x38));
            g.fillRect (x - 1.1f, ft, std::max (0.0f, w + 2.2f), std::max (0.0f, fh));
        }

        g.setColour (inkColour.withAlpha ((juce::uint8) 0x1f));

        // Nine tick lines at tenths of the bar's height, truncated to whole pixels.
        for (int j = 1; j <= 9; ++j)
            g.drawHorizontalLine ((int) (t + h * (float) j / 10.0f), x, x + w);
    }
}

void FaceplateLookAndFeel::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height,
                                             float sliderPosProportional, float rotaryStartAngle,
                                             float rotaryEndAngle, juce::Slider& slider)
{
    // The smaller side sets every radius, so the knob stays round and inside its bounds.
    const float s = (float) std::min (width, height);
    const float cx = (float) width * 0.5f + (float) x;
    const float cy = (float) height * 0.5f + (float) y;
    // Linear between the two angles. Example: with start 1.25 pi and end 2.75 pi, a position of
    // 0.5 gives 2 pi, straight up.
    const float theta = (rotaryEndAngle - rotaryStartAngle) * sliderPosProportional + rotaryStartAngle;

    // The constructor sets "idx" on each knob; a slider without it takes accent 0.
    const auto accent = knobAccentColour ((int) slider.getProperties().getWithDefault ("idx", 0));

    auto circle = [cx, cy] (float r) { return juce::Rectangle<float> (cx - r, cy - r, 2.0f * r, 2.0f * r); };

    // Base disc.
    const float r1 = 0.495f * s;
    g.setColour (juce::Colour (0xff05070a));
    g.fillEllipse (circle (r1));

    // Bezel.
    const float r2 = 0.458f * s;
    {
        juce::ColourGradient bezel (juce::Colour (0xff4e5662), cx - r2, cy - r2,
                                    juce::Colour (0xff11151c), cx + r2, cy + r2, false);
        bezel.addColour (0.42, juce::Colour (0xff202733));
        bezel.addColour (0.72, juce::Colour (0xff07090d));
        g.setGradientFill (bezel);
        g.fillEllipse (circle (r2));
    }

    // Accent rings.
    g.setColour (accent.withAlpha ((juce::uint8) 0x3d));
    // Both rings are inset from the bezel's edge so that their strokes stay inside it.
    g.drawEllipse (cx - r2 + 2.0f, cy - r2 + 2.0f, 2.0f * r2 - 4.0f, 2.0f * r2 - 4.0f, 4.0f);
    g.setColour (accent.withAlpha ((juce::uint8) 0xdb));
    g.drawEllipse (cx - r2 + 3.5f, cy - r2 + 3.5f, 2.0f * r2 - 7.0f, 2.0f * r2 - 7.0f, 1.35f);

    // Cap.
    const float r3 = 0.372f * s;
    {
        juce::ColourGradient cap (juce::Colour (0xff343b47), cx - 0.7f * r3, cy - 0.8f * r3,
                                  juce::Colour (0xff05070a), cx + 0.9f * r3, cy + 0.9f * r3, false);
        cap.addColour (0.26, juce::Colour (0xff202732));
        cap.addColour (0.56, juce::Colour (0xff0d1118));
        cap.addColour (0.82, juce::Colour (0xff171d26));
        g.setGradientFill (cap);
        g.fillEllipse (circle (r3));
    }

    // Seven faint rings on the cap.
    for (int i = 0; i < 7; ++i)
    {
        // Ring i has radius 0.32 + 0.085 i of the cap's radius and alpha 0.018 + 0.004 i, so outer
        // rings are larger and brighter: 0.32 to 0.83 of r3, and 0.018 to 0.042.
        g.setColour (inkColour.withAlpha (0.018f + 0.004f * (float) i));
        g.drawEllipse (circle ((0.32f + 0.085f * (float) i) * r3), 0.7f);
    }

    // Pointer: halo, body and core along the same line.
    const float sinT = std::sin (theta);
    const float cosT = std::cos (theta);
    const float dIn = 0.055f * s;
    const float dOut = 0.274f * s;
    // Angles are measured clockwise from straight up: x follows sin, and y subtracts cos because
    // screen y grows downward. The line runs from 0.055 s to 0.274 s out from the centre.
    const juce::Line<float> pointer (cx + dIn * sinT, cy - dIn * cosT, cx + dOut * sinT, cy - dOut * cosT);

    // Widest first, so the narrower body and core are drawn on top of the halo.
    g.setColour (accent.withAlpha ((juce::uint8) 0x33));
    g.drawLine (pointer, 5.5f);
    g.setColour (accent.withAlpha ((juce::uint8) 0xfa));
    g.drawLine (pointer, 2.0f);
    g.setColour (inkColour.withAlpha ((juce::uint8) 0xf2));
    g.drawLine (pointer, 0.75f);

    // Centre dot and its ring, fixed size.
    g.setColour (juce::Colour (0xff05070a));
    // A fixed 8.4 px, not scaled with the knob.
    g.fillEllipse (cx - 4.2f, cy - 4.2f, 8.4f, 8.4f);
    g.setColour (accent.withAlpha ((juce::uint8) 0xbd));
    g.drawEllipse (cx - 4.2f, cy - 4.2f, 8.4f, 8.4f, 1.0f);
}

void OverlayNavButton::paintButton (juce::Graphics& g, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown)
{
    // Both overlay button types draw only the shared hover and press mark.
    paintOverlayMark (g, *this, shouldDrawButtonAsHighlighted, shouldDrawButtonAsDown);
}

void OverlayDiceButton::paintButton (juce::Graphics& g, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown)
{
    paintOverlayMark (g, *this, shouldDrawButtonAsHighlighted, shouldDrawButtonAsDown);
}
