#pragma once

#include "Support/Screenshots.h"
#include "UI/QuilloLookAndFeel.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

namespace zorv::test
{
constexpr juce::uint32 editor_accent = 0xff00b8b1;
constexpr juce::uint32 overlay_accent = 0xffa1a1a1;

// Installs a look-and-feel as the process default for one test, as an open editor does, and
// empties the typeface cache so that fonts come from it.
class Default_look_and_feel
{
public:
    explicit Default_look_and_feel (juce::uint32 accent = editor_accent) : look_and_feel (juce::Colour (accent))
    {
        juce::LookAndFeel::setDefaultLookAndFeel (&look_and_feel);
        juce::Typeface::clearTypefaceCache();
    }

    ~Default_look_and_feel()
    {
        juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
        juce::Typeface::clearTypefaceCache();
    }

    QuilloLookAndFeel look_and_feel;
};

// Columns of an image that hold a pixel brighter than the threshold (text on a dark ground).
inline std::vector<int> bright_columns (const juce::Image& image, int threshold = 160)
{
    std::vector<int> columns;
    for (int x = 0; x < image.getWidth(); ++x)
        for (int y = 0; y < image.getHeight(); ++y)
            if (image.getPixelAt (x, y).getBrightness() * 255.0f > (float) threshold)
            {
                columns.push_back (x);
                break;
            }
    return columns;
}
} // namespace zorv::test
