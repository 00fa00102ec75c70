// The preview page's files (page/), built into the program: the server
// answers with these and never with a file it would look up by name.
#ifndef TAVLO_PREVIEW_PAGE_ASSETS_H
#define TAVLO_PREVIEW_PAGE_ASSETS_H

#include <string_view>

namespace tavlo::preview {

// The text of "index.html", "page.js" or "page.css"; empty for any other name.
std::string_view PageFile(std::string_view name);

}  // namespace tavlo::preview

#endif  // TAVLO_PREVIEW_PAGE_ASSETS_H
