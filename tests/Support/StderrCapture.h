#pragma once

#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

namespace zorv::test
{
// Everything written to the process's stderr while it exists. It is kept in memory: a file on
// a busy disk can hold each write up, and with it the thread that writes.
class StderrCapture
{
public:
    StderrCapture()
    {
        std::fflush (stderr);
        std::cerr.flush();
        saved = ::dup (2);
        ::dup2 (::fileno (file), 2);
    }

    ~StderrCapture()
    {
        restore();
        std::fclose (file);
    }

    std::string text()
    {
        restore();
        std::rewind (file);
        std::string content;
        char buffer[4096];
        while (const auto count = std::fread (buffer, 1, sizeof (buffer), file))
            content.append (buffer, count);
        return content;
    }

    // The lines written so far, while the capture goes on.
    std::vector<std::string> lines() const
    {
        std::cerr.flush();
        std::string content;
        char buffer[4096];
        for (off_t offset = 0;;)
        {
            const auto count = ::pread (::fileno (file), buffer, sizeof (buffer), offset);
            if (count <= 0)
                break;
            content.append (buffer, static_cast<std::size_t> (count));
            offset += count;
        }
        std::vector<std::string> result;
        std::istringstream stream (content);
        for (std::string line; std::getline (stream, line);)
            result.push_back (line);
        return result;
    }

private:
    void restore()
    {
        if (saved < 0)
            return;
        std::fflush (stderr);
        std::cerr.flush();
        ::dup2 (saved, 2);
        ::close (saved);
        saved = -1;
    }

    std::FILE* file = ::fdopen (::memfd_create ("stderr", MFD_CLOEXEC), "w+");
    int saved = -1;
};
} // namespace zorv::test
