#pragma once
// The shell's own drop target for files dragged from other programs onto a window: the web view
// never sees such drags (its own road gives the page empty drops here). Drags that start in the
// page itself are left to the web view.
#include <webkit2/webkit2.h>

#include <functional>

#include "platform/plugin.hpp"

namespace platform::gtk {

// Reports each such drag over `view`: its entry and moves (pointer in the page's CSS pixels),
// its leaving, and its drop with the local files and folders it carries. Lives as long as the view.
void take_file_drops(WebKitWebView* view, std::function<void(const DragEvent&)> report);

}  // namespace platform::gtk
