// The kernel's threads: std::thread only, no runtime of its own that could clash
// with a host's. The calling thread is always worker 0; every thread started is
// joined before these return, and a thread that cannot be started leaves its
// share to the others.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <exception>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

namespace pelkrand {

// body(worker) on up to `threads` threads, worker 0 on the calling one; body must
// not throw and must finish the whole job whatever number of workers run it.
// With one thread nothing is started.
// started(count) runs on the calling thread before body(0), with the number of
// workers that run.
template <class Body, class Started>
void runWorkers(unsigned threads, Body&& body, Started&& started) noexcept {
    std::vector<std::thread> helpers;
    try {
        helpers.reserve(threads > 1 ? threads - 1 : 0);
        for (unsigned w = 1; w < threads; ++w) helpers.emplace_back([&body, w] { body(w); });
    } catch (const std::system_error&) {
    } catch (const std::bad_alloc&) {
    }
    started(static_cast<unsigned>(helpers.size() + 1));
    body(0u);
    for (std::thread& t : helpers) t.join();
}

template <class Body>
void runWorkers(unsigned threads, Body&& body) noexcept {
    runWorkers(threads, body, [](unsigned) {});
}

// fn(item, worker) for items 0 … count − 1, claimed in ascending order by up to
// `threads` workers; fn must not throw.
template <class Fn>
void shareItems(unsigned threads, std::uint64_t count, Fn&& fn) noexcept {
    if (threads <= 1 || count <= 1) {
        for (std::uint64_t i = 0; i < count; ++i) fn(i, 0u);
        return;
    }
    std::atomic<std::uint64_t> next{0};
    runWorkers(static_cast<unsigned>(std::min<std::uint64_t>(threads, count)), [&](unsigned worker) {
        for (std::uint64_t i; (i = next.fetch_add(1)) < count;) fn(i, worker);
    });
}

// The same for an fn that may throw: the exception of the lowest item that threw
// is rethrown once every worker has stopped, as a loop over the items in order
// would throw it; items above it may be skipped.
template <class Fn>
void forEachItem(unsigned threads, std::uint64_t count, Fn&& fn) {
    if (threads <= 1 || count <= 1) {
        for (std::uint64_t i = 0; i < count; ++i) fn(i, 0u);
        return;
    }
    std::vector<std::exception_ptr> failures(count);
    std::atomic<std::uint64_t> lowestFailure{count};
    shareItems(threads, count, [&](std::uint64_t i, unsigned worker) {
        if (i > lowestFailure.load()) return;
        try {
            fn(i, worker);
        } catch (...) {
            failures[i] = std::current_exception();
            std::uint64_t seen = lowestFailure.load();
            while (i < seen && !lowestFailure.compare_exchange_weak(seen, i)) {
            }
        }
    });
    for (const std::exception_ptr& f : failures)
        if (f) std::rethrow_exception(f);
}

// Boundaries of `chunks` stretches of columns 0 … n − 1 with about equal numbers
// of entries, from the n + 1 column starts (rising, of any integer type); empty
// stretches dropped.
template <class Index>
std::vector<std::uint64_t> balancedChunks(const Index* start, std::uint64_t n, std::uint64_t chunks) {
    const auto total = static_cast<std::uint64_t>(start[n]);
    std::vector<std::uint64_t> bounds{0};
    for (std::uint64_t k = 1; k < chunks; ++k) {
        const std::uint64_t target = total / chunks * k + total % chunks * k / chunks;
        const Index* at = std::partition_point(
            start, start + n, [&](Index s) { return static_cast<std::uint64_t>(s) < target; });
        const auto column = static_cast<std::uint64_t>(at - start);
        if (column > bounds.back() && column < n) bounds.push_back(column);
    }
    bounds.push_back(n);
    return bounds;
}

}  // namespace pelkrand
