#pragma once

#include <cstddef>
#include <functional>
#include <vector>

// A stretch of writable memory of our own.
struct MemoryRange {
    void* data = nullptr;
    std::size_t size = 0;
};

// Runs `work` over the ranges cut into up to four shares, on as many threads, and returns when
// all are done. Every cut falls a whole number of pages after the start of its range.
void forEachShare(const std::vector<MemoryRange>& ranges, const std::function<void(const MemoryRange&)>& work);

// Makes the pages of the ranges resident before they are written, on a few threads at once.
// A full-screen buffer fresh from the kernel costs a fault per page on its first write, which on
// a virtual machine takes longer than the copy itself; faults on different pages run side by
// side, so buffers that must be ready at once are cheaper to fault in together.
void makeResident(const std::vector<MemoryRange>& ranges);
