// What a drop of files carries, made plain: which URIs become paths, and their media types.
#include <glib.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "dropped_uris.hpp"
#include "temp_dir.hpp"

namespace fs = std::filesystem;
using platform::gtk::local_paths_from_uris;
using platform::gtk::media_type_by_name;
using platform::gtk::regular_files;
using platform::testing::TempDir;
using platform::testing::write_text;

namespace {

std::string uri_of(const std::string& path) {
  // GLib percent-encodes the absolute path, which gives the same form a file manager puts in a
  // drop.
  char* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  std::string out(uri);
  g_free(uri);
  return out;
}

TEST(DroppedUris, LocalFilesAndFoldersThatExistInTheDropsOrder) {
  TempDir root;
  write_text(root / "b.jpg", "b");
  write_text(root / "Zoë at the lake.jpg", "z");
  write_text(root / "notes.txt", "n");
  fs::create_directories(root / "album");
  fs::create_symlink(root / "nowhere", root / "dangling.jpg");

  // Kept: existing local files and folders, any file type, a localhost host, and repeats, all in
  // drop order. Dropped: other schemes, other hosts, missing files, dangling links, non-URIs,
  // empty strings and non-UTF-8 paths.
  const std::vector<std::string> uris = {
      uri_of(root / "b.jpg"),
      "https://example.com/picture.jpg",
      uri_of(root / "Zoë at the lake.jpg"),  // percent-encoded blank and letters
      "file://otherhost" + (root / "b.jpg"),
      uri_of(root / "gone.jpg"),
      uri_of(root / "dangling.jpg"),
      uri_of(root / "album"),
      "file://localhost" + (root / "notes.txt"),
      "data:image/png;base64,AAAA",
      "not a uri",
      "",
      "file:///%FF%FE.jpg",  // not UTF-8
      uri_of(root / "b.jpg"),
  };
  EXPECT_EQ(local_paths_from_uris(uris),
            (std::vector<std::string>{root / "b.jpg", root / "Zoë at the lake.jpg", root / "album",
                                      root / "notes.txt", root / "b.jpg"}));
  // An empty drop gives an empty list, not an error.
  EXPECT_TRUE(local_paths_from_uris({}).empty());
}

TEST(DroppedUris, MediaTypesByNameAsTheSystemDatabaseGivesThem) {
  TempDir root;
  fs::create_directories(root / "album.jpg");
  struct Case {
    std::string name;
    std::string type;
  };
  // Matching ignores case, as a.JPG shows. A name with no known extension gives an empty type, not
  // a fallback type.
  const Case cases[] = {
      {"a.jpg", "image/jpeg"},   {"a.JPG", "image/jpeg"},  {"a.jpeg", "image/jpeg"},
      {"a.png", "image/png"},    {"a.webp", "image/webp"}, {"a.gif", "image/gif"},
      {"a.bmp", "image/bmp"},    {"a.txt", "text/plain"},  {"no-extension", ""},
      {"Zoë.jpg", "image/jpeg"},
  };
  for (const Case& c : cases) EXPECT_EQ(media_type_by_name(root / c.name), c.type) << c.name;
  // A folder is a folder, whatever its name says.
  EXPECT_EQ(media_type_by_name(root / "album.jpg"), "inode/directory");
}

TEST(DroppedUris, OnlyRegularFilesCanBeHandedOnAsFiles) {
  TempDir root;
  write_text(root / "a.jpg", "a");
  write_text(root / "b.png", "b");
  fs::create_directories(root / "album.jpg");
  fs::create_symlink(root / "b.png", root / "link.png");
  fs::create_symlink(root / "album.jpg", root / "folder-link.jpg");
  ASSERT_EQ(::mkfifo((root / "pipe.jpg").c_str(), 0600), 0);
  // Links to regular files are kept under the link's own path. Folders, a FIFO, a device, missing
  // paths and links to folders are dropped, and order is kept.
  const std::vector<std::string> dropped = {root / "b.png",     root / "album.jpg", root / "pipe.jpg",
                                            root / "link.png",  "/dev/null",        root / "gone.jpg",
                                            root / "folder-link.jpg", root / "a.jpg"};
  EXPECT_EQ(regular_files(dropped), (std::vector<std::string>{root / "b.png", root / "link.png", root / "a.jpg"}));
  EXPECT_TRUE(regular_files({}).empty());
}

}  // namespace
