#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <unistd.h>

// The readers under test take a file: the input goes into one per process.
inline std::filesystem::path writeFuzzFile(const uint8_t* data, size_t size)
{
    static const std::filesystem::path path
        = std::filesystem::temp_directory_path() / ("melodex-fuzz-" + std::to_string(getpid()));
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file) {
        std::fwrite(data, 1, size, file);
        std::fclose(file);
    }
    return path;
}
