#pragma once
// A disk that holds the reads of one file until told to let them through, for tests of what the
// program does while a slow or hung disk keeps a read from returning. Linking this replaces
// pread of the test executable, which forwards to the real one for every other file and while
// no SlowDisk lives.

#include <chrono>
#include <filesystem>

namespace app::testing {

// While one lives, every pread of `file` (by any thread) waits until release(), the end of the
// SlowDisk or `give_up` after the read began, whichever comes first. One at a time.
class SlowDisk {
  public:
    explicit SlowDisk(const std::filesystem::path& file,
                      std::chrono::milliseconds give_up = std::chrono::seconds(10));
    ~SlowDisk();
    SlowDisk(const SlowDisk&) = delete;
    SlowDisk& operator=(const SlowDisk&) = delete;

    // Lets the held reads and every later one through.
    void release();
    // Waits until a read of the file is being held; false after `limit`.
    bool wait_for_held_read(std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
    // Reads held now.
    int held() const;
    // A read that was let through only because `give_up` ran out.
    bool gave_up() const;
};

// Descriptors of this process open on `file`.
int open_descriptors(const std::filesystem::path& file);

}  // namespace app::testing
