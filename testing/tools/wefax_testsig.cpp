// Writes an example radiofax transmission as a WAV file.
#include <cstdio>
#include <vector>

#include "testsig/testsig.hpp"

int main(int argc, char** argv) {
    const char* path = argc > 1 ? argv[1] : "example-transmission.wav";
    std::vector<std::uint8_t> bytes;
    testsig::write_file(path, bytes);
    return 0;
}
