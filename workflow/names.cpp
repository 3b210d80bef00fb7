/*
 * Upper-cases the typed argument and derives from it the archive name and both archiver command
 * lines, the extract command last because it needs the finished archive name.
 */
#include "workflow/names.h"

#include "services/dos_names.h"
#include "workflow/archiver_calls.h"

std::string upper_case_name(std::string_view argument) {
  std::string typed(argument);
  for (char& c : typed)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 0x20);
  return typed;
}

bool build_names(std::string_view typed_name, Fields& fields) {
  if (typed_name.size() > kMaxTypedName) return false;
  if (!fields.archive_name.assign(typed_name)) return false;
  // The add command names the archive as typed, before the suffix rule.
  if (!build_add_command(fields.add_command, typed_name)) return false;
  // FOO.ARC becomes FOO.ARC.ZIP; A.ZIPPER counts as having its suffix already.
  if (!holds_zip_suffix(typed_name) && !fields.archive_name.append(".ZIP"))
    return false;
  return build_extract_command(fields.extract_command, fields.archive_name.view());
}
