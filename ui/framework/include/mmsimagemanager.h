// The one image cache: every image attribute that loads a file takes a reference on the entry
// of that exact path; only releaseImage drops them.
#pragma once

#include <memory>
#include <string>

namespace mmsgui {
struct Image;
}

class MMSImageManager {
  public:
    // Drops one reference of folder + "/" + file.
    void releaseImage(const std::string& folder, const std::string& file);
    void releaseImage(const std::string& path);

    // Framework-internal: takes a reference (decoding the PNG on the first one); null when the
    // file is missing or not a PNG (logged once per path).
    std::shared_ptr<mmsgui::Image> acquire(const std::string& path);
    // References held on `path` (0 when not cached).
    int references(const std::string& path);
};

MMSImageManager* mmsImageManager();
