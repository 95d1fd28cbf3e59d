// The one symbol the host looks up. No exception of any type may cross it.
#include <cstdio>
#include <exception>
#include <new>

#include "exporter_handlers.h"

extern "C" __attribute__((visibility("default"))) int32_t xSDKExport(int32_t selector,
                                                                     Sdk_Standard_Params* standard_params,
                                                                     void* record, void* /*record2*/) {
    try {
        return exporter_dispatch(selector, standard_params, record);
    } catch (const std::bad_alloc&) {
        printf("Memory error\n");
        return Sdk_Result_Memory_Error;
    } catch (const std::exception& e) {
        printf("Runtime error %s\n", e.what());
        return Sdk_Result_Internal_Error;
    } catch (...) {
        printf("Unknown error\n");
        return Sdk_Result_Internal_Error;
    }
}
