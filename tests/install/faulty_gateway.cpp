// The gateway with one planted fault, which pelkrand_install's self-check must
// report: built in place of mex/Pelkrand.cpp, the real gateway beside it as
// Pelkrand_correct.cpp. PELKRAND_FAULT chooses the fault:
//   values  every value of the result scaled by 1 + 2⁻³⁰, a relative error of 1e-9
//   forms   for a factor in lower form, one value one unit in the last place off,
//           well within any tolerance, so only the bitwise comparison sees it
#define mexFunction correctMexFunction
#include "Pelkrand_correct.cpp"
#undef mexFunction

#include <cstdlib>
#include <cstring>

extern "C" PELKRAND_EXPORT void mexFunction(int nlhs, mxArray* plhs[], int nrhs,
                                           const mxArray* prhs[]) {
    correctMexFunction(nlhs, plhs, nrhs, prhs);
    const char* fault = std::getenv("PELKRAND_FAULT");
    if (fault == nullptr) return;
    double* values = mxGetPr(plhs[0]);
    const std::size_t count = mxGetJc(plhs[0])[mxGetN(plhs[0])];
    const mwIndex* rColumns = mxGetJc(prhs[0]);
    const bool lowerForm = rColumns[1] - rColumns[0] > 1;  // column 0 holds more than R(0, 0)
    if (std::strcmp(fault, "values") == 0) {
        for (std::size_t k = 0; k < count; ++k) values[k] *= 1 + 0x1p-30;
    } else if (std::strcmp(fault, "forms") == 0 && lowerForm && count > 0) {
        std::uint64_t bits;
        std::memcpy(&bits, &values[0], sizeof bits);
        bits ^= 1;
        std::memcpy(&values[0], &bits, sizeof bits);
    }
}
