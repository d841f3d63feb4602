// Making an engine effect by kind.
#pragma once

#include <memory>

#include "Files/Sound/Effects/AudioEffect.h"

// A new effect of kind (AudioEffectKind 0-11) from its initial values in parameter-index order
// (missing values take the defaults), or empty for any other kind or when memory runs out.
std::shared_ptr<AudioEffect> Audio_MakeEffect(int32_t kind, std::span<const double> values, const DeviceFormat& format);
