/*
 * Replaces pthread_create and the global operator new and delete for the whole executable.
 * pthread_create fails with EAGAIN while a process-wide flag is set, and otherwise forwards to the
 * next definition found through dlsym. Allocation counting is thread_local, so
 * allocations_until_thread_start and FailingAllocation see only the calling thread's allocations.
 * A chosen allocation throws std::bad_alloc before malloc runs.
 */
#include "audio/test_support/thread_faults.hpp"

#include <dlfcn.h>
#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <new>

namespace {

std::atomic<bool> fail_thread_starts{false};

// The calling thread's allocation count while a probe or a failure is armed on it.
thread_local bool counting = false;
thread_local std::size_t allocations = 0;
thread_local std::size_t fail_at = 0;  // 0: no allocation fails
thread_local std::size_t count_at_thread_start = 0;

using CreateFn = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

CreateFn real_pthread_create() {
    // Looked up once, on first use, as the next definition after this one in symbol search order.
    static const auto real = reinterpret_cast<CreateFn>(dlsym(RTLD_NEXT, "pthread_create"));
    return real;
}

void* allocate(std::size_t size) {
    if (counting) {
        ++allocations;
        // Counting restarts at 0 when armed and is incremented before this test, so fail_at 0
        // never matches; with fail_at 3, the third allocation throws.
        if (allocations == fail_at) throw std::bad_alloc();
    }
    // malloc(0) may return null, which would look like exhaustion; asking for one byte avoids
    // that.
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}

}  // namespace

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*start)(void*),
                              void* arg) {
    if (fail_thread_starts.load()) return EAGAIN;
    // Once nonzero, the recorded count is kept, so later starts within the same action leave it
    // unchanged.
    if (counting && count_at_thread_start == 0) count_at_thread_start = allocations;
    return real_pthread_create()(thread, attr, start, arg);
}

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
// Every form frees with free, matching the malloc in allocate.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace audio::test_support {

FailingThreadStarts::FailingThreadStarts() { fail_thread_starts.store(true); }
FailingThreadStarts::~FailingThreadStarts() { fail_thread_starts.store(false); }

std::size_t allocations_until_thread_start(const std::function<void()>& action) {
    counting = true;
    allocations = 0;
    count_at_thread_start = 0;
    action();
    counting = false;
    return count_at_thread_start;
}

FailingAllocation::FailingAllocation(std::size_t nth) {
    counting = true;
    allocations = 0;
    // The count restarts at zero, so nth counts from this constructor on.
    fail_at = nth;
}

FailingAllocation::~FailingAllocation() {
    counting = false;
    fail_at = 0;
}

}  // namespace audio::test_support
