// The signal that work was stopped (an interruption), thrown out of the work.
#pragma once

namespace qv::stats {

struct Stopped {};

}  // namespace qv::stats
