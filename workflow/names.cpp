#include "workflow/names.h"

#include "services/command.h"

std::string upper_case_name(std::string_view argument) {
  std::string typed(argument);
  for (char& c : typed)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 0x20);
  return typed;
}

namespace {

// "<program> <name> desc.sdi >nul" into `field`, the name quoted for the
// shell where it needs it.
template <std::size_t W>
bool build_command(TextField<W>& field, std::string_view program, std::string_view name) {
  return field.assign(program) && field.append(shell_word(name)) &&
         field.append(" desc.sdi >nul");
}

}  // namespace

bool build_names(std::string_view typed_name, Fields& fields) {
  if (typed_name.size() > kMaxTypedName) return false;
  if (!fields.archive_name.assign(typed_name)) return false;
  // The add command names the archive as typed, before the suffix rule.
  if (!build_command(fields.add_command, "pkzip -a -k ", typed_name)) return false;
  if (typed_name.find(".ZIP") == std::string_view::npos &&
      !fields.archive_name.append(".ZIP"))
    return false;
  return build_command(fields.extract_command, "pkunzip ", fields.archive_name.view());
}
