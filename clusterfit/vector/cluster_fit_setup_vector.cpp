// Installation of the vector set-up kernels. Baseline code: it only stores
// entry points, and runs on any processor.
#include <utility>

#include "cluster_fit_setup_vector.h"

namespace {

// Bits of effective_mask: neither vector_kernels nor an instruction-set bit installs anything
// alone.
constexpr uint32_t vector_kernels = 0x08, avx = 0x20, avx2 = 0x80;

template <int... I>
void install_avx_families(Cluster_Kernel_Entry* slots, std::integer_sequence<int, I...>) {
    // Member n = I + 2 of each family.
    (set_cluster_kernel<Principal_Axis_Fn>(slots, CF_SLOT_PRINCIPAL_AXIS_BASE + I + 2,
                                           &compute_principal_axis_avx<I + 2>), ...);
    (set_cluster_kernel<Project_On_Axis_Fn>(slots, CF_SLOT_PROJECT_BASE + I + 2,
                                            &project_colours_on_axis_avx<I + 2>), ...);
    (set_cluster_kernel<Cluster_Sums_Fn>(slots, CF_SLOT_CLUSTER_SUMS_BASE + I + 2,
                                         &precompute_cluster_sums_avx<I + 2>), ...);
}

}  // namespace

// Must run after the portable kernels are stored, since slots whose test fails here keep the entry
// they had.
void install_cluster_fit_setup_vector_kernels(Cluster_Kernel_Entry* slots,
                                              uint32_t effective_mask) {
    // Comparing with both bits matters, as a nonzero test would accept either: 0xA0 lacks 0x08 and
    // installs nothing.
    if ((effective_mask & (vector_kernels | avx)) == (vector_kernels | avx)) {
        set_cluster_kernel<Collect_Block_Colours_Fn>(slots, CF_SLOT_COLLECT_BLOCK_COLOURS,
                                                     &collect_block_colours_avx);
        install_avx_families(slots, std::make_integer_sequence<int, 15>());
    }
    // Tested apart from AVX: 0x88 installs this writer alone.
    if ((effective_mask & (vector_kernels | avx2)) == (vector_kernels | avx2))
        set_cluster_kernel<Write_DXT1_Float_Endpoints_Fn>(
            slots, CF_SLOT_WRITE_FLOAT_ENDPOINTS, &write_dxt1_block_from_float_endpoints_avx2);
}
