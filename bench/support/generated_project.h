// The project document of the benchmarks: machines with pages of widgets, global pages, and many
// lines with synoptic views, recipes, presentations, widget bindings and localizations, beside
// connections, profiles, libraries, permissions and the system and content localizations. Its id
// and runtime id are "plant-7", its revision 42. Every draft in it (machine configurations, line
// presentations, global pages) and its icon library pass the compiler, so the whole project is
// valid.
#pragma once

#include <string>

namespace benchsupport {

// The JSON text of a project of `machines` machines of `pages` pages with `widgets` widgets each,
// and `lines` lines (20, 2, 280, 80 make about 5 MB).
std::string GeneratedProject(int machines, int pages, int widgets, int lines);

// The project the route and shared benchmarks load, about 5 MB, made once per process.
const std::string& FiveMegabyteProject();

}  // namespace benchsupport
