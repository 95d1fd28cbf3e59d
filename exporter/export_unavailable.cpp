// Built when the texture encoder, the Hap frame codec or the movie writer is
// missing from the tree: every export is refused.
#include <cstdio>

#include "exporter_handlers.h"

int32_t export_movie(Sdk_Export_Record* record) {
    if (!record || record->export_video == 0) return Sdk_Result_Ok;
    printf("Runtime error init this build has no Hap frame pipeline\n");
    return Sdk_Result_Internal_Error;
}
