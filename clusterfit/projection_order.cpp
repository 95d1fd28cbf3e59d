#include "projection_order.h"

template <int N>
void argsort_projections(const float* projections, uint8_t* order) {
    // Insertion sort over the preset identity: the colour at position p is
    // placed behind every earlier colour whose projection is not greater.
    for (int p = 1; p < N; ++p) {
        const uint8_t colour = order[p];
        const float x = projections[colour];
        int q = p;
        while (q > 0 && projections[order[q - 1]] > x) {
            order[q] = order[q - 1];
            --q;
        }
        order[q] = colour;
    }
}

#define ORVEL_ARGSORT(n) template void argsort_projections<n>(const float*, uint8_t*);
ORVEL_ARGSORT(2) ORVEL_ARGSORT(3) ORVEL_ARGSORT(4) ORVEL_ARGSORT(5) ORVEL_ARGSORT(6)
ORVEL_ARGSORT(7) ORVEL_ARGSORT(8) ORVEL_ARGSORT(9) ORVEL_ARGSORT(10) ORVEL_ARGSORT(11)
ORVEL_ARGSORT(12) ORVEL_ARGSORT(13) ORVEL_ARGSORT(14) ORVEL_ARGSORT(15) ORVEL_ARGSORT(16)
#undef ORVEL_ARGSORT
