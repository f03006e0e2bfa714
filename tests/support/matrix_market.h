// Reader for Matrix Market coordinate files (real, integer or pattern; general or
// symmetric), as kept in tests/data.
#pragma once

#include "csc_fixture.h"

#include <cstdint>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace pelkrand::test {

struct MatrixMarket {
    std::uint64_t rows = 0;
    std::uint64_t cols = 0;
    bool symmetric = false;         // only one triangle is stored
    bool pattern = false;           // no values in the file: every entry reads as 1.0
    std::vector<Triplet> entries;   // 0-based, as stored in the file
};

inline MatrixMarket readMatrixMarket(const std::string& path) {
    std::ifstream in(path);
    if (!in) throw std::runtime_error("cannot open " + path);
    std::string line;
    std::getline(in, line);
    std::istringstream banner(line);
    std::string tag, object, format, field, symmetry;
    banner >> tag >> object >> format >> field >> symmetry;
    if (tag != "%%MatrixMarket" || object != "matrix" || format != "coordinate") {
        throw std::runtime_error(path + ": not a Matrix Market coordinate matrix");
    }
    MatrixMarket mm;
    mm.pattern = field == "pattern";
    if (!mm.pattern && field != "real" && field != "integer") {
        throw std::runtime_error(path + ": unsupported field " + field);
    }
    mm.symmetric = symmetry == "symmetric";
    if (!mm.symmetric && symmetry != "general") {
        throw std::runtime_error(path + ": unsupported symmetry " + symmetry);
    }
    while (std::getline(in, line) && (line.empty() || line[0] == '%')) {
    }
    std::uint64_t count = 0;
    if (!(std::istringstream(line) >> mm.rows >> mm.cols >> count)) {
        throw std::runtime_error(path + ": bad size line");
    }
    mm.entries.reserve(count);
    for (std::uint64_t k = 0; k < count; ++k) {
        std::uint64_t r = 0, c = 0;
        double v = 1.0;
        if (!(in >> r >> c) || (!mm.pattern && !(in >> v)) || r < 1 || c < 1 || r > mm.rows ||
            c > mm.cols) {
            throw std::runtime_error(path + ": bad entry " + std::to_string(k + 1));
        }
        mm.entries.push_back({r - 1, c - 1, v});
    }
    return mm;
}

}  // namespace pelkrand::test
