// The patched VST3 wrapper is built only for Linux here, but the plug-in targets other
// platforms too: the Linux-only VST3 interfaces (run loop, event and timer handlers) must stay
// behind the framework's platform macros, as the wrapper's own Linux code is, or the patched
// wrapper no longer compiles there. Read from the copy the build patched.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace
{
struct Branch
{
    bool linux_only;
    // The condition names the Linux macros negated: its #else is the Linux branch.
    bool else_is_linux;
};

bool names (const std::string& condition, const char* macro)
{
    return condition.find (macro) != std::string::npos;
}

// A condition that holds on Linux (or BSD) only: it names them and no other platform, as the
// one around the whole wrapper does.
bool names_linux (const std::string& condition)
{
    return (names (condition, "JUCE_LINUX") || names (condition, "JUCE_BSD")) && ! names (condition, "JUCE_MAC") &&
           ! names (condition, "JUCE_WINDOWS") && ! names (condition, "JUCE_IOS") &&
           ! names (condition, "JUCE_ANDROID");
}

bool negated (const std::string& condition)
{
    const auto first = condition.find_first_not_of (" \t");
    return first != std::string::npos && condition[first] == '!';
}

// The text after a preprocessor directive's name, or nothing when the line is not that directive.
bool directive (const std::string& line, const std::string& name, std::string& rest)
{
    const auto hash = line.find_first_not_of (" \t");
    if (hash == std::string::npos || line[hash] != '#')
        return false;
    const auto word = line.find_first_not_of (" \t", hash + 1);
    if (word == std::string::npos || line.compare (word, name.size(), name) != 0)
        return false;
    const auto after = word + name.size();
    if (after < line.size() && (std::isalnum (static_cast<unsigned char> (line[after])) || line[after] == '_'))
        return false;
    rest = line.substr (after);
    return true;
}

// The lines (numbered from 1) that name a Linux-only VST3 interface outside a Linux branch.
std::vector<int> unguarded_linux_lines (std::istream& source)
{
    std::vector<Branch> open;
    std::vector<int> found;
    std::string line, rest;
    for (int number = 1; std::getline (source, line); ++number)
    {
        if (directive (line, "if", rest) || directive (line, "ifdef", rest) || directive (line, "ifndef", rest))
            open.push_back ({ names_linux (rest) && ! negated (rest), names_linux (rest) && negated (rest) });
        else if (directive (line, "elif", rest) && ! open.empty())
            open.back() = { names_linux (rest) && ! negated (rest), false };
        else if (directive (line, "else", rest) && ! open.empty())
            open.back() = { open.back().else_is_linux, false };
        else if (directive (line, "endif", rest) && ! open.empty())
            open.pop_back();
        else if (line.find ("Linux::") != std::string::npos)
        {
            const auto guarded = std::any_of (open.begin(), open.end(), [] (const Branch& b) { return b.linux_only; });
            if (! guarded)
                found.push_back (number);
        }
    }
    return found;
}
} // namespace

TEST (PatchedVst3Wrapper, NamesLinuxInterfacesOnlyBehindThePlatformMacros)
{
    std::ifstream source (ZORV_PATCHED_VST3_WRAPPER);
    ASSERT_TRUE (source.good()) << ZORV_PATCHED_VST3_WRAPPER;
    EXPECT_EQ (unguarded_linux_lines (source), std::vector<int>()) << "lines of " << ZORV_PATCHED_VST3_WRAPPER;
}

// The reading itself, on a small source with each kind of branch.
TEST (PatchedVst3Wrapper, TheCheckTellsGuardedLinesFromUnguardedOnes)
{
    std::istringstream source ("Linux::IRunLoop a;\n"                         // 1: unguarded
                               "#if JUCE_LINUX || JUCE_BSD\n"                 // 2
                               " Linux::IRunLoop b;\n"                        // 3
                               " #if JUCE_DEBUG\n"                            // 4
                               "  Linux::IRunLoop c;\n"                       // 5
                               " #endif\n"                                    // 6
                               "#else\n"                                      // 7
                               " Linux::IRunLoop d;\n"                        // 8: unguarded
                               "#endif\n"                                     // 9
                               "#if ! (JUCE_LINUX || JUCE_BSD)\n"             // 10
                               " Linux::IRunLoop e;\n"                        // 11: unguarded
                               "#else\n"                                      // 12
                               " Linux::IRunLoop f;\n"                        // 13
                               "#endif\n"                                     // 14
                               "#if JUCE_MAC\n"                               // 15
                               "#elif JUCE_LINUX\n"                           // 16
                               " Linux::IRunLoop g;\n"                        // 17
                               "#endif\n"                                     // 18
                               "#if JUCE_MAC || JUCE_WINDOWS || JUCE_LINUX\n" // 19
                               " Linux::IRunLoop h;\n"                        // 20: unguarded
                               "#endif\n");                                   // 21
    EXPECT_EQ (unguarded_linux_lines (source), (std::vector<int> { 1, 8, 11, 20 }));
}
