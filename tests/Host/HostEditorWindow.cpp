/*
 * Opens the hosted instance's editor in a visible host window, then detaches it from the window
 * before deleting it.
 */
#include "HostEditorWindow.h"

namespace zorv::test
{
HostEditorWindow::HostEditorWindow (juce::AudioPluginInstance& instance)
    : editor (instance.createEditorIfNeeded()),
      window ("host", juce::Colours::black, juce::DocumentWindow::closeButton, true)
{
    // With no editor, the window stays hidden and empty.
    if (editor == nullptr)
        return;
    window.setUsingNativeTitleBar (false);
    window.setContentNonOwned (editor.get(), true);
    window.setTopLeftPosition (40, 40);
    window.setVisible (true);
}

HostEditorWindow::~HostEditorWindow()
{
    // The window holds the editor non-owned, so it is detached before the editor is deleted.
    window.clearContentComponent();
    editor.reset();
}
} // namespace zorv::test
