#pragma once
// Demo content made in code, so the demo needs no files of its own: a
// picture, a text and a JSON document of fixed content and identifiers.
#include <string>
#include <vector>

namespace backend {

struct DemoFile {
    std::string uuid;
    std::string name;  // the original file name (gives the extension)
    std::string mimeType;
    std::string bytes;
};

std::vector<DemoFile> BuiltInDemoFiles();

// An 8-bit RGB PNG of the given size; `pixel` returns 0xRRGGBB.
std::string MakePng(int width, int height, unsigned (*pixel)(int x, int y));

}  // namespace backend
