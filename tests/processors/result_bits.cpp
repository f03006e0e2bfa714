// pelkrand_result_bits DATA_DIR [THREADS]: one line per input, "<case> <entries> <digest>",
// the digest covering every row and every value's bit pattern of the result, or
// "<case> error: <message>". Builds for different processors, compilers and lane
// paths print the same lines; the inputs are generated and factored here, by the
// same arithmetic everywhere, so nothing stored is compared. Every thread count
// prints the same lines too.
#include "selected_inverse.h"
#include "lanes.h"
#include "support/csc_fixture.h"
#include "support/generated_inputs.h"

#include <cstdint>
#include <cstdio>
#include <string>

namespace {

using namespace pelkrand::generated;

// FNV-1a over 64-bit words.
struct Digest {
    std::uint64_t h = 0xcbf29ce484222325u;
    void add(std::uint64_t word) {
        for (int b = 0; b < 8; ++b) {
            h ^= (word >> (8 * b)) & 0xffu;
            h *= 0x100000001b3u;
        }
    }
};

void report(const std::string& name, const Inputs& in, unsigned threads) {
    const pelkrand::CscView v = in.V ? in.V->view() : pelkrand::CscView{};
    try {
        const pelkrand::SparseColumns result =
            pelkrand::computeSelectedInverse(in.R.view(), in.S.view(), in.V ? &v : nullptr, threads);
        Digest d;
        for (std::uint64_t s : result.start) d.add(s);
        for (const pelkrand::ColumnEntry& e : result.entries) {
            d.add(e.row);
            d.add(pelkrand::test::bitsOf(e.value));
        }
        std::printf("%s %llu %016llx\n", name.c_str(),
                    static_cast<unsigned long long>(result.entries.size()),
                    static_cast<unsigned long long>(d.h));
    } catch (const pelkrand::InversionError& e) {
        std::printf("%s error: %s\n", name.c_str(), e.what());
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: %s DATA_DIR [THREADS]\n", argv[0]);
        return 2;
    }
    const unsigned threads = argc == 3 ? static_cast<unsigned>(std::stoul(argv[2])) : 1;
    std::fprintf(stderr, "lanes: %s\n", pelkrand::pickLanes().name);
    // Generated factors, each kind from its own seeds; both forms where a kind
    // gives one, V where it gives one.
    forEachGeneratedInput(0x9e3779b97f4a7c15u,
                          [&](const std::string& name, const Inputs& in) { report(name, in, threads); });
    const std::string dir = argv[1];
    for (const char* file : {"bcsstk01.mtx", "bcsstk02.mtx", "494_bus.mtx", "dwt_992.mtx",
                             "jagmesh7.mtx"}) {
        for (bool fill : {true, false}) {
            const Columns R = realFactor(dir + "/" + file, fill);
            if (R.empty()) {
                std::fprintf(stderr, "cannot read %s/%s\n", dir.c_str(), file);
                return 1;
            }
            const std::string name = std::string(file) + (fill ? "/fill" : "/own");
            report(name + "/lower", lowerInputs(R, patternOf(R)), threads);
            report(name + "/upper", upperInputs(R, patternOf(R)), threads);
        }
    }
    return 0;
}
