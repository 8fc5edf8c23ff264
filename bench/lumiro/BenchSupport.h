// What the processor benchmarks share: a temporary folder standing for the per-user settings and
// data folders (a benchmark run never touches the user's real ones), CPU clocks, and the heap and
// resident set of the process.
#pragma once

#include <juce_core/juce_core.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>

#include <malloc.h>
#include <unistd.h>

namespace benchsupport
{
struct BenchFolders
{
    explicit BenchFolders (const char* name)
    {
        folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile (name, {}, false);
        folder.createDirectory();
        ::setenv ("XDG_CONFIG_HOME", folder.getFullPathName().toRawUTF8(), 1);
        ::unsetenv ("LUMIRO_DATA_PATH");
    }
    ~BenchFolders() { folder.deleteRecursively(); }
    juce::File folder;
};

inline double clockSeconds (clockid_t clock)
{
    timespec t {};
    clock_gettime (clock, &t);
    return (double) t.tv_sec + 1e-9 * (double) t.tv_nsec;
}
inline double threadSeconds() { return clockSeconds (CLOCK_THREAD_CPUTIME_ID); }
inline double processSeconds() { return clockSeconds (CLOCK_PROCESS_CPUTIME_ID); }

// Bytes in use on the heap: small blocks and mapped ones.
inline double heapBytes()
{
    const struct mallinfo2 m = mallinfo2();
    return (double) m.uordblks + (double) m.hblkhd;
}

// Bytes of the process resident in memory.
inline double rssBytes()
{
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen ("/proc/self/statm", "r"))
    {
        if (std::fscanf (f, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose (f);
    }
    return (double) resident * (double) sysconf (_SC_PAGESIZE);
}
} // namespace benchsupport
