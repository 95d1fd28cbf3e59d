// Processor counts from the operating system, in place of sysctl's
// HW_AVAILCPU and HW_NCPU.
#pragma once

#include <cstdint>

// Processors this process may run on (0 if the system does not say).
uint32_t available_processor_count();
// Processors the machine has, online or not (0 if the system does not say).
uint32_t physical_processor_count();
