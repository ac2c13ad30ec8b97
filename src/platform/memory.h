// How the process's allocator hands memory back to the system.
#pragma once

namespace tavik {

// Keeps freed memory in the process instead of returning it at once. Drawing
// a pane frees and takes again megabytes every frame (vertex lists, the
// software rasterizer's vertex and bin storage); handed back each time,
// every frame pays again in page faults for the same memory. Call once at
// start, before threads are made.
void keep_freed_memory();

// Hands the memory freed so far back to the system once, `seconds` from now
// on the main loop, at low priority. Start-up frees about ten megabytes
// (shader compilation, the first layouts) that the thresholds above would
// otherwise keep while the program sits idle. Call once the first prompt is
// drawn; and after a burst of output (a flood's frames take tens of
// megabytes for a moment). Calls while one is pending move it later, once.
// Any thread.
void release_freed_memory_later(unsigned seconds);

}  // namespace tavik
