// Processor counts and memory size from the operating system, in place of
// sysctl's HW_AVAILCPU, HW_NCPU and HW_MEMSIZE.
#pragma once

#include <cstdint>

// Processors this process may run on (0 if the system does not say).
uint32_t available_processor_count();
// Processors the machine has, online or not (0 if the system does not say).
uint32_t physical_processor_count();
// Bytes of physical memory the machine has (0 if the system does not say).
uint64_t physical_memory_bytes();
