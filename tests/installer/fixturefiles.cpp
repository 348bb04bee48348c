// Writes the source files of the installer test packages: fixturefiles DIR writes DIR/1.0,
// DIR/2.0, DIR/patch and DIR/names. Contents are pseudo-random but fixed, so every build packs the same bytes.
#include <cstdint>
#include <cstdio>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

// Returns true only when every byte was written and the close succeeded; the file is closed even
// after a short write, so no handle is left open.
bool writeFile(const std::string &path, const std::vector<unsigned char> &data)
{
    FILE *file = std::fopen(path.c_str(), "wb");
    if (!file)
        return false;
    bool written = std::fwrite(data.data(), 1, data.size(), file) == data.size();
    return std::fclose(file) == 0 && written;
}

std::vector<unsigned char> text(const std::string &content)
{
    return std::vector<unsigned char>(content.begin(), content.end());
}

// A xorshift generator: for seed 0 the state starts at 1, since a zero state would stay zero and
// give only zero bytes. Each output byte is bits 24 to 31 of the state after one step.
std::vector<unsigned char> noise(size_t size, uint64_t seed)
{
    std::vector<unsigned char> data(size);
    uint64_t state = seed * 0x9E3779B97F4A7C15ull + 1;
    for (auto &byte : data) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        byte = static_cast<unsigned char>(state >> 24);
    }
    return data;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
        return 2;
    }
    const std::string dir = argv[1];
    bool ok = true;
    for (const char *version : {"1.0", "2.0"}) {
        const std::string folder = dir + "/" + version;
        // The version's first character is the seed, so the 1.0 and 2.0 files differ; each file
        // adds its own offset so no two files of a version repeat each other.
        const uint64_t seed = version[0];
        // Results are ignored: a folder that already exists is fine, and one that could not be
        // made shows up as a failed write below.
        mkdir(dir.c_str(), 0777);
        mkdir(folder.c_str(), 0777);
        // The && chain stops at the first failed write and skips the rest, including later
        // folders; large.bin is 8 << 20 bytes (8 MiB).
        ok = ok && writeFile(folder + "/readme.txt", text(std::string("Kavix Sample ") + version + "\n")) &&
             writeFile(folder + "/tool.dat", noise(65536 + 17, seed)) &&
             writeFile(folder + "/plugin.dat", noise(3, seed + 1)) &&
             writeFile(folder + "/large.bin", noise(8 << 20, seed + 2)) &&
             writeFile(folder + "/settings.ini", text(std::string("[sample]\nversion=") + version + "\n")) &&
             writeFile(folder + "/added.dat", noise(777, seed + 3));
    }
    const std::string patch = dir + "/patch";
    mkdir(patch.c_str(), 0777);
    ok = ok && writeFile(patch + "/readme.txt", text("Kavix Sample 1.0 with its patch\n")) &&
         writeFile(patch + "/tool.dat", noise(40000, 99)) && writeFile(patch + "/extra.dat", noise(1234, 98));
    const std::string names = dir + "/names";
    mkdir(names.c_str(), 0777);
    for (const char *name : {"one", "two", "three", "std", "sys", "tool"})
        ok = ok && writeFile(names + "/" + name + ".txt", text(std::string("the file ") + name + "\n"));
    // Reports the error of the failing call, prefixed with the directory; the status is 1 then, 2
    // for wrong usage and 0 on success.
    if (!ok)
        std::perror(dir.c_str());
    return ok ? 0 : 1;
}
