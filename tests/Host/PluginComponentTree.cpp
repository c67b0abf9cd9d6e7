/*
 * Finds the desktop of a loaded plug-in library's own JUCE copy and walks its components from the
 * host process. The constructor reads the library file's section headers for the named symbol's
 * link-time value, adds the load bias the dynamic linker reports, and keeps the resulting address
 * of the library's desktop pointer. Every query reads that pointer again, so a desktop the library
 * creates after construction is still seen. Queries walk each desktop component depth first, a
 * parent before its children, and compare dynamic types by their mangled name strings.
 */
#include "PluginComponentTree.h"

#include <dlfcn.h>
#include <elf.h>
#include <link.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <new>
#include <typeinfo>
#include <vector>

namespace zorv::test
{
namespace
{
// The value of a symbol from the file's full symbol table (hidden symbols included).
std::optional<ElfW (Addr)> find_symbol_value (const std::string& path, const char* name)
{
    // A missing or unreadable file gives no bytes, which the size check below turns into no value.
    std::ifstream stream (path, std::ios::binary);
    const std::vector<char> bytes ((std::istreambuf_iterator<char> (stream)), std::istreambuf_iterator<char>());
    if (bytes.size() < sizeof (ElfW (Ehdr)))
        return std::nullopt;

    const auto* header = reinterpret_cast<const ElfW (Ehdr)*> (bytes.data());
    // A zero offset means the file has no section header table; a table that runs past the end of
    // the file is refused before any header is read.
    if (header->e_shoff == 0 || header->e_shoff + header->e_shnum * sizeof (ElfW (Shdr)) > bytes.size())
        return std::nullopt;
    const auto* sections = reinterpret_cast<const ElfW (Shdr)*> (bytes.data() + header->e_shoff);

    for (int i = 0; i < header->e_shnum; ++i)
    {
        const auto& table = sections[i];
        // Only the full symbol table is searched, not the dynamic one; sh_link names its string
        // table, and an index outside the section list skips that table.
        if (table.sh_type != SHT_SYMTAB || table.sh_link >= header->e_shnum)
            continue;
        const auto& strings = sections[table.sh_link];
        // A symbol or string table that runs past the file ends the search with no value, rather
        // than trying further tables.
        if (table.sh_offset + table.sh_size > bytes.size() || strings.sh_offset + strings.sh_size > bytes.size())
            return std::nullopt;

        const auto* symbols = reinterpret_cast<const ElfW (Sym)*> (bytes.data() + table.sh_offset);
        const auto count = table.sh_size / sizeof (ElfW (Sym));
        // The first symbol whose name matches gives its st_value; a name offset past the string
        // table is skipped.
        for (std::size_t s = 0; s < count; ++s)
            if (symbols[s].st_name < strings.sh_size &&
                std::strcmp (bytes.data() + strings.sh_offset + symbols[s].st_name, name) == 0)
                return symbols[s].st_value;
    }
    return std::nullopt;
}

// Where the already loaded library was placed in memory.
std::optional<ElfW (Addr)> load_bias (const std::string& path)
{
    // RTLD_NOLOAD returns a handle only when the library is already loaded and never loads it;
    // dlclose below balances the reference this call adds.
    void* handle = ::dlopen (path.c_str(), RTLD_LAZY | RTLD_NOLOAD);
    if (handle == nullptr)
        return std::nullopt;
    link_map* map = nullptr;
    // l_addr is the difference between where the library was loaded and the addresses its file was
    // linked at.
    const auto ok = ::dlinfo (handle, RTLD_DI_LINKMAP, &map) == 0 && map != nullptr;
    const auto bias = ok ? std::optional<ElfW (Addr)> (map->l_addr) : std::nullopt;
    ::dlclose (handle);
    return bias;
}

bool has_type (const juce::Component& component, const char* mangled_type_name)
{
    // typeid on a reference to a polymorphic class yields the object's dynamic type, so subclasses
    // do not match their base's name.
    return std::strcmp (typeid (component).name(), mangled_type_name) == 0;
}

// A label's text as a copy of its characters. A string the library made is never released
// here: the library's empty string is a constant of its own, which this process's copy of
// JUCE would not recognise and would try to count down.
std::string text_of (const juce::Label& label)
{
    // The copy is built in raw storage, so its destructor never runs; only its characters leave
    // through toStdString.
    alignas (juce::String) unsigned char storage[sizeof (juce::String)];
    const auto* text = new (storage) juce::String (label.getText());
    return text->toStdString();
}

template <typename Visit>
void visit_tree (juce::Component& component, Visit& visit)
{
    // Visits the parent before its children, which fixes the tree order label_texts and
    // label_alpha report.
    visit (component);
    for (int i = 0; i < component.getNumChildComponents(); ++i)
        visit_tree (*component.getChildComponent (i), visit);
}
} // namespace

PluginComponentTree::PluginComponentTree (const std::string& library_path)
{
    // Both the symbol value and the load bias are needed; if either is missing, desktop_slot stays
    // null and found() reports false.
    const auto value = find_symbol_value (library_path, "_ZN4juce7Desktop8instanceE");
    const auto bias = load_bias (library_path);
    // For example, a symbol value of 0x5000 in a library loaded with bias 0x7f0000000000 gives the
    // slot at 0x7f0000005000.
    if (value && bias)
        desktop_slot = reinterpret_cast<juce::Desktop* const*> (*bias + *value);
}

template <typename Visit>
void PluginComponentTree::visit_components (Visit&& visit) const
{
    // The slot may be known before the library has created its desktop; then there is nothing to
    // visit.
    if (desktop_slot == nullptr || *desktop_slot == nullptr)
        return;
    auto& desktop = **desktop_slot;
    // Desktop components that come back null are skipped.
    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (auto* component = desktop.getComponent (i))
            visit_tree (*component, visit);
}

bool PluginComponentTree::contains_type (const char* mangled_type_name) const
{
    bool contained = false;
    // Once a match is found the flag stays true, though the walk still goes through the whole
    // tree.
    visit_components ([&] (juce::Component& component)
                      { contained = contained || has_type (component, mangled_type_name); });
    return contained;
}

std::vector<std::string> PluginComponentTree::label_texts() const
{
    std::vector<std::string> texts;
    visit_components (
        [&] (juce::Component& component)
        {
            // The host's own mangled name for Label is compared, so only exact Labels count, not
            // classes derived from it.
            if (has_type (component, typeid (juce::Label).name()))
                texts.push_back (text_of (static_cast<juce::Label&> (component)));
        });
    return texts;
}
std::optional<float> PluginComponentTree::label_alpha (const std::string& text) const
{
    std::optional<float> alpha;
    visit_components (
        [&] (juce::Component& component)
        {
            // The check on alpha first keeps the first match in tree order; later labels with the
            // same text are ignored.
            if (! alpha && has_type (component, typeid (juce::Label).name()) &&
                text_of (static_cast<juce::Label&> (component)) == text)
                alpha = component.getAlpha();
        });
    return alpha;
}
} // namespace zorv::test
