/*
 * Hands out the path of a black still of a requested size, writing the file on the first request
 * for that size and returning the remembered path afterwards. The folder, the map of pictures made
 * and the file being written share one lock, so two threads asking for the same size cannot write
 * it twice.
 */
#include "compose/black_picture.h"

#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>

namespace tavlo::compose {

namespace fs = std::filesystem;

namespace {

// The process's folder, made private (mkdtemp) and removed at exit.
class Folder {
  public:
    ~Folder() {
        if (path_.empty()) return;
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const fs::path& Get() {
        if (path_.empty()) {
            std::string templ = (fs::temp_directory_path() / "tavlo-black-XXXXXX").string();
            if (!mkdtemp(templ.data()))
                throw std::runtime_error("cannot make a folder for a black picture in " + templ);
            // Assigned only once mkdtemp has filled in the X's: after a failure the path stays
            // empty, so the next call tries again and the destructor removes nothing.
            path_ = templ;
        }
        return path_;
    }

  private:
    fs::path path_;
};

}  // namespace

fs::path BlackPicture(int32_t width, int32_t height) {
    static std::mutex lock;
    static Folder folder;
    static std::map<std::pair<int32_t, int32_t>, fs::path> made;
    std::lock_guard<std::mutex> hold(lock);
    auto it = made.find({width, height});
    if (it != made.end()) return it->second;
    // A binary PPM: FFmpeg reads it as a still picture, and writing one needs no encoder.
    const fs::path file = folder.Get() / ("black-" + std::to_string(width) + "x" + std::to_string(height) + ".ppm");
    {
        std::ofstream out(file, std::ios::binary);
        out << "P6\n" << width << " " << height << "\n255\n";
        const std::string row(static_cast<size_t>(width) * 3, '\0');
        for (int32_t y = 0; y < height; ++y) out.write(row.data(), static_cast<std::streamsize>(row.size()));
        // Flushing first brings out errors still held in the buffer; a throw here leaves the size
        // out of the map.
        if (!out.flush()) throw std::runtime_error("cannot write a black picture to " + file.string());
    }
    made.emplace(std::make_pair(width, height), file);
    return file;
}

}  // namespace tavlo::compose
