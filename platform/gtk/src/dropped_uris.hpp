#pragma once
// What a drop of files from another program carries, made plain: the local files and folders it
// names, and the media type of each. GLib only, no window system.
#include <string>
#include <vector>

namespace platform::gtk {

// The paths of the `file:` URIs of a drop (no host, or "localhost") that name an existing file or
// folder, in the drop's order. Other URIs, paths that are gone, and names that are not UTF-8 (which
// the page could not be given as they are) are left out, each with a line on standard error.
std::vector<std::string> local_paths_from_uris(const std::vector<std::string>& uris);

// The paths among `paths` that name regular files (links followed), in their order: what can be
// handed to the web view as files, where a folder, a pipe or a device cannot.
std::vector<std::string> regular_files(const std::vector<std::string>& paths);

// The media type the system's type database gives a file by its name alone, as the web view types
// the files the user picks: "image/jpeg" for "a.JPG", "" when the name tells nothing. A folder is
// "inode/directory".
std::string media_type_by_name(const std::string& path);

}  // namespace platform::gtk
