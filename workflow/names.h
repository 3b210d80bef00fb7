// How the argument becomes the archive name and the archiver command lines.
#pragma once

#include <string>
#include <string_view>

#include "workflow/stages.h"

// The longest typed name: what fits the add command field.
constexpr std::size_t kMaxTypedName = 53;

// `argument` with a to z made upper case, every other byte unchanged.
std::string upper_case_name(std::string_view argument);

// Fills the archive name and both command fields from `typed_name`.  False,
// with nothing past any field's width, when a name or command would not
// fit.
bool build_names(std::string_view typed_name, Fields& fields);
