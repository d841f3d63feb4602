/*
 * Turns a clip request into a cached file path. The parameters form a key; a key seen before
 * returns its stored path, and a new one runs the script through the shell and is stored only on
 * success. Folder and map live in one static object, reached under a lock.
 */
#include "VideoClips.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <unistd.h>
#include <vector>

namespace mbtest {

namespace {

struct ClipFolder {
    std::string path;
    std::map<std::string, std::string> made;
    ClipFolder() {
        std::string pattern = "/tmp/mbclips.XXXXXX";
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back('\0');
        // mkdtemp rewrites the X's in place, hence the writable, NUL-terminated copy; on failure
        // path stays empty.
        if (mkdtemp(buffer.data()) != nullptr) path = buffer.data();
    }
    ~ClipFolder() {
        std::error_code ignored;
        if (!path.empty()) std::filesystem::remove_all(path, ignored);
    }
};

ClipFolder& Folder() {
    static ClipFolder folder;
    return folder;
}

// Closes the quotes around each single quote: it's becomes 'it'\''s'.
std::string Quote(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

}  // namespace

std::string VideoClip(const std::string& kind, int width, int height, int rate, double seconds, std::string* why) {
    static std::mutex lock;
    // Held while the script runs too, so two threads wanting the same clip make it once.
    std::lock_guard<std::mutex> guard(lock);
    ClipFolder& folder = Folder();
    // For example bars_32x16_10_1000 for one second at rate 10.
    const std::string key = kind + "_" + std::to_string(width) + "x" + std::to_string(height) + "_" +
                            std::to_string(rate) + "_" + std::to_string(static_cast<int>(seconds * 1000));
    if (auto found = folder.made.find(key); found != folder.made.end()) return found->second;
    if (folder.path.empty()) {
        *why = "no temporary folder for video clips";
        return std::string();
    }
    const std::string out = folder.path + "/" + key + ".mp4";
    const std::string command = std::string("sh ") + Quote(MB_SCRIPTS_DIR "/make_video_clip.sh") + " " + Quote(out) +
                                " " + kind + " " + std::to_string(width) + "x" + std::to_string(height) + " " +
                                std::to_string(rate) + " " + std::to_string(seconds) + " 2>/dev/null";
    const int status = std::system(command.c_str());
    // Nothing is stored on failure, so the next request tries again.
    if (status != 0 || !std::filesystem::exists(out)) {
        *why = std::system("command -v ffmpeg > /dev/null 2>&1") != 0 ? "the ffmpeg tool is not installed"
                                                                      : "ffmpeg could not make the clip";
        return std::string();
    }
    folder.made[key] = out;
    return out;
}

// A file that cannot be opened gives an empty string.
std::string FileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace mbtest
