#pragma once

#include <map>
#include <string>
#include <string_view>

namespace quorvel {

// The files the web page is made of, read into memory once at start-up
// from a fixed list: the page's own (index.html, app.js, style.css from the
// page's folder) and Leaflet's (from the system's libjs-leaflet). A request
// is answered only with one of them, looked up by its exact path, so no
// name a client sends can reach any other file.
class WebFiles {
 public:
  struct File {
    std::string body;
    std::string type;  // Content-Type
  };
  static constexpr const char* kLeafletDir = "/usr/share/javascript/leaflet";

  // False with error set when a file of the list cannot be read.
  bool load(const std::string& pageDir, const std::string& leafletDir, std::string& error);
  // The file served at path ("/" is the page itself), or nullptr.
  const File* find(std::string_view path) const;

 private:
  std::map<std::string, File, std::less<>> files_;
};

}  // namespace quorvel
