// Placeholder until the cluster-fit block encoders are built: refuses the
// Normal and Slow qualities.
#include "cluster_fit_block_encoders.h"

#include <cstdio>

int install_cluster_fit_block_encoders(Kernel_Slots&, uint32_t codec, uint8_t quality, uint32_t) {
    std::printf("DxtEnc %s quality %d is not available in this build\n",
                codec == 0 ? "DXT1" : "DXT5", quality);
    return 1;
}
