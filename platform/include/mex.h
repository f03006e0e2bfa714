/* Stand-in for the host's MEX and matrix C interface: just the calls Pelkrand
   makes, with the 64-bit-index (v7.3) entry points. For building and testing
   only; inside a host the module binds the host's own libraries. */
#ifndef PELKRAND_STANDIN_MEX_H
#define PELKRAND_STANDIN_MEX_H

#include <stdbool.h>
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct mxArray_tag mxArray; /* opaque: only ever used through pointers */
typedef size_t mwIndex;
typedef size_t mwSize;
typedef enum { mxREAL = 0, mxCOMPLEX = 1 } mxComplexity;

/* The sparse accessors and constructor are bound at interface version 7.3. */
#define mxGetIr mxGetIr_730
#define mxGetJc mxGetJc_730
#define mxCreateSparse mxCreateSparse_730

/* Ends the call with an error; does not return. */
void mexErrMsgTxt(const char* message);

bool mxIsSparse(const mxArray* array);
bool mxIsComplex(const mxArray* array);
bool mxIsDouble(const mxArray* array);
bool mxIsEmpty(const mxArray* array);
size_t mxGetNumberOfElements(const mxArray* array);
size_t mxGetM(const mxArray* array);
size_t mxGetN(const mxArray* array);
mwIndex* mxGetIr(const mxArray* array);
mwIndex* mxGetJc(const mxArray* array);
double* mxGetPr(const mxArray* array);
mxArray* mxCreateSparse(mwSize m, mwSize n, mwSize nzmax, mxComplexity complexity);

/* The module's entry point. */
void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]);

#ifdef __cplusplus
}
#endif

#endif
