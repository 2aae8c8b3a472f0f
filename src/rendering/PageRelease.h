#pragma once

// Web pages that nothing shows are released, and the render process behind them with it.
namespace PageRelease {

// How long a page that nothing shows is kept: long enough for a popover closed and opened
// again, short of a minute.
inline constexpr int idleDelayMs = 10000;

// A page was released: the heap it freed in the app (its frames) goes back to the system a
// moment later (glibc keeps freed heap otherwise). Main thread.
void returnFreedHeapSoon();

}  // namespace PageRelease
