#pragma once

#include <string>

// The renderer address that every instance of this module adopts on its next tick
// ("APPLY TO ALL"); empty means no override.
class RendererAddressOverride
{
public:
    static void set (const std::string& host);
    static std::string get();
};
