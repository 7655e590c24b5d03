// Define and linearization fields. The role token is the identifier form of a role name that
// every generated axis id uses ("axis." + axis id + "." + token).
#pragma once

#include <string>
#include <string_view>

namespace authoring {

// `role` decomposed canonically, without the combining diacritical marks U+0300..U+036F, in
// lower case, every run of characters other than a-z and 0-9 written "-", without leading and
// trailing "-": "speedMaximum" gives "speedmaximum", "Velocità Max" gives "velocita-max".
std::string roleToken(std::string_view role);

}  // namespace authoring
