// A painter for page tests that draw on a remote desktop: it opens a window over the whole screen
// of $DISPLAY (WIDTH x HEIGHT, its arguments), writes "ready", then carries out one command a
// line from standard input, with its window raised above any other, and answers each with "ok"
// once the X server has done it:
//   fill X Y W H RRGGBB   a rectangle of one colour (hex)
//   photo X Y W H SEED    a rectangle of photo-like pixels: smooth shapes and fine grain
//   dump PATH             the whole screen as the people at it see it: RGB bytes, row by row
// A line it cannot read is answered "error" and a reason.
#include "support/root_window_painter.hpp"
#include "support/x_server_view.hpp"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using quillfen::testing::RootWindowPainter;
using quillfen::testing::XServerView;

std::uint32_t grain(std::uint32_t x, std::uint32_t y, std::uint32_t seed) {
    std::uint32_t h = x * 0x9E3779B1u ^ y * 0x85EBCA77u ^ seed * 0xC2B2AE3Du;
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    h ^= h >> 13;
    return h & 0x1F;
}

std::vector<std::uint32_t> photo(int width, int height, std::uint32_t seed) {
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(width) * height);
    const double phase = seed * 0.7;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const auto channel = [&](double a, double b) {
                const double wave = 0.5 + 0.5 * std::sin(x * a + y * b + phase);
                return static_cast<std::uint32_t>(wave * 200) + grain(x, y, seed);
            };
            pixels[static_cast<std::size_t>(y) * width + x] =
                channel(0.031, 0.017) << 16 | channel(-0.013, 0.027) << 8 | channel(0.021, -0.009);
        }
    }
    return pixels;
}

void dump(XServerView& view, const std::string& path) {
    const auto pixels = view.screen_pixels();
    std::vector<char> rgb;
    rgb.reserve(pixels.size() * 3);
    for (const auto pixel : pixels) {
        rgb.push_back(static_cast<char>(pixel >> 16));
        rgb.push_back(static_cast<char>(pixel >> 8));
        rgb.push_back(static_cast<char>(pixel));
    }
    std::ofstream(path, std::ios::binary).write(rgb.data(), static_cast<std::streamsize>(rgb.size()));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: screen_painter WIDTH HEIGHT\n");
        return 2;
    }
    try {
        const char* display = std::getenv("DISPLAY");
        RootWindowPainter painter(display ? display : "");
        XServerView view(display ? display : "");
        painter.open_window(0, 0, std::stoi(argv[1]), std::stoi(argv[2]));
        std::cout << "ready" << std::endl;
        for (std::string line; std::getline(std::cin, line);) {
            // Above the program's own window, which may have appeared since.
            painter.raise();
            std::istringstream words(line);
            std::string command;
            words >> command;
            int x = 0, y = 0, w = 0, h = 0;
            if (command == "fill" || command == "photo") {
                std::string value;
                if (!(words >> x >> y >> w >> h >> value) || w <= 0 || h <= 0) {
                    std::cout << "error: " << line << std::endl;
                    continue;
                }
                const auto number = static_cast<std::uint32_t>(std::stoul(value, nullptr, command == "fill" ? 16 : 10));
                if (command == "fill") painter.fill(x, y, w, h, number);
                else painter.put(x, y, w, photo(w, h, number));
                painter.sync();
            } else if (command == "dump") {
                std::string path;
                words >> path;
                dump(view, path);
            } else {
                std::cout << "error: unknown command " << command << std::endl;
                continue;
            }
            std::cout << "ok" << std::endl;
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "screen_painter: %s\n", e.what());
        return 1;
    }
}
