/*
 * Builds the Value objects that describe the machine for a crash report: an "os" context parsed
 * from the operating system name, a "device" context, and a flat "systemInfo" map filled from
 * JUCE's SystemStats queries. Each builder starts from an empty object and sets its keys one by
 * one. The only state involved is the framework's. Screen fields are read only when
 * can_read_displays allows it.
 */
namespace kx::sentry
{
namespace
{
// JUCE's toStdString yields UTF-8, which is the form every string field here is stored in.
std::string utf8 (const juce::String& text)
{
    return text.toStdString();
}
} // namespace

Value make_os_context (const juce::String& operating_system_name)
{
    Value os = Value::object();
    // Example: "Mac OSX 10.15.7" gives name "macOS" and version "10.15.7"; the replace call is
    // told to ignore case.
    const juce::String mac_prefix ("Mac OSX ");

    if (operating_system_name.startsWith (mac_prefix))
    {
        os["name"] = "macOS";
        os["version"] = utf8 (operating_system_name.replace (mac_prefix, "", true));
    }
    else
    {
        // Any other name is split on whitespace with no quote characters, and the empty tokens
        // left by repeated separators are removed. "Linux 5.15 generic" gives name "Linux" and
        // version "5.15 generic", "Linux" alone gives a name only, and blank text gives neither.
        juce::StringArray tokens;
        tokens.addTokens (operating_system_name, " \t\r\n", "");
        tokens.removeEmptyStrings();

        if (! tokens.isEmpty())
            os["name"] = utf8 (tokens[0]);

        if (tokens.size() >= 2)
        {
            tokens.remove (0);
            os["version"] = utf8 (tokens.joinIntoString (" "));
        }
    }

    // Set in both branches, so the object holds the full text even when no name could be taken
    // from it.
    os["raw_description"] = utf8 (operating_system_name);
    return os;
}

double memory_size_in_bytes (int megabytes)
{
    // Done in double so large counts cannot overflow int: 16384 MB becomes 17179869184 bytes.
    return static_cast<double> (megabytes) * 1048576.0;
}

bool can_read_displays()
{
    return juce::MessageManager::existsAndIsLockedByCurrentThread();
}

Value make_device_context()
{
    using juce::SystemStats;

    Value device = Value::object();
    device["name"] = utf8 (SystemStats::getComputerName());
    device["model"] = utf8 (SystemStats::getDeviceDescription());
    device["manufacturer"] = utf8 (SystemStats::getDeviceManufacturer());

    // The screen fields appear only when displays may be read here and a primary display exists;
    // otherwise they are left out without error.
    if (auto* display = can_read_displays() ? juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() : nullptr)
    {
        // For example "2560x1440", from the width and height of the display's total area.
        device["screen_resolution"] =
            utf8 (juce::String (display->totalArea.getWidth()) + "x" + juce::String (display->totalArea.getHeight()));
        device["screen_dpi"] = display->dpi;
    }

    // Bytes here, while make_system_info keeps the raw megabyte count.
    device["memory_size"] = memory_size_in_bytes (SystemStats::getMemorySizeInMegabytes());
    return device;
}

Value make_system_info()
{
    using juce::SystemStats;

    // The keys are readable labels, and each value keeps the type its query returns: bool, int or
    // string.
    Value info = Value::object();
    info["Operating System is 64 bit"] = SystemStats::isOperatingSystem64Bit();
    info["Logon Name"] = utf8 (SystemStats::getLogonName());
    info["Full User Name"] = utf8 (SystemStats::getFullUserName());
    info["Computer Name"] = utf8 (SystemStats::getComputerName());
    info["User Language"] = utf8 (SystemStats::getUserLanguage());
    info["User Region"] = utf8 (SystemStats::getUserRegion());
    info["Display Language"] = utf8 (SystemStats::getDisplayLanguage());
    info["Device Description"] = utf8 (SystemStats::getDeviceDescription());
    info["Device Manufacturer"] = utf8 (SystemStats::getDeviceManufacturer());
    info["Device Identifier"] = utf8 (SystemStats::getUniqueDeviceID());
    info["Num CPUs"] = SystemStats::getNumCpus();
    info["Num Physical CPUs"] = SystemStats::getNumPhysicalCpus();
    info["CPU Speed in MHz"] = SystemStats::getCpuSpeedInMegahertz();
    info["CPU Vendor"] = utf8 (SystemStats::getCpuVendor());
    info["CPU Model"] = utf8 (SystemStats::getCpuModel());
    info["CPU has MMX"] = SystemStats::hasMMX();
    info["CPU has 3DNow"] = SystemStats::has3DNow();
    info["CPU has FMA3"] = SystemStats::hasFMA3();
    info["CPU has FMA4"] = SystemStats::hasFMA4();
    info["CPU has SSE"] = SystemStats::hasSSE();
    info["CPU has SSE2"] = SystemStats::hasSSE2();
    info["CPU has SSE3"] = SystemStats::hasSSE3();
    info["CPU has SSSE3"] = SystemStats::hasSSSE3();
    info["CPU has SSE41"] = SystemStats::hasSSE41();
    info["CPU has SSE42"] = SystemStats::hasSSE42();
    info["CPU has AVX"] = SystemStats::hasAVX();
    info["CPU has AVX2"] = SystemStats::hasAVX2();
    info["CPU has AVX512F"] = SystemStats::hasAVX512F();
    info["CPU has AVX512BW"] = SystemStats::hasAVX512BW();
    info["CPU has AVX512CD"] = SystemStats::hasAVX512CD();
    info["CPU has AVX512DQ"] = SystemStats::hasAVX512DQ();
    info["CPU has AVX512ER"] = SystemStats::hasAVX512ER();
    info["CPU has AVX512IFMA"] = SystemStats::hasAVX512IFMA();
    info["CPU has AVX512PF"] = SystemStats::hasAVX512PF();
    info["CPU has AVX512VBMI"] = SystemStats::hasAVX512VBMI();
    info["CPU has AVX512VL"] = SystemStats::hasAVX512VL();
    info["CPU has AVX512VPOPCNTDQ"] = SystemStats::hasAVX512VPOPCNTDQ();
    info["CPU has Neon"] = SystemStats::hasNeon();
    info["Memory Size in Megabytes"] = SystemStats::getMemorySizeInMegabytes();
    info["Page Size"] = SystemStats::getPageSize();
    info["Running In App Extension Sandbox"] = SystemStats::isRunningInAppExtensionSandbox();
    return info;
}
} // namespace kx::sentry
