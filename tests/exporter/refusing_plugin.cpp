// An exporter plug-in for the host's tests: the exporter itself, except that
// it refuses the n-th call of one chosen selector with a chosen result, may
// leak a Memory Manager block or a suite at the n-th call of another, may
// declare another file type at Startup, and it keeps every selector it was
// called with and the file type of each BeginInstance and Export record. A refused selector is not
// answered, except EndInstance, whose instance is still ended so that only
// the result differs. The refusal is set by orvel_test_refuse, or for a run
// of orvel-export by TEST_PLUGIN_REFUSAL=selector:call:result in its
// environment; the leak by orvel_test_leak, or TEST_PLUGIN_LEAK=selector:call:what.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "exporter_handlers.h"

namespace {

int32_t g_refused_selector = -1;
int32_t g_refused_call = 0;  // counted from 1
int32_t g_refused_result = 0;
int32_t g_calls_of_refused = 0;
std::vector<int32_t> g_calls;
int32_t g_leaking_selector = -1;
int32_t g_leaking_call = 0;
int32_t g_leaked = 0;  // 0: a block, 1: a suite
int32_t g_calls_of_leaking = 0;
uint32_t g_file_type = 0;  // Startup's, when not 0
std::vector<uint32_t> g_file_types;

const bool g_refusal_from_environment = [] {
    const char* refusal = getenv("TEST_PLUGIN_REFUSAL");
    return refusal && sscanf(refusal, "%d:%d:%d", &g_refused_selector, &g_refused_call, &g_refused_result) == 3;
}();

const bool g_leak_from_environment = [] {
    const char* leak = getenv("TEST_PLUGIN_LEAK");
    return leak && sscanf(leak, "%d:%d:%d", &g_leaking_selector, &g_leaking_call, &g_leaked) == 3;
}();

int32_t answer(int32_t selector, Sdk_Standard_Params* standard_params, void* record) {
    try {
        return exporter_dispatch(selector, standard_params, record);
    } catch (...) {
        return Sdk_Result_Internal_Error;
    }
}

// A block allocated and never freed, or a suite acquired and never released;
// the Memory Manager suite taken for the block is given back.
void leak(Sdk_Standard_Params* standard_params) {
    Sdk_SPBasic_Suite* basic = standard_params->get_sp_basic_suite();
    const void* suite = nullptr;
    if (g_leaked == 1) {
        basic->AcquireSuite(SDK_TIME_SUITE, 1, &suite);
        return;
    }
    if (basic->AcquireSuite(SDK_MEMORY_SUITE, 4, &suite) != 0) return;
    static_cast<const Sdk_Memory_Suite*>(suite)->allocate_block(16);
    basic->ReleaseSuite(SDK_MEMORY_SUITE, 4);
}

}  // namespace

#define ORVEL_TEST_EXPORT extern "C" __attribute__((visibility("default")))

// Refuses the call-th call (from 1) of selector with result from now on, and
// forgets the calls so far; a selector of -1 refuses nothing.
ORVEL_TEST_EXPORT void orvel_test_refuse(int32_t selector, int32_t call, int32_t result) {
    g_refused_selector = selector;
    g_refused_call = call;
    g_refused_result = result;
    g_calls_of_refused = 0;
    g_calls.clear();
}

// The selectors called since orvel_test_refuse, in order: how many, and at
// most capacity of them into selectors.
ORVEL_TEST_EXPORT size_t orvel_test_calls(int32_t* selectors, size_t capacity) {
    for (size_t i = 0; i < g_calls.size() && i < capacity; ++i) selectors[i] = g_calls[i];
    return g_calls.size();
}

// From now on the call-th call (from 1) of selector leaks what (0: a block,
// 1: a suite); a selector of -1 leaks nothing.
ORVEL_TEST_EXPORT void orvel_test_leak(int32_t selector, int32_t call, int32_t what) {
    g_leaking_selector = selector;
    g_leaking_call = call;
    g_leaked = what;
    g_calls_of_leaking = 0;
}

// From now on Startup declares file_type (0: the exporter's own), and the
// file types received so far are forgotten.
ORVEL_TEST_EXPORT void orvel_test_file_type(uint32_t file_type) {
    g_file_type = file_type;
    g_file_types.clear();
}

// The file types of the BeginInstance and Export records received since
// orvel_test_file_type: how many, and at most capacity of them into types.
ORVEL_TEST_EXPORT size_t orvel_test_file_types(uint32_t* types, size_t capacity) {
    for (size_t i = 0; i < g_file_types.size() && i < capacity; ++i) types[i] = g_file_types[i];
    return g_file_types.size();
}

ORVEL_TEST_EXPORT int32_t xSDKExport(int32_t selector, Sdk_Standard_Params* standard_params, void* record, void*) {
    g_calls.push_back(selector);
    if (selector == Sdk_Sel_Begin_Instance) g_file_types.push_back(static_cast<Sdk_Instance_Record*>(record)->file_type);
    if (selector == Sdk_Sel_Export) g_file_types.push_back(static_cast<Sdk_Export_Record*>(record)->file_type);
    if (selector == g_leaking_selector && ++g_calls_of_leaking == g_leaking_call) leak(standard_params);
    if (selector != g_refused_selector || ++g_calls_of_refused != g_refused_call) {
        const int32_t result = answer(selector, standard_params, record);
        if (selector == Sdk_Sel_Startup && g_file_type) static_cast<Sdk_Startup_Record*>(record)->file_type = g_file_type;
        return result;
    }
    if (selector == Sdk_Sel_End_Instance) answer(selector, standard_params, record);
    return g_refused_result;
}
