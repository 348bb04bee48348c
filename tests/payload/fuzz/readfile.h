// The whole content of a file; empty when it cannot be read.
#ifndef TESTS_PAYLOAD_FUZZ_READFILE_H
#define TESTS_PAYLOAD_FUZZ_READFILE_H

#include <stdio.h>

#include <string>

inline std::string read_all(const std::string &path)
{
    std::string out;
    if (FILE *f = fopen(path.c_str(), "rb")) {
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, f)) > 0)
            out.append(buffer, n);
        fclose(f);
    }
    return out;
}

#endif
