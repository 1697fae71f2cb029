// The number of threads this process runs now: a test compares it before and after a renderer's
// life to see that every thread it started has ended.
#pragma once

#include <dirent.h>

namespace KelbryTest {

inline int ThreadCount() {
    int count = 0;
    if (DIR* dir = opendir("/proc/self/task")) {
        while (dirent* entry = readdir(dir)) {
            count += entry->d_name[0] != '.';
        }
        closedir(dir);
    }
    return count;
}

} // namespace KelbryTest
