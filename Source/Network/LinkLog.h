#pragma once

#include <iosfwd>
#include <string>

// Diagnostics of the renderer link. Several instances and their connect threads write at
// once, so each line goes out whole. Lines quote the renderer and the host's saved address,
// so each is made valid UTF-8 on the way out, its control characters escaped so that it
// stays one line and sends no terminal sequence, and cut to one line's length.
namespace kx::network::link_log
{
// Writes the text and a line end as one piece, flushed.
void write_line (std::ostream& stream, const std::string& text);

// Routes Apache Thrift's own diagnostics away from stderr: each thread keeps the library's
// last message until the renderer link decides it is worth logging. The library keeps the
// route for the whole process, so the module holding this code stays loaded from then on.
void capture_library_output();

// The library's last message on this thread, emptied by taking it.
std::string take_library_message();

// Into the project's log (JUCE's current logger).
void log (const std::string& text);
} // namespace kx::network::link_log
