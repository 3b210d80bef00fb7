// Runs one console operation for the pseudo-terminal tests and writes what
// it gave to a file:
//   console_probe OUT keys N    N calls of read_key: their codes
//   console_probe OUT line MAX  read_line with MAX in byte 0: the count, then
//                               the bytes of the text in hex
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "services/console.h"

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  console_setup();
  std::string result;
  if (std::strcmp(argv[2], "keys") == 0) {
    for (int i = std::atoi(argv[3]); i > 0; --i) result += std::to_string(read_key()) + " ";
  } else {
    write_text("> ");
    unsigned char field[64] = {};
    field[0] = static_cast<unsigned char>(std::atoi(argv[3]));
    std::string_view text = read_line(field);
    result = std::to_string(field[1]) + ":";
    for (char c : text) {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%02x", static_cast<unsigned char>(c));
      result += hex;
    }
    if (field[2 + field[1]] != 0) result += " (no zero byte after the text)";
  }
  flush_output();
  FILE* out = std::fopen(argv[1], "w");
  if (!out) return 3;
  std::fputs(result.c_str(), out);
  std::fclose(out);
  return 0;
}
