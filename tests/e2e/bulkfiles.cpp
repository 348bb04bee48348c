// Writes the files of the large test package: bulkfiles DIR COUNT MIB writes DIR/part1.dat to
// DIR/partCOUNT.dat, MIB mebibytes each, of text-like bytes (letters and blanks drawn from a fixed
// sequence, so every build packs the same bytes and the cabinet compresses them as it would text).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

int main(int argc, char **argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s DIR COUNT MIB\n", argv[0]);
        return 2;
    }
    const std::string dir = argv[1];
    const int count = std::atoi(argv[2]);
    const int mib = std::atoi(argv[3]);
    if (count < 1 || count > 64 || mib < 1 || mib > 1024) {
        std::fprintf(stderr, "bulkfiles: COUNT must be 1 to 64 and MIB 1 to 1024\n");
        return 2;
    }
    static const char alphabet[] = "etaoinshrdlucmfwypvbgkjqxz      \n";
    std::vector<char> block(1 << 20);
    uint64_t state = 0x2545F4914F6CDD1Dull;
    for (int part = 1; part <= count; ++part) {
        const std::string path = dir + "/part" + std::to_string(part) + ".dat";
        FILE *file = std::fopen(path.c_str(), "wb");
        if (!file) {
            std::perror(path.c_str());
            return 1;
        }
        bool ok = true;
        for (int m = 0; m < mib && ok; ++m) {
            for (char &c : block) {
                state ^= state << 13;
                state ^= state >> 7;
                state ^= state << 17;
                c = alphabet[(state >> 32) % (sizeof alphabet - 1)];
            }
            ok = std::fwrite(block.data(), 1, block.size(), file) == block.size();
        }
        if (std::fclose(file) != 0 || !ok) {
            std::fprintf(stderr, "bulkfiles: cannot write %s\n", path.c_str());
            return 1;
        }
    }
    return 0;
}
