#pragma once

#include <cstdio>
#include <iostream>
#include <string>

#include <unistd.h>

namespace zorv::test
{
// Everything written to the process's stderr while it exists.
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

    ~StderrCapture() { restore(); }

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

    std::FILE* file = std::tmpfile();
    int saved = -1;
};
} // namespace zorv::test
