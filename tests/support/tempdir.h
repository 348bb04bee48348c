// A new directory "<prefix>-XXXXXX" (six random letters or digits) that no other test or run
// shares: below the directory below, else below $TMPDIR, or /tmp when that is unset or empty. Gives
// its path, or "" with errno set when it cannot be made; the caller removes it. Plain C++ without
// the test framework, so that fuzz targets and benchmarks use it too.
#ifndef TESTS_SUPPORT_TEMPDIR_H
#define TESTS_SUPPORT_TEMPDIR_H

#include <stdlib.h>

#include <string>

inline std::string makeTempDir(const std::string &prefix, const std::string &below = std::string())
{
    std::string base = below;
    if (base.empty()) {
        const char *tmp = getenv("TMPDIR");
        base = tmp && *tmp ? tmp : "/tmp";
    }
    std::string pattern = base + (base.back() == '/' ? "" : "/") + prefix + "-XXXXXX";
    return mkdtemp(pattern.data()) ? pattern : std::string();
}

#endif
