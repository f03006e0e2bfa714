/* Stand-in for the host's MEX and matrix C interface: just the calls Pelkrand
   makes, with the 64-bit-index (v7.3) entry points. For building and testing
   only; inside a host the module binds the host's own libraries. */
#ifndef PELKRAND_STANDIN_MEX_H
#define PELKRAND_STANDIN_MEX_H

#include <stdbool.h>
#include <stddef.h>

/* On Windows the stand-in DLLs export their functions, so that linking them makes
   an import library, and every user imports them: STANDIN_MX_API for libmx.dll,
   STANDIN_MEX_API for libmex.dll. Elsewhere every function is exported anyway. */
#if defined(_WIN32) && defined(PELKRAND_BUILDING_STANDIN_MX)
#define STANDIN_MX_API __declspec(dllexport)
#elif defined(_WIN32)
#define STANDIN_MX_API __declspec(dllimport)
#else
#define STANDIN_MX_API
#endif
#if defined(_WIN32) && defined(PELKRAND_BUILDING_STANDIN_MEX)
#define STANDIN_MEX_API __declspec(dllexport)
#elif defined(_WIN32)
#define STANDIN_MEX_API __declspec(dllimport)
#else
#define STANDIN_MEX_API
#endif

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
STANDIN_MEX_API void mexErrMsgTxt(const char* message);

STANDIN_MX_API bool mxIsSparse(const mxArray* array);
STANDIN_MX_API bool mxIsComplex(const mxArray* array);
STANDIN_MX_API bool mxIsDouble(const mxArray* array);
STANDIN_MX_API bool mxIsEmpty(const mxArray* array);
STANDIN_MX_API size_t mxGetNumberOfElements(const mxArray* array);
STANDIN_MX_API size_t mxGetM(const mxArray* array);
STANDIN_MX_API size_t mxGetN(const mxArray* array);
STANDIN_MX_API mwIndex* mxGetIr(const mxArray* array);
STANDIN_MX_API mwIndex* mxGetJc(const mxArray* array);
STANDIN_MX_API double* mxGetPr(const mxArray* array);
STANDIN_MX_API mxArray* mxCreateSparse(mwSize m, mwSize n, mwSize nzmax, mxComplexity complexity);

/* The module's entry point. */
void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]);

#ifdef __cplusplus
}
#endif

#endif
