#pragma once

// Shared by the benchmarks: a temporary folder that stands for the per-user folders while a
// benchmark makes processors (they keep settings and presets there), the CPU clocks the
// benchmarks time with, and the heap and resident set of the process.

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

#include <malloc.h>
#include <unistd.h>

namespace benchsupport
{
/** Points XDG_CONFIG_HOME at a new temporary folder and clears the product's data-path
    variable, so that a benchmark run never touches the user's real folders; deletes the folder
    when it goes. */
struct TempUserFolders
{
    TempUserFolders (const char* prefix, const char* dataPathVariable)
    {
        folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile (prefix, {}, false);
        folder.createDirectory();
        ::setenv ("XDG_CONFIG_HOME", folder.getFullPathName().toRawUTF8(), 1);
        ::unsetenv (dataPathVariable);
    }
    ~TempUserFolders() { folder.deleteRecursively(); }
    TempUserFolders (const TempUserFolders&) = delete;
    TempUserFolders& operator= (const TempUserFolders&) = delete;

    juce::File folder;
};

/** CPU seconds of the calling thread. */
inline double threadSeconds()
{
    timespec t {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return (double) t.tv_sec + 1e-9 * (double) t.tv_nsec;
}

/** CPU seconds of the whole process (helper threads included). */
inline double processSeconds()
{
    timespec t {};
    clock_gettime (CLOCK_PROCESS_CPUTIME_ID, &t);
    return (double) t.tv_sec + 1e-9 * (double) t.tv_nsec;
}

/** Bytes in use on the heap: small blocks and mapped ones. */
inline double heapBytes()
{
    const struct mallinfo2 m = mallinfo2();
    return (double) m.uordblks + (double) m.hblkhd;
}

/** Bytes of the process resident in memory. */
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

/** The median of the values (the mean of the middle two for an even count); 0 for none. */
inline double median (std::vector<double> v)
{
    if (v.empty())
        return 0.0;
    std::sort (v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : 0.5 * (v[v.size() / 2 - 1] + v[v.size() / 2]);
}

/** The value at fraction p (0 .. 1) of the sorted values, the nearest rank; 0 for none. */
inline double percentile (std::vector<float> v, double p)
{
    if (v.empty())
        return 0.0;
    std::sort (v.begin(), v.end());
    return v[std::min (v.size() - 1, (size_t) (p * (double) (v.size() - 1) + 0.5))];
}
} // namespace benchsupport
