#pragma once
// The allocator's handling of large blocks in a long-running server.

namespace zav::platform {

// Large blocks freed are kept for the next request instead of being given back
// to the system: a near-limit request body then costs its parsing, not the
// page faults of fresh memory for each of its buffers. The process keeps a few
// request bodies' worth of memory resident after its largest request. All
// threads share one heap, so that what they free can go back to the system.
void keep_freed_large_blocks();

// Gives every whole page that the allocator holds freed back to the system:
// after a burst far past the usual, the process need not keep its peak.
void give_back_freed_memory();
// The same, only when the allocator holds more than a few tens of MiB freed:
// cheap enough to ask after every large piece of work.
void give_back_much_freed_memory();

}  // namespace zav::platform
