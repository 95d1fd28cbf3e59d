// Placeholder until the BC7 block encoders are built: refuses the codec.
#include "bc7_block_encoders.h"

#include <cstdio>

int install_bc7_block_encoders(Kernel_Slots&, uint8_t quality) {
    if (quality < 1 || quality > 3) {
        std::printf("BC7 invalid quality : %d\n", quality);
        return 1;
    }
    std::printf("BC7 block encoders are not available in this build\n");
    return 1;
}
