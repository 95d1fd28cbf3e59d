/*
 * Asks the system for processor counts and memory size, turning each failed or senseless answer
 * into 0.
 */
#include "processor_count.h"

#include <sched.h>
#include <unistd.h>

uint32_t available_processor_count() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) == 0) {
        int n = CPU_COUNT(&set);
        if (n > 0) return static_cast<uint32_t>(n);
    }
    // Reached when the affinity mask cannot be had, for instance where the kernel's mask is larger
    // than cpu_set_t; this count ignores affinity.
    long online = sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<uint32_t>(online) : 0;
}

uint32_t physical_processor_count() {
    long configured = sysconf(_SC_NPROCESSORS_CONF);
    return configured > 0 ? static_cast<uint32_t>(configured) : 0;
}

uint64_t physical_memory_bytes() {
    const long pages = sysconf(_SC_PHYS_PAGES), page_size = sysconf(_SC_PAGE_SIZE);
    return pages > 0 && page_size > 0 ? uint64_t(pages) * uint64_t(page_size) : 0;
}
