#include "platform/ResidentPages.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <thread>

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif

namespace {

std::size_t pageSize()
{
    static const auto size = std::size_t(sysconf(_SC_PAGESIZE));
    return size;
}

// Whole pages inside the range: a partial page at either end may belong to someone else.
MemoryRange innerPages(const MemoryRange& range)
{
    const std::uintptr_t page = pageSize();
    const auto begin = (std::uintptr_t(range.data) + page - 1) & ~(page - 1);
    const auto end = (std::uintptr_t(range.data) + range.size) & ~(page - 1);
    return end > begin ? MemoryRange{reinterpret_cast<void*>(begin), end - begin} : MemoryRange{};
}

void populate(const MemoryRange& range)
{
    if (madvise(range.data, range.size, MADV_POPULATE_WRITE) == 0 || errno != EINVAL)
        return;
    // Kernels before 5.14 know no such advice: write each page's first byte back to it.
    auto* bytes = static_cast<volatile unsigned char*>(range.data);
    for (std::size_t at = 0; at < range.size; at += pageSize())
        bytes[at] = bytes[at];
}

}  // namespace

void forEachShare(const std::vector<MemoryRange>& ranges, const std::function<void(const MemoryRange&)>& work)
{
    std::size_t total = 0;
    for (const MemoryRange& range : ranges)
        total += range.size;
    if (total == 0)
        return;

    // Beyond four threads the work contends in the kernel and the memory more than it gains;
    // below a megabyte a thread costs more than it saves.
    const std::size_t page = pageSize();
    const std::size_t workers = std::clamp<std::size_t>(
        std::min<std::size_t>(std::max(1u, std::thread::hardware_concurrency()), total >> 20), 1, 4);
    const std::size_t share = ((total + workers - 1) / workers + page - 1) / page * page;

    std::vector<std::vector<MemoryRange>> shares(1);
    std::size_t filled = 0;
    for (MemoryRange range : ranges) {
        while (range.size > 0) {
            if (filled >= share && shares.size() < workers) {
                shares.emplace_back();
                filled = 0;
            }
            const bool last = shares.size() == workers;
            const std::size_t take = last ? range.size : std::min(range.size, (share - filled + page - 1) / page * page);
            shares.back().push_back({range.data, take});
            filled += take;
            range = {static_cast<unsigned char*>(range.data) + take, range.size - take};
        }
    }
    std::vector<std::thread> threads;
    for (std::size_t i = 1; i < shares.size(); ++i)
        threads.emplace_back([&work, part = shares[i]] {
            for (const MemoryRange& range : part)
                work(range);
        });
    for (const MemoryRange& range : shares.front())
        work(range);
    for (std::thread& thread : threads)
        thread.join();
}

void makeResident(const std::vector<MemoryRange>& ranges)
{
    std::vector<MemoryRange> pages;
    for (const MemoryRange& range : ranges)
        if (const MemoryRange inner = innerPages(range); inner.size > 0)
            pages.push_back(inner);
    forEachShare(pages, populate);
}
