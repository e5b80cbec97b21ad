#pragma once
#include "engine/core/Utf8.h"

namespace Kelmo::API {

using engine::Utf8SequenceLength;

}  // namespace Kelmo::API
