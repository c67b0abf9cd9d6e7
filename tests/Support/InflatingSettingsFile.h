#pragma once

#include "Support/SettingsFiles.h"

#include <zlib.h>

#include <cstddef>
#include <string>

namespace zorv::test
{
namespace detail
{
// Deflates the input, ending with a full flush: the output ends on a byte boundary and
// nothing after it refers back into it.
inline std::string deflate_flushed (z_stream& stream, const std::string& input)
{
    std::string output;
    stream.next_in = reinterpret_cast<Bytef*> (const_cast<char*> (input.data()));
    stream.avail_in = static_cast<uInt> (input.size());
    char buffer[65536];
    do
    {
        stream.next_out = reinterpret_cast<Bytef*> (buffer);
        stream.avail_out = sizeof (buffer);
        deflate (&stream, Z_FULL_FLUSH);
        output.append (buffer, sizeof (buffer) - stream.avail_out);
    } while (stream.avail_out == 0);
    return output;
}
} // namespace detail

struct InflatingFile
{
    std::string bytes;
    // What the stream inflates to after the pairs.
    std::size_t bytes_after_the_pairs;
};

// A compressed settings file of at most file_size bytes whose stream holds the pairs and then
// as many zero bytes as fit, about a thousand for each byte of the file: the most a deflate
// stream inflates to. One deflated megabyte of zeros is repeated, so making it is quick.
inline InflatingFile compressed_file_inflating_past_the_pairs (const Pairs& pairs, std::size_t file_size)
{
    z_stream stream {};
    deflateInit (&stream, 9);
    const auto head = detail::deflate_flushed (stream, binary_pairs (pairs));
    const std::size_t chunk_size = 1 << 20;
    const auto chunk = detail::deflate_flushed (stream, std::string (chunk_size, '\0'));
    deflateEnd (&stream);

    InflatingFile file { "CPRP" + head, 0 };
    while (file.bytes.size() + chunk.size() <= file_size)
    {
        file.bytes += chunk;
        file.bytes_after_the_pairs += chunk_size;
    }
    return file;
}
} // namespace zorv::test
