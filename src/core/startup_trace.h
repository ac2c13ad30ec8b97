// The moments the start-up reaches each of its stages, for the start-up
// benchmark. With TAVIK_PROBE or TAVIK_STARTUP_TRACE set, the first moment of
// each stage goes to stderr as
//   [startup] <stage> +<ms since main> @<CLOCK_MONOTONIC µs>
// so a benchmark that started the process can place it on its own clock.
#pragma once

#include <string_view>

namespace tavik {

// Records the stage's first moment; later marks of the same stage are
// ignored. Any thread.
void startup_mark(std::string_view stage);

// Whether `stage` has been marked already (always false when tracing is off,
// so nothing but the trace may depend on it).
bool startup_marked(std::string_view stage);

}  // namespace tavik
