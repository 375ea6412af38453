#include <malloc.h>

#include "cli/Commands.h"

namespace {
// The C library's allocator is tuned for programs that give memory back
// quickly. A request here allocates a few buffers of hundreds of kilobytes
// to a few megabytes (spectrogram, peaks, hits) and frees them at the end:
// by default those come from mmap or are trimmed off the top of their arena
// when freed, so every request faulted them in again (zeroing pages was a
// fifth of serve's time). So nothing below 32 MB is mapped apart and
// nothing is trimmed on a free: what one request frees, the next one on any
// thread reuses, and serve hands the free pages back to the system itself
// every few hundred requests (IdServer). Two arenas for all threads,
// instead of up to eight per processor: each one keeps its high-water mark,
// and the requests' few large allocations do not contend for them.
void tuneAllocator()
{
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
    mallopt(M_ARENA_MAX, 2);
}
} // namespace

int main(int argc, char** argv)
{
    tuneAllocator();
    return idserver::runCommand(std::vector<std::string>(argv + 1, argv + argc));
}
