// The AVX forms of the partition evaluators.
#include "partition_evaluators_vector.h"

#include "partition_eval_vector.h"

#if defined(__FMA__)
#error "the AVX forms are built without FMA3"
#endif

ORVEL_DEFINE_VECTOR_EVALUATORS(avx)
