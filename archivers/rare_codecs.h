// libbz2, liblzma and libzstd, which only members of rare methods need:
// loaded (dlopen) the first time such a member is read, not at every
// start, where linking them cost each blurber and pkunzip run about
// 0.3 ms.  The real libraries, with the prototypes of their own headers.
#pragma once

#include <bzlib.h>
#include <lzma.h>
#include <zstd.h>
#include <zstd_errors.h>

#include <string>

// The functions of libbz2 that the member reader calls.
struct Bzip2Library {
  decltype(&BZ2_bzDecompressInit) decompress_init = nullptr;
  decltype(&BZ2_bzDecompress) decompress = nullptr;
  decltype(&BZ2_bzDecompressEnd) decompress_end = nullptr;
};

// The functions of liblzma that the member reader calls.
struct LzmaLibrary {
  decltype(&lzma_raw_decoder) raw_decoder = nullptr;
  decltype(&lzma_stream_decoder) stream_decoder = nullptr;
  decltype(&lzma_code) code = nullptr;
  decltype(&lzma_end) end = nullptr;
};

// The functions of libzstd that the member reader calls.
struct ZstdLibrary {
  decltype(&ZSTD_createDStream) create_stream = nullptr;
  decltype(&ZSTD_freeDStream) free_stream = nullptr;
  decltype(&ZSTD_DCtx_setParameter) set_parameter = nullptr;
  decltype(&ZSTD_decompressStream) decompress_stream = nullptr;
  decltype(&ZSTD_isError) is_error = nullptr;
  decltype(&ZSTD_getErrorCode) error_code = nullptr;
};

// Each library, loaded once for the whole process (safe from any thread);
// nullptr when it cannot be, with why in `why` ("libbz2.so.1.0 cannot be
// loaded: ...").
const Bzip2Library* bzip2_library(std::string& why);
const LzmaLibrary* lzma_library(std::string& why);
const ZstdLibrary* zstd_library(std::string& why);
