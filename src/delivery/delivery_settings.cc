#include "delivery/delivery_settings.h"

namespace delivery {

int64_t EffectivePackageSize(int64_t configured) {
  // A batch is full once its length reaches package.size; with none or a negative
  // size that is at every value.
  return configured > 0 ? configured : 1;
}

int64_t EffectivePackageFrequency(int64_t configured) {
  return configured > 0 ? configured : kDefaultPackageFrequency;
}

int64_t EffectiveQueueCapacity(int64_t configured) { return configured > 0 ? configured : 1; }

int64_t EffectiveSplitTime(int64_t configured) {
  return configured > 0 ? configured : kDefaultSplitTime;
}

int64_t EffectiveRetentionTime(int64_t configured) {
  return configured > 0 ? configured : kDefaultRetentionTime;
}

int64_t PackageSize() { return EffectivePackageSize(core::Config()->package.size); }
int64_t SplitTime() { return EffectiveSplitTime(core::Config()->resend.splittime); }
int64_t RetentionTime() { return EffectiveRetentionTime(core::Config()->resend.retentiontime); }

}  // namespace delivery
