#include "archivers/member_reader.h"

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <memory>

#include "archivers/little_endian.h"
#include "archivers/rare_codecs.h"
#include "archivers/zip_records.h"

namespace {

constexpr std::size_t kPiece = 64 * 1024;
// The least room a decoder is given to write into: zlib decodes a byte at
// a time when it has less than 258 bytes of room.
constexpr std::size_t kLeastRoom = 4096;
constexpr std::uint16_t kEncryptedFlag = 0x0001;
// The most memory an xz member may ask for: xz -9 asks for 65 MiB.
constexpr std::uint64_t kMemoryLimit = 256ull << 20;

constexpr std::uint16_t kStored = 0, kDeflated = 8, kBzip2 = 12, kLzma = 14, kOldZstd = 20,
                        kZstd = 93, kXz = 95, kAes = 99;

constexpr const char* kDamaged = "the member's data is damaged";
constexpr const char* kCutShort = "the member is cut short";

// Whether a library here reads `method`.
bool read_here(std::uint16_t method) {
  switch (method) {
    case kStored: case kDeflated: case kBzip2: case kLzma: case kOldZstd: case kZstd: case kXz:
      return true;
    default:
      return false;
  }
}

// The compressed bytes of a member, read from the archive a piece at a
// time into `buffer`.
struct Input {
  const ArchiveBytes* bytes = nullptr;
  std::uint64_t at = 0;    // the next byte's offset
  std::uint64_t left = 0;  // how many are still to be read
  std::unique_ptr<char[]> buffer;
  std::size_t capacity = 0;
};

// An Input of the `length` bytes at `offset`, with a buffer no larger than
// they need (a description is a few bytes, and an area holds thousands).
Input input_of(const ArchiveBytes& bytes, std::uint64_t offset, std::uint64_t length) {
  Input in;
  in.bytes = &bytes;
  in.at = offset;
  in.left = length;
  in.capacity = static_cast<std::size_t>(std::clamp<std::uint64_t>(length, 1, kPiece));
  in.buffer = std::make_unique_for_overwrite<char[]>(in.capacity);
  return in;
}

// Reads the next piece of `in` into its buffer, `n` bytes (0 at the end);
// false when the archive gives fewer bytes than it has.
bool next_piece(Input& in, std::size_t& n) {
  n = static_cast<std::size_t>(std::min<std::uint64_t>(in.capacity, in.left));
  if (n > 0 && in.bytes->read(in.at, in.buffer.get(), n) != n) return false;
  in.at += n;
  in.left -= n;
  return true;
}

// Where a member's uncompressed bytes go: to the sink, counted, with their
// CRC when the member is read whole.
struct Output {
  const MemberSink* sink = nullptr;
  std::uint64_t size = 0;   // as the directory gives it
  std::uint64_t limit = 0;  // at most this many are given
  bool whole = false;       // size within limit: read to its end and checked
  std::uint64_t given = 0;
  std::uint32_t crc = 0;
  bool full = false;        // limit reached: nothing more is read
  std::string why;          // a failure: the sink's, or data past the size
};

// Gives `n` bytes at `data` to `out`; false when no more is wanted (the
// limit reached, or a failure in out.why).
bool give(Output& out, const char* data, std::size_t n) {
  if (out.whole && n > out.size - out.given) {
    out.why = "the member holds more than the " + std::to_string(out.size) +
              " bytes its directory gives";
    return false;
  }
  if (!out.whole && n >= out.limit - out.given) {
    n = static_cast<std::size_t>(out.limit - out.given);
    out.full = true;
  }
  if (out.whole)
    out.crc = static_cast<std::uint32_t>(crc32_z(out.crc, reinterpret_cast<const Bytef*>(data), n));
  out.given += n;
  if (n > 0) out.why = (*out.sink)(data, n);
  return out.why.empty() && !out.full;
}

// A stored member: its bytes as they are.
std::string copy_stored(Input& in, Output& out) {
  for (;;) {
    std::size_t n = 0;
    if (!next_piece(in, n)) return kCutShort;
    if (n == 0 || !give(out, in.buffer.get(), n)) return "";
  }
}

// Where one step of a decoder reads and writes; it moves both on.
struct Stream {
  const char* in = nullptr;
  std::size_t in_left = 0;
  char* out = nullptr;
  std::size_t out_left = 0;
};

// What one step of a decoder found.
enum class Step { going, ended, damaged, needs_memory, no_memory };

// One step of a method's library over `stream`; `last` when the input it
// holds is all there is.
using DecoderStep = std::function<Step(Stream& stream, bool last)>;

// Runs `step` over the compressed bytes of `in` until its stream ends, its
// data is found damaged, or `out` wants no more; "" or why it stopped
// short.  A stream that has not ended when its bytes do is damaged.
std::string decode(Input& in, Output& out, const DecoderStep& step) {
  // Room for what the member can give, and a byte more to see at once one
  // that holds more than its directory says: at most a piece, and at least
  // what zlib's fast loop asks for.
  const std::size_t room = static_cast<std::size_t>(std::clamp<std::uint64_t>(
      std::min<std::uint64_t>(out.whole ? out.size : out.limit, kPiece - 1) + 1, kLeastRoom, kPiece));
  const auto buffer = std::make_unique_for_overwrite<char[]>(room);
  Stream s;
  bool last = false;
  for (;;) {
    if (s.in_left == 0 && !last) {
      std::size_t n = 0;
      if (!next_piece(in, n)) return kCutShort;
      s.in = in.buffer.get();
      s.in_left = n;
      last = in.left == 0;
    }
    const std::size_t offered = s.in_left;
    s.out = buffer.get();
    s.out_left = room;
    const Step result = step(s, last);
    if (result == Step::damaged) return kDamaged;
    if (result == Step::no_memory) return "there is not enough memory to read the member";
    if (result == Step::needs_memory)
      return "the member needs more than " + std::to_string(kMemoryLimit >> 20) +
             " MiB of memory to be read";
    const std::size_t produced = room - s.out_left;
    if (!give(out, buffer.get(), produced) || result == Step::ended) return "";
    // Nothing taken and nothing given: no more can come of these bytes.
    if (produced == 0 && s.in_left == offered && (last || s.in_left > 0)) return kDamaged;
  }
}

// zlib's inflater, ended when it goes.
struct Inflater {
  z_stream z{};
  bool ready = false;
  ~Inflater() {
    if (ready) inflateEnd(&z);
  }
};

// A deflated member, through zlib.
std::string inflate_member(Input& in, Output& out) {
  Inflater inflater;
  if (inflateInit2(&inflater.z, -MAX_WBITS) != Z_OK) return "cannot inflate the member";
  inflater.ready = true;
  z_stream& z = inflater.z;
  return decode(in, out, [&z](Stream& s, bool last) {
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(s.in));
    z.avail_in = static_cast<uInt>(std::min<std::size_t>(s.in_left, UINT_MAX));
    z.next_out = reinterpret_cast<Bytef*>(s.out);
    z.avail_out = static_cast<uInt>(s.out_left);
    const uInt in_before = z.avail_in, out_before = z.avail_out;
    // With all the input given, Z_FINISH: a stream that ends in this call
    // needs no 32 KiB window kept.
    const int status = inflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
    s.in += in_before - z.avail_in;
    s.in_left -= in_before - z.avail_in;
    s.out += out_before - z.avail_out;
    s.out_left -= out_before - z.avail_out;
    if (status == Z_STREAM_END) return Step::ended;
    if (status == Z_MEM_ERROR) return Step::no_memory;
    return status == Z_OK || status == Z_BUF_ERROR ? Step::going : Step::damaged;
  });
}

// libbz2's decompressor, ended when it goes.
struct Bunzipper {
  const Bzip2Library& bzip2;
  bz_stream bz{};
  bool ready = false;
  ~Bunzipper() {
    if (ready) bzip2.decompress_end(&bz);
  }
};

// A bzip2 member, through libbz2.
std::string bunzip_member(Input& in, Output& out) {
  std::string why;
  const Bzip2Library* bzip2 = bzip2_library(why);
  if (!bzip2) return "cannot read the bzip2 member: " + why;
  Bunzipper bunzipper{*bzip2};
  if (bzip2->decompress_init(&bunzipper.bz, 0, 0) != BZ_OK) return "cannot read the bzip2 member";
  bunzipper.ready = true;
  bz_stream& bz = bunzipper.bz;
  return decode(in, out, [&bz, bzip2](Stream& s, bool) {
    bz.next_in = const_cast<char*>(s.in);
    bz.avail_in = static_cast<unsigned>(std::min<std::size_t>(s.in_left, UINT_MAX));
    bz.next_out = s.out;
    bz.avail_out = static_cast<unsigned>(s.out_left);
    const unsigned in_before = bz.avail_in, out_before = bz.avail_out;
    const int status = bzip2->decompress(&bz);
    s.in += in_before - bz.avail_in;
    s.in_left -= in_before - bz.avail_in;
    s.out += out_before - bz.avail_out;
    s.out_left -= out_before - bz.avail_out;
    if (status == BZ_STREAM_END) return Step::ended;
    if (status == BZ_MEM_ERROR) return Step::no_memory;
    return status == BZ_OK ? Step::going : Step::damaged;
  });
}

// A liblzma stream, ended when it goes.
struct LzmaStream {
  const LzmaLibrary& library;
  lzma_stream strm = LZMA_STREAM_INIT;
  ~LzmaStream() { library.end(&strm); }
};

// Runs a liblzma decoder set up in `lzma` over the member's bytes.
std::string run_lzma(LzmaStream& lzma, Input& in, Output& out) {
  lzma_stream& strm = lzma.strm;
  const LzmaLibrary& library = lzma.library;
  return decode(in, out, [&strm, &library](Stream& s, bool last) {
    strm.next_in = reinterpret_cast<const std::uint8_t*>(s.in);
    strm.avail_in = s.in_left;
    strm.next_out = reinterpret_cast<std::uint8_t*>(s.out);
    strm.avail_out = s.out_left;
    // All of the input given: the decoder may say the stream is cut short.
    const lzma_ret status = library.code(&strm, last ? LZMA_FINISH : LZMA_RUN);
    s.in += s.in_left - strm.avail_in;
    s.in_left = strm.avail_in;
    s.out += s.out_left - strm.avail_out;
    s.out_left = strm.avail_out;
    if (status == LZMA_STREAM_END) return Step::ended;
    if (status == LZMA_MEM_ERROR) return Step::no_memory;
    if (status == LZMA_MEMLIMIT_ERROR) return Step::needs_memory;
    return status == LZMA_OK || status == LZMA_BUF_ERROR ? Step::going : Step::damaged;
  });
}

// An LZMA member (method 14): a 4-byte header (the encoder's version and
// the size of the properties), 5 bytes of properties, then the raw LZMA
// stream, its end marker optional, since the size is known.
std::string unlzma_member(const ArchiveBytes& bytes, std::uint64_t data, std::uint64_t compressed,
                          Output& out) {
  std::string why;
  const LzmaLibrary* library = lzma_library(why);
  if (!library) return "cannot read the LZMA member: " + why;
  char header[9];
  if (compressed < sizeof header) return kDamaged;
  if (bytes.read(data, header, sizeof header) != sizeof header) return kCutShort;
  if (get16(header + 2) != 5) return kDamaged;
  unsigned char properties = static_cast<unsigned char>(header[4]);
  if (properties >= 9 * 5 * 5) return kDamaged;
  lzma_options_lzma options{};
  options.lc = properties % 9;
  properties /= 9;
  options.lp = properties % 5;
  options.pb = properties / 5u;
  // A dictionary larger than the member is never used: it is not given
  // the memory a damaged or hostile header asks for.
  const std::uint64_t most = std::max<std::uint64_t>(out.size, LZMA_DICT_SIZE_MIN);
  options.dict_size = static_cast<std::uint32_t>(
      std::clamp<std::uint64_t>(get32(header + 5), LZMA_DICT_SIZE_MIN, most));
  options.ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
  options.ext_size_low = static_cast<std::uint32_t>(out.size);
  options.ext_size_high = static_cast<std::uint32_t>(out.size >> 32);
  const lzma_filter filters[] = {{LZMA_FILTER_LZMA1EXT, &options},
                                 {LZMA_VLI_UNKNOWN, nullptr}};
  LzmaStream lzma{*library};
  const lzma_ret status = library->raw_decoder(&lzma.strm, filters);
  if (status == LZMA_MEM_ERROR) return "cannot read the LZMA member: out of memory";
  if (status != LZMA_OK) return kDamaged;
  Input in = input_of(bytes, data + sizeof header, compressed - sizeof header);
  return run_lzma(lzma, in, out);
}

// An xz member (method 95): one .xz stream.
std::string unxz_member(Input& in, Output& out) {
  std::string why;
  const LzmaLibrary* library = lzma_library(why);
  if (!library) return "cannot read the xz member: " + why;
  LzmaStream lzma{*library};
  if (library->stream_decoder(&lzma.strm, kMemoryLimit, 0) != LZMA_OK)
    return "cannot read the xz member";
  return run_lzma(lzma, in, out);
}

// libzstd's decompressor, freed when it goes.
struct ZstdStream {
  const ZstdLibrary& library;
  ZSTD_DStream* stream = library.create_stream();
  ~ZstdStream() { library.free_stream(stream); }
};

// A zstd member (method 93, or 20 as some writers number it): one frame
// or more, each to its end.
std::string unzstd_member(Input& in, Output& out) {
  std::string why;
  const ZstdLibrary* library = zstd_library(why);
  if (!library) return "cannot read the zstd member: " + why;
  ZstdStream zstd{*library};
  if (!zstd.stream) return "cannot read the zstd member";
  // The same memory as for xz: a window of 2^28 bytes at most.
  library->set_parameter(zstd.stream, ZSTD_d_windowLogMax, 28);
  ZSTD_DStream* stream = zstd.stream;
  return decode(in, out, [stream, library](Stream& s, bool last) {
    ZSTD_inBuffer input{s.in, s.in_left, 0};
    ZSTD_outBuffer output{s.out, s.out_left, 0};
    // 0: the frame has ended and all it holds is given.
    const std::size_t frame_left = library->decompress_stream(stream, &output, &input);
    s.in += input.pos;
    s.in_left -= input.pos;
    s.out += output.pos;
    s.out_left -= output.pos;
    if (library->is_error(frame_left)) {
      const ZSTD_ErrorCode code = library->error_code(frame_left);
      if (code == ZSTD_error_memory_allocation) return Step::no_memory;
      return code == ZSTD_error_frameParameter_windowTooLarge ? Step::needs_memory : Step::damaged;
    }
    // The last frame has ended, with no bytes after it.
    if (frame_left == 0 && last && s.in_left == 0) return Step::ended;
    return Step::going;
  });
}

}  // namespace

std::string method_name(std::uint16_t method) {
  const char* name = nullptr;
  switch (method) {
    case 0: name = "stored"; break;
    case 1: name = "Shrink"; break;
    case 2: case 3: case 4: case 5: name = "Reduce"; break;
    case 6: name = "Implode"; break;
    case 8: name = "Deflate"; break;
    case 9: name = "Deflate64"; break;
    case 10: name = "PKWARE DCL Implode"; break;
    case 12: name = "bzip2"; break;
    case 14: name = "LZMA"; break;
    case 16: name = "IBM z/OS CMPSC"; break;
    case 18: name = "IBM TERSE"; break;
    case 19: name = "IBM LZ77 z"; break;
    case 20: case 93: name = "zstd"; break;
    case 94: name = "MP3"; break;
    case 95: name = "xz"; break;
    case 96: name = "JPEG"; break;
    case 97: name = "WavPack"; break;
    case 98: name = "PPMd"; break;
    case 99: name = "WinZip AES"; break;
    default: break;
  }
  const std::string number = "method " + std::to_string(method);
  return name ? std::string(name) + " (" + number + ")" : number;
}

std::string why_unreadable(const ArchiveBytes& bytes, const ArchiveLayout& layout,
                           std::size_t index) {
  std::uint64_t end = 0;
  if (std::string why = check_member(bytes, layout, index, end); !why.empty()) return why;
  const CentralEntry entry = layout.members[index];
  if (entry.method() == kAes) return "the member is encrypted (" + method_name(kAes) + ")";
  if (entry.flags() & kEncryptedFlag) return "the member is encrypted";
  if (!read_here(entry.method()))
    return "the member is compressed with " + method_name(entry.method()) +
           ", which pkunzip does not read";
  return "";
}

std::string read_member(const ArchiveBytes& bytes, const ArchiveLayout& layout, std::size_t index,
                        std::uint64_t limit, const MemberSink& sink) {
  const CentralEntry entry = layout.members[index];
  char header[kLocalHeaderSize];
  if (bytes.read(entry.offset, header, sizeof header) != sizeof header) return kCutShort;
  const std::uint64_t data =
      entry.offset + kLocalHeaderSize + get16(header + 26) + get16(header + 28);
  Output out;
  out.sink = &sink;
  out.size = entry.uncompressed_size();
  out.limit = limit;
  out.whole = out.size <= limit;
  std::string why;
  if (entry.method() == kLzma) {
    why = unlzma_member(bytes, data, entry.compressed_size, out);
  } else {
    Input in = input_of(bytes, data, entry.compressed_size);
    switch (entry.method()) {
      case kStored: why = copy_stored(in, out); break;
      case kDeflated: why = inflate_member(in, out); break;
      case kBzip2: why = bunzip_member(in, out); break;
      case kXz: why = unxz_member(in, out); break;
      case kZstd: case kOldZstd: why = unzstd_member(in, out); break;
      default: why = "the member is compressed with " + method_name(entry.method()) +
                     ", which pkunzip does not read";
    }
  }
  if (!out.why.empty()) return out.why;
  if (!why.empty() || !out.whole) return why;
  if (out.given < out.size)
    return "the member's data ends before the " + std::to_string(out.size) +
           " bytes its directory gives";
  if (out.crc != entry.crc()) return "the member fails its CRC check";
  return "";
}
