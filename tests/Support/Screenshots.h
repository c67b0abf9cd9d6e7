#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace zorv::test
{
// Where tests leave PNG pictures for people to look at: <build folder>/screenshots.
inline juce::File screenshot_folder()
{
    const juce::File folder (ZORV_SCREENSHOT_DIR);
    folder.createDirectory();
    return folder;
}

// Writes the image as <name>.png into the screenshot folder and returns the file.
inline juce::File write_screenshot (const juce::Image& image, const juce::String& name)
{
    const auto file = screenshot_folder().getChildFile (name + ".png");
    file.deleteFile();
    juce::FileOutputStream stream (file);
    juce::PNGImageFormat png;
    if (! stream.openedOk() || ! png.writeImageToStream (image, stream))
        return {};
    return file;
}

// Paints the component (and its children) into an image of its own size.
inline juce::Image paint_into_image (juce::Component& component, float scale = 1.0f)
{
    return component.createComponentSnapshot (component.getLocalBounds(), true, scale);
}
} // namespace zorv::test
