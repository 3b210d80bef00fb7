#include "workflow/file_id_diz.h"

#include <optional>

#include "workflow/archiver_calls.h"
#include "workflow/text_rules.h"

std::string diz_first_line(std::string_view bytes) {
  std::string line;
  auto take = [&]() -> std::optional<std::string> {
    const std::string_view text = trim_blanks(line);
    std::optional<std::string> found;
    if (!text.empty()) found = std::string(trim_blanks(text.substr(0, kMaxDescription)));
    line.clear();
    return found;
  };
  for (char c : bytes) {
    if (c == kCtrlZ) break;
    if (c == '\r') continue;
    if (c != '\n') {
      line += c;
      continue;
    }
    if (auto found = take()) return *found;
  }
  return take().value_or("");
}
