#pragma once

namespace kx::sentry
{
// The "os" context: "Mac OSX 10.15" becomes macOS 10.15, "Windows 10" becomes Windows 10,
// a one-word name has no version; "raw_description" always holds the whole name.
Value make_os_context (const juce::String& operating_system_name);

// Physical memory in bytes from the framework's megabyte count (computed without int overflow).
double memory_size_in_bytes (int megabytes);

// The "device" context: computer name, model, manufacturer, the primary display when there
// is one, and the memory size. The framework lets only the message thread (or a holder of
// its lock) ask for displays: elsewhere the display is left out.
Value make_device_context();

// True where the framework allows asking for the displays.
bool can_read_displays();

// The "systemInfo" extra: every system query of the framework, in a fixed order.
Value make_system_info();
} // namespace kx::sentry
