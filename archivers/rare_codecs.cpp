// The rare methods' libraries (rare_codecs.h), loaded by their sonames.
#include "archivers/rare_codecs.h"

#include <dlfcn.h>

#include <initializer_list>

namespace {

// A library's table of functions once loaded, or why it is not.
template <typename Table>
struct Loaded {
  Table table;
  bool ok = false;
  std::string why;
};

// The first of `names` that loads, or nullptr with why the first did not.
void* open_library(std::initializer_list<const char*> names, std::string& why) {
  for (const char* name : names)
    if (void* handle = dlopen(name, RTLD_NOW | RTLD_LOCAL)) return handle;
  const char* error = dlerror();
  why = std::string(*names.begin()) + " cannot be loaded";
  if (error) why += std::string(": ") + error;
  return nullptr;
}

// Takes `symbol` of `handle` into `function`; false, with why, when the
// library has none.
template <typename Function>
bool take(void* handle, const char* symbol, Function& function, std::string& why) {
  function = reinterpret_cast<Function>(dlsym(handle, symbol));
  if (!function) why = std::string("the library has no ") + symbol;
  return function != nullptr;
}

}  // namespace

const Bzip2Library* bzip2_library(std::string& why) {
  static const Loaded<Bzip2Library> loaded = [] {
    Loaded<Bzip2Library> l;
    // Debian's soname keeps the minor version; other systems' do not.
    if (void* h = open_library({"libbz2.so.1.0", "libbz2.so.1"}, l.why))
      l.ok = take(h, "BZ2_bzDecompressInit", l.table.decompress_init, l.why) &&
             take(h, "BZ2_bzDecompress", l.table.decompress, l.why) &&
             take(h, "BZ2_bzDecompressEnd", l.table.decompress_end, l.why);
    return l;
  }();
  why = loaded.why;
  return loaded.ok ? &loaded.table : nullptr;
}

const LzmaLibrary* lzma_library(std::string& why) {
  static const Loaded<LzmaLibrary> loaded = [] {
    Loaded<LzmaLibrary> l;
    if (void* h = open_library({"liblzma.so.5"}, l.why))
      l.ok = take(h, "lzma_raw_decoder", l.table.raw_decoder, l.why) &&
             take(h, "lzma_stream_decoder", l.table.stream_decoder, l.why) &&
             take(h, "lzma_code", l.table.code, l.why) &&
             take(h, "lzma_end", l.table.end, l.why);
    return l;
  }();
  why = loaded.why;
  return loaded.ok ? &loaded.table : nullptr;
}

const ZstdLibrary* zstd_library(std::string& why) {
  static const Loaded<ZstdLibrary> loaded = [] {
    Loaded<ZstdLibrary> l;
    if (void* h = open_library({"libzstd.so.1"}, l.why))
      l.ok = take(h, "ZSTD_createDStream", l.table.create_stream, l.why) &&
             take(h, "ZSTD_freeDStream", l.table.free_stream, l.why) &&
             take(h, "ZSTD_DCtx_setParameter", l.table.set_parameter, l.why) &&
             take(h, "ZSTD_decompressStream", l.table.decompress_stream, l.why) &&
             take(h, "ZSTD_isError", l.table.is_error, l.why) &&
             take(h, "ZSTD_getErrorCode", l.table.error_code, l.why);
    return l;
  }();
  why = loaded.why;
  return loaded.ok ? &loaded.table : nullptr;
}
