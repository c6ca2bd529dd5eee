#pragma once

#include "platform/page_files.h"

namespace zelk {

// The page's files as this build embedded them: "/index.html", its one
// script and its one style sheet under "/assets/". Defined by the source that
// the build generates from the page project (tools/embed_page).
PageFiles embedded_page_files();

}  // namespace zelk
