// Rendering for the `preview` subcommand: PostScript output to PNG files
// with Ghostscript, one file per page.
#pragma once

#include <string>
#include <vector>

namespace kpq {

// Renders the PostScript file ps at dpi dots per inch. A one-page file gives
// png itself; a file of n pages gives STEM-1.png ... STEM-n.png, where STEM is
// png without its ".png". The pages are rendered into a private folder beside
// png first, so a failed run leaves no partial file under those names.
// Returns 0 with the files written in order in written, or -1 with the
// reason in error (ps unreadable, Ghostscript missing or failing, or no page
// rendered at all).
int render_preview(const std::string& ps, const std::string& png, int dpi, std::vector<std::string>& written,
                   std::string& error);

}  // namespace kpq
