// The FMA3 forms of the partition evaluators.
#include "partition_evaluators_vector.h"

#include "partition_eval_vector.h"

#if !defined(__FMA__)
#error "the FMA3 forms need -mfma"
#endif

ORVEL_DEFINE_VECTOR_EVALUATORS(fma)
