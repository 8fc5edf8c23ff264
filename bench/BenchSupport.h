#pragma once

// Shared by the benchmarks: a temporary folder that stands for the per-user folders while a
// benchmark makes processors (they keep settings and presets there), and the CPU clocks the
// benchmarks time with.

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <vector>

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
