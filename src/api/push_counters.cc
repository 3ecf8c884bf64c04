/*
 * Defines the two failure counters of the forwarding routes, each starting at zero.
 */
#include "api/push_counters.h"

namespace api {

metrics::Counter ThirdPartFailedNum{0};
metrics::Counter ThirdPartGrayFailedNum{0};

}  // namespace api
