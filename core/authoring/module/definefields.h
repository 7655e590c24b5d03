// The role token: the identifier form of a role name that every generated axis id uses ("axis." +
// axis id + "." + token). The Define and linearization fields that carry it are made by the
// composition stage (composition/definefields.h).
#pragma once

#include <string>
#include <string_view>

namespace authoring {

// `role` decomposed canonically, without the combining diacritical marks U+0300..U+036F, in
// lower case, every run of characters other than a-z and 0-9 written "-", without leading and
// trailing "-": "speedMaximum" gives "speedmaximum", "Velocità Max" gives "velocita-max".
std::string roleToken(std::string_view role);

}  // namespace authoring
