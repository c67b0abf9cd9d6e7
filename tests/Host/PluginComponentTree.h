#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <optional>
#include <string>
#include <vector>

namespace zorv::test
{
// The components of a plug-in library's own copy of JUCE, as seen from the host process.
// The library keeps its JUCE symbols hidden, so its desktop is found through the library's
// symbol table; its objects share the host's JUCE class layouts (same JUCE, same settings),
// and their dynamic types are told apart by their mangled type names, which need no shared
// type_info. Only call this on the thread that runs the library's messages.
class PluginComponentTree
{
public:
    // `library_path`: the plug-in's shared object, already loaded by the host.
    explicit PluginComponentTree (const std::string& library_path);

    bool found() const { return desktop_slot != nullptr; }

    // True when some component of the library's desktop has the given dynamic type.
    bool contains_type (const char* mangled_type_name) const;

    // The texts of every label in the library's desktop components, in tree order.
    std::vector<std::string> label_texts() const;

    // The opacity of the first label that shows the text; nothing when none does.
    std::optional<float> label_alpha (const std::string& text) const;

private:
    template <typename Visit>
    void visit_components (Visit&& visit) const;

    juce::Desktop* const* desktop_slot = nullptr;
};
} // namespace zorv::test
