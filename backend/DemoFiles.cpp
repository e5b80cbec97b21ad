/*
 * Builds a small fixed set of demo files in memory, with the picture encoded from scratch. Pixels
 * come from a callback and are laid out as raw rows, the rows are wrapped in an uncompressed zlib
 * stream, and that stream is framed as length-prefixed, checksummed PNG chunks. Only the checksum
 * table outlives a call, so the built-in files come out with the same bytes each time.
 */
#include "backend/DemoFiles.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "backend/Admin.h"

namespace backend {
namespace {

// CRC-32 as PNG defines it, over the bytes from `from` to the end. The table is filled on the
// first call, and later calls only read it.
std::uint32_t Crc32(const std::string& bytes, std::size_t from) {
    static const std::array<std::uint32_t, 256> table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t n = 0; n < 256; ++n) {
            std::uint32_t c = n;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xedb88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    std::uint32_t c = 0xffffffffu;
    for (std::size_t i = from; i < bytes.size(); ++i) {
        c = table[(c ^ static_cast<unsigned char>(bytes[i])) & 0xff] ^ (c >> 8);
    }
    return c ^ 0xffffffffu;
}

void PutBig32(std::string& out, std::uint32_t value) {
    out.push_back(static_cast<char>(value >> 24));
    out.push_back(static_cast<char>(value >> 16));
    out.push_back(static_cast<char>(value >> 8));
    out.push_back(static_cast<char>(value));
}

void PutChunk(std::string& png, const char* type, const std::string& data) {
    PutBig32(png, static_cast<std::uint32_t>(data.size()));
    // Taken after the length is written, because a PNG chunk's checksum covers the type and the
    // data but not the length.
    const std::size_t start = png.size();
    png.append(type, 4);
    png += data;
    PutBig32(png, Crc32(png, start));
}

// A zlib stream of stored (uncompressed) blocks: valid for every decoder and
// needs no compression library.
std::string StoredZlib(const std::string& raw) {
    std::string out = "\x78\x01";
    std::size_t offset = 0;
    // The body runs at least once, so empty input still gets the one final block that a zlib
    // stream must have.
    do {
        // A stored block holds its length in 16 bits, hence 65535 at most: 70000 bytes become
        // blocks of 65535 and 4465, and only the second carries the last-block flag.
        const std::size_t length = std::min<std::size_t>(65535, raw.size() - offset);
        const bool last = offset + length == raw.size();
        out.push_back(last ? '\x01' : '\x00');
        out.push_back(static_cast<char>(length & 0xff));
        out.push_back(static_cast<char>(length >> 8));
        // The length is repeated with its bits inverted, and a decoder rejects the block when the
        // two disagree.
        out.push_back(static_cast<char>(~length & 0xff));
        out.push_back(static_cast<char>((~length >> 8) & 0xff));
        out.append(raw, offset, length);
        offset += length;
    } while (offset < raw.size());
    // Adler-32 of the uncompressed bytes, which closes the stream. Reducing at each step keeps
    // both sums below 65521, so each fits its 16-bit half.
    std::uint32_t a = 1;
    std::uint32_t b = 0;
    for (const char ch : raw) {
        a = (a + static_cast<unsigned char>(ch)) % 65521;
        b = (b + a) % 65521;
    }
    PutBig32(out, (b << 16) | a);
    return out;
}

unsigned KitchenTiles(int x, int y) {
    // Warm tiles with grout lines and a soft light from the top left.
    const bool grout = x % 16 == 0 || y % 16 == 0;
    // Falls from 255 at the top left to 255 - (127 + 95) / 2 = 144 at the far corner of a 128 by
    // 96 picture. The lower bounds below keep a larger picture from producing negative channels,
    // which would spill into each other when packed.
    const int light = 255 - (x + y) / 2;
    if (grout) return 0x5a4a3a;
    const int r = std::max(60, light);
    const int g = std::max(40, light - 40 - ((x / 16 + y / 16) % 2) * 30);
    const int b = std::max(30, light - 90);
    return static_cast<unsigned>((r << 16) | (g << 8) | b);
}

}  // namespace

std::string MakePng(int width, int height, unsigned (*pixel)(int x, int y)) {
    std::string png = "\x89PNG\r\n\x1a\n";
    std::string header;
    PutBig32(header, static_cast<std::uint32_t>(width));
    PutBig32(header, static_cast<std::uint32_t>(height));
    // The explicit length keeps the zero bytes, at which a plain C string would end.
    header += std::string("\x08\x02\x00\x00\x00", 5);  // 8-bit RGB, no interlace
    PutChunk(png, "IHDR", header);
    std::string raw;
    // One filter byte and three colour bytes per pixel in each row: 96 * (1 + 3 * 128) = 36960
    // bytes for the demo picture.
    raw.reserve(static_cast<std::size_t>(height) * (1 + 3 * static_cast<std::size_t>(width)));
    for (int y = 0; y < height; ++y) {
        raw.push_back('\0');  // no filter
        for (int x = 0; x < width; ++x) {
            const unsigned rgb = pixel(x, y);
            raw.push_back(static_cast<char>((rgb >> 16) & 0xff));
            raw.push_back(static_cast<char>((rgb >> 8) & 0xff));
            raw.push_back(static_cast<char>(rgb & 0xff));
        }
    }
    PutChunk(png, "IDAT", StoredZlib(raw));
    PutChunk(png, "IEND", "");
    return png;
}

std::vector<DemoFile> BuiltInDemoFiles() {
    std::vector<DemoFile> files;
    files.push_back(
        {kDemoImageUuid, "kitchen-tiles.png", "image/png", MakePng(128, 96, KitchenTiles)});
    files.push_back({kDemoTextUuid, "welcome.txt", "text/plain",
                     "Moravel demo content\n"
                     "\n"
                     "This text was published by the reference backend's demo seed.\n"
                     "Point the camera at the sample kitchen marker to see its content.\n"
                     "Benvenuti in Moravel: buona cucina!\n"});
    files.push_back({kDemoJsonUuid, "markers.json", "application/json",
                     "{\n  \"markers\": [\n    {\"name\": \"sample_kitchen\", \"width\": 0.21, "
                     "\"height\": 0.297}\n  ]\n}\n"});
    return files;
}

}  // namespace backend
