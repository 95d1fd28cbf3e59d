// The host's render loop, the Exporter Utility suite's DoMultiPassExportLoop:
// each frame of the export's range rendered and handed to the plug-in's
// callback as a PPix handle.
#pragma once

#include <cstdint>

#include "export_sdk.h"

// The frame a PPix handle names while the loop hands it over.
struct Host_PPix {
    uint8_t* pixels;
    int32_t width, height, row_bytes;
    int64_t index;
};

struct Host_Render_Loop {
    static Sdk_Status do_multi_pass_export_loop(Sdk_Exporter_Id id, const Sdk_Render_Loop_Params* params,
                                                uint32_t passes, Sdk_Frame_Completion callback, void* context);
};
