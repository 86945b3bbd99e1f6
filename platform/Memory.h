#pragma once
// The process's memory as the system sees it.

namespace platform {

// Hands the allocator's free pages back to the system, where the allocator keeps them
// otherwise (glibc's does, for blocks freed between its arenas' tops); elsewhere nothing.
// A long batch frees the buffers of every clip and commit, and without this its resident
// memory grows with the batch.
void returnFreeMemory() noexcept;

}  // namespace platform
