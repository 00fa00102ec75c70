#include "compose/scratch_folder.h"

#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <system_error>

namespace tavlo::compose {

namespace fs = std::filesystem;

ScratchFolder::~ScratchFolder() {
    if (path_.empty()) return;
    std::error_code ec;
    fs::remove_all(path_, ec);
}

fs::path ScratchFolder::Path() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return path_;
}

const fs::path& ScratchFolder::MadeLocked() {
    if (path_.empty()) {
        std::string templ = (fs::temp_directory_path() / "tavlo-XXXXXX").string();
        if (!mkdtemp(templ.data())) {
            throw std::runtime_error("cannot make a private folder in " + fs::temp_directory_path().string() + ": " +
                                     std::strerror(errno));
        }
        path_ = templ;
    }
    return path_;
}

fs::path ScratchFolder::BlackPicture(int32_t width, int32_t height) {
    return Picture("black", width, height,
                   [&] { return std::vector<uint8_t>(static_cast<size_t>(width) * height * 3); });
}

fs::path ScratchFolder::Picture(const std::string& key, int32_t width, int32_t height,
                                const std::function<std::vector<uint8_t>()>& pixels) {
    std::lock_guard<std::mutex> lock(mutex_);
    const std::string name = key + "-" + std::to_string(width) + "x" + std::to_string(height) + ".ppm";
    auto it = pictures_.find(name);
    if (it != pictures_.end()) return it->second;
    // A binary PPM: FFmpeg reads it as a still picture, and writing one needs no encoder.
    const fs::path file = MadeLocked() / name;
    {
        const std::vector<uint8_t> rgb = pixels();
        std::ofstream out(file, std::ios::binary);
        out << "P6\n" << width << " " << height << "\n255\n";
        out.write(reinterpret_cast<const char*>(rgb.data()), static_cast<std::streamsize>(rgb.size()));
        if (!out.flush()) throw std::runtime_error("cannot write a picture to " + file.string());
    }
    pictures_.emplace(name, file);
    return file;
}

fs::path ScratchFolder::NewFolder(const std::string& stem) {
    std::lock_guard<std::mutex> lock(mutex_);
    const fs::path folder = MadeLocked() / (stem + std::to_string(next_name_++));
    std::error_code ec;
    if (!fs::create_directory(folder, ec) || ec)
        throw std::runtime_error("cannot make the folder " + folder.string() + ": " + ec.message());
    return folder;
}

fs::path ScratchFolder::NewFileName(const std::string& stem, const std::string& extension) {
    std::lock_guard<std::mutex> lock(mutex_);
    return MadeLocked() / (stem + std::to_string(next_name_++) + extension);
}

}  // namespace tavlo::compose
