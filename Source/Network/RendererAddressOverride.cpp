/*
 * Keeps one process-wide override host behind a mutex, so any thread can set or read it without
 * seeing a half-written string.
 */
#include "Network/RendererAddressOverride.h"

#include <mutex>

namespace
{
std::mutex override_mutex;
std::string override_host;
} // namespace

void RendererAddressOverride::set (const std::string& host)
{
    const std::lock_guard<std::mutex> lock (override_mutex);
    override_host = host;
}

std::string RendererAddressOverride::get()
{
    const std::lock_guard<std::mutex> lock (override_mutex);
    return override_host;
}
