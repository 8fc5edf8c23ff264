#pragma once
// Counting the page faults of the audio path: the calling thread's faults so far, and a way to map
// the process's code and read-only data first, so that a count around blocks holds the faults of
// the storage they use, not those of a code path or a constant table met for the first time.
// Header only: the processor tests and the real-time benchmark (separate executables) share it.

#include <sys/resource.h>

#include <cstdio>
#include <fstream>
#include <string>

namespace testutil
{
// Page faults of the calling thread so far (minor and major).
inline long threadPageFaults()
{
    rusage r {};
    getrusage (RUSAGE_THREAD, &r);
    return r.ru_minflt + r.ru_majflt;
}

// Touches every page of the process's readable, non-writable mappings (code, read-only data).
inline void mapProcessImage()
{
    std::ifstream maps ("/proc/self/maps");
    std::string line;
    while (std::getline (maps, line))
    {
        unsigned long from = 0, to = 0;
        char perms[5] = {};
        if (std::sscanf (line.c_str(), "%lx-%lx %4s", &from, &to, perms) == 3 && perms[0] == 'r' && perms[1] != 'w'
            && line.find ("[vvar") == std::string::npos)
            for (unsigned long a = from; a < to; a += 4096)
                (void) *reinterpret_cast<const volatile char*> (a);
    }
}
} // namespace testutil
