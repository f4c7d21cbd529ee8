/*
 * Reads a fixed set of page and Leaflet files into memory and serves them by URL path. load() has
 * to succeed before find() returns anything, and requests are then answered from the map without
 * touching the disk.
 */
#include "output/web_files.h"

#include <fstream>
#include <iterator>

namespace quorvel {

namespace {

struct Entry {
  const char* url;
  const char* file;  // under its folder
  bool leaflet;
  const char* type;
};

// The only paths find() can know, matched exactly: the page is under "/", so "/index.html" gives
// nullptr.
constexpr Entry kEntries[] = {
    {"/", "index.html", false, "text/html; charset=utf-8"},
    {"/app.js", "app.js", false, "text/javascript; charset=utf-8"},
    {"/style.css", "style.css", false, "text/css; charset=utf-8"},
    {"/leaflet/leaflet.js", "leaflet.js", true, "text/javascript; charset=utf-8"},
    {"/leaflet/leaflet.css", "leaflet.css", true, "text/css; charset=utf-8"},
    {"/leaflet/images/layers.png", "images/layers.png", true, "image/png"},
    {"/leaflet/images/layers-2x.png", "images/layers-2x.png", true, "image/png"},
    {"/leaflet/images/marker-icon.png", "images/marker-icon.png", true, "image/png"},
    {"/leaflet/images/marker-icon-2x.png", "images/marker-icon-2x.png", true, "image/png"},
    {"/leaflet/images/marker-shadow.png", "images/marker-shadow.png", true, "image/png"},
};

}  // namespace

bool WebFiles::load(const std::string& pageDir, const std::string& leafletDir, std::string& error) {
  files_.clear();
  for (const Entry& e : kEntries) {
    const std::string path = (e.leaflet ? leafletDir : pageDir) + "/" + e.file;
    std::ifstream in(path, std::ios::binary);
    std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // An empty file counts as unreadable too.
    if (!in.is_open() || in.bad() || body.empty()) {
      error =
          "cannot read the web page's file " + path + (e.leaflet ? " (Leaflet, from the package libjs-leaflet)" : "");
      // All or nothing: one bad file drops those already read, so a page is never served with
      // parts missing.
      files_.clear();
      return false;
    }
    files_[e.url] = File{std::move(body), e.type};
  }
  return true;
}

// The pointer refers into files_ and is invalid after the next load(), which clears the map.
const WebFiles::File* WebFiles::find(std::string_view path) const {
  const auto it = files_.find(path);
  return it == files_.end() ? nullptr : &it->second;
}

}  // namespace quorvel
