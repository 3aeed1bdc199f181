#pragma once
// Thread starts that fail on demand, for tests of what a program does when the system has no
// threads or no memory left. Linking this replaces pthread_create and the global operator new of
// the test executable (both forward to the real ones unless armed), so it cannot be combined
// with the sanitizers, which replace them too.

#include <cstddef>
#include <functional>

namespace audio::test_support {

// While one lives, every thread start on any thread fails as when the system has no threads left
// (std::thread throws std::system_error with EAGAIN).
class FailingThreadStarts {
  public:
    FailingThreadStarts();
    ~FailingThreadStarts();
    FailingThreadStarts(const FailingThreadStarts&) = delete;
    FailingThreadStarts& operator=(const FailingThreadStarts&) = delete;
};

// The count of allocations `action` makes on the calling thread up to its first thread start,
// the allocation of that thread's own state included; 0 when it starts no thread.
std::size_t allocations_until_thread_start(const std::function<void()>& action);

// While one lives, the `nth` allocation (from 1) made on the calling thread throws std::bad_alloc.
// With the count from allocations_until_thread_start, that is the state of the thread start, so
// std::thread throws std::bad_alloc as it does when memory runs out.
class FailingAllocation {
  public:
    explicit FailingAllocation(std::size_t nth);
    ~FailingAllocation();
    FailingAllocation(const FailingAllocation&) = delete;
    FailingAllocation& operator=(const FailingAllocation&) = delete;
};

}  // namespace audio::test_support
