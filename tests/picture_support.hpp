// What the picture tests share: the tools they run (xmllint, rsvg-convert),
// a rendered PNG read back through libpng, and the known shape (a sine on x,
// a constant on y, a single spike on z) with the checks that find its traces
// where they belong in the rendered page.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#if VARNEX_HAVE_LIBPNG
#include <png.h>
#endif

#include "record_plot.hpp"

namespace varnex_test {

inline bool have_tool(const char* name) {
  const std::string command =
      std::string("command -v ") + name + " >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

// Runs a shell command; its exit status, or -1.
inline int run(const std::string& command) {
  const int status = std::system(command.c_str());
  return status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline std::string quoted(const std::filesystem::path& p) {
  std::string q = p.string();
  q.insert(q.begin(), '\'');
  q += '\'';
  return q;
}

// The known shape of written sample k of n: two periods of a sine of
// amplitude 3.5 on x, 0.25 on y, and on z zero but for 7 at sample n*3/5.
inline double sine2(std::size_t k, std::size_t n) {
  return 3.5 * std::sin(2.0 * 3.14159265358979323846 * 2.0 *
                        static_cast<double>(k) / static_cast<double>(n));
}
inline double constant(std::size_t, std::size_t) { return 0.25; }
inline double spike(std::size_t k, std::size_t n) {
  return k == n * 3 / 5 ? 7.0 : 0.0;
}

#if VARNEX_HAVE_LIBPNG

// A rendered page, RGB bytes row by row.
struct Image {
  int width = 0;
  int height = 0;
  std::vector<unsigned char> rgb;

  const unsigned char* at(int x, int y) const {
    return &rgb[(static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                 static_cast<std::size_t>(x)) *
                3];
  }
};

inline bool read_png(const std::filesystem::path& path, Image& image) {
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&png, path.c_str())) return false;
  png.format = PNG_FORMAT_RGB;
  image.width = static_cast<int>(png.width);
  image.height = static_cast<int>(png.height);
  image.rgb.resize(PNG_IMAGE_SIZE(png));
  const bool ok =
      png_image_finish_read(&png, nullptr, image.rgb.data(), 0, nullptr) != 0;
  png_image_free(&png);
  return ok;
}

// The trace colours, told apart from white, black and the greys of the
// frame, the grid and the text by their hue.
inline bool is_channel_colour(const unsigned char* p, int channel) {
  const int r = p[0], g = p[1], b = p[2];
  switch (channel) {
    case 0:
      return b - r > 60 && b - g > 40;  // blue
    case 1:
      return g - r > 40 && g - b > 25;  // green
    default:
      return r - g > 60 && r - b > 60;  // red
  }
}

// The topmost and lowest row of pixel column x inside `a` that show the
// channel's colour; false when none does.
inline bool trace_rows(const Image& img, const varnex::PlotArea& a, int x,
                       int channel, int& top, int& bottom) {
  top = -1;
  bottom = -1;
  for (int y = static_cast<int>(a.top); y < static_cast<int>(a.top + a.height);
       ++y) {
    if (!is_channel_colour(img.at(x, y), channel)) continue;
    if (top < 0) top = y;
    bottom = y;
  }
  return top >= 0;
}

// Checks a rendered record page of `samples` written samples of the known
// shape: each panel's frame where its plotting area is said to be, the
// spike's column reaching the top of the z panel, the constant a flat line
// mid-panel, the sine's envelope spanning the x panel.
inline void expect_known_shape(const Image& img, std::size_t samples) {
  ASSERT_EQ(img.width, varnex::kRecordPageWidth);
  ASSERT_EQ(img.height, varnex::kRecordPageHeight);
  constexpr int kFew = 5;  // pixels of tolerance
  const auto column_pixel = [samples](const varnex::PlotArea& a,
                                      std::size_t k) {
    return static_cast<int>(a.left) +
           static_cast<int>(k * varnex::kPlotColumns / samples);
  };

  // Each panel's frame is drawn where its plotting area is said to be.
  for (int ch = 0; ch < 3; ++ch) {
    const varnex::PlotArea a = varnex::record_plot_area(ch);
    const int mid = static_cast<int>(a.top + a.height / 2);
    int darkest = 255;
    for (int x = static_cast<int>(a.left) - 1; x <= static_cast<int>(a.left);
         ++x) {
      darkest = std::min<int>(darkest, img.at(x, mid)[1]);
    }
    EXPECT_LT(darkest, 200) << "no frame at the left of panel " << ch;
  }

  // z: the spike's column reaches the top of the plotting area; columns
  // away from it stay at the bottom.
  {
    const varnex::PlotArea a = varnex::record_plot_area(2);
    const int spike_x = column_pixel(a, samples * 3 / 5);
    int highest = img.height;
    for (int x = spike_x - 1; x <= spike_x + 1; ++x) {
      int top = 0, bottom = 0;
      if (trace_rows(img, a, x, 2, top, bottom))
        highest = std::min(highest, top);
    }
    EXPECT_LE(highest, static_cast<int>(a.top) + kFew);
    for (int x = static_cast<int>(a.left) + 2;
         x < static_cast<int>(a.left + a.width) - 2; ++x) {
      if (std::abs(x - spike_x) <= 3) continue;
      int top = 0, bottom = 0;
      ASSERT_TRUE(trace_rows(img, a, x, 2, top, bottom)) << "x " << x;
      ASSERT_GE(top, static_cast<int>(a.top + a.height) - kFew - 3)
          << "x " << x;
    }
  }

  // y: the constant is one flat line across the whole width, mid-panel.
  {
    const varnex::PlotArea a = varnex::record_plot_area(1);
    int lowest_top = 0, highest_bottom = img.height;
    int first_top = -1;
    for (int x = static_cast<int>(a.left) + 2;
         x < static_cast<int>(a.left + a.width) - 2; ++x) {
      int top = 0, bottom = 0;
      ASSERT_TRUE(trace_rows(img, a, x, 1, top, bottom)) << "x " << x;
      if (first_top < 0) first_top = top;
      lowest_top = std::max(lowest_top, top);
      highest_bottom = std::min(highest_bottom, bottom);
      ASSERT_LE(bottom - top, 3) << "x " << x;
    }
    EXPECT_LE(lowest_top - first_top, 1);
    EXPECT_NEAR(first_top, a.top + a.height / 2, kFew);
  }

  // x: two periods of a sine of amplitude 3.5 fill the panel from top to
  // bottom: crests at the top, troughs at the bottom, zero crossings in the
  // middle.
  {
    const varnex::PlotArea a = varnex::record_plot_area(0);
    const int top_edge = static_cast<int>(a.top);
    const int bottom_edge = static_cast<int>(a.top + a.height) - 1;
    const int middle = static_cast<int>(a.top + a.height / 2);
    for (const std::size_t crest : {samples / 8, samples * 5 / 8}) {
      int top = 0, bottom = 0;
      ASSERT_TRUE(trace_rows(img, a, column_pixel(a, crest), 0, top, bottom));
      EXPECT_LE(top, top_edge + kFew) << "crest at sample " << crest;
    }
    for (const std::size_t trough : {samples * 3 / 8, samples * 7 / 8}) {
      int top = 0, bottom = 0;
      ASSERT_TRUE(trace_rows(img, a, column_pixel(a, trough), 0, top, bottom));
      EXPECT_GE(bottom, bottom_edge - kFew) << "trough at sample " << trough;
    }
    for (const std::size_t zero : {samples / 4, samples / 2, samples * 3 / 4}) {
      int top = 0, bottom = 0;
      ASSERT_TRUE(trace_rows(img, a, column_pixel(a, zero), 0, top, bottom));
      EXPECT_NEAR((top + bottom) / 2, middle, kFew)
          << "zero at sample " << zero;
    }
  }
}

#endif

// A panel of a summary page as its SVG text gives it: the plotting area
// (the frame, which closes each panel), the trace's points and the value
// axis's ticks (each label's value and its grid line's height).
struct SvgPanel {
  varnex::PlotArea area{};
  std::string colour;                             // the trace's stroke
  std::vector<std::pair<double, double>> points;  // x, y
  std::vector<std::pair<double, double>> ticks;   // value, y
};

// The number in `line` after `name="`; NaN when there is none.
inline double svg_attribute(const std::string& line, const std::string& name) {
  const std::size_t at = line.find(" " + name + "=\"");
  if (at == std::string::npos) return std::nan("");
  return std::strtod(line.c_str() + at + name.size() + 3, nullptr);
}

// Reads the panels of a summary page, element by element (one per line, as
// the page is written). A tick label is the 12-point text right-aligned
// beside the panel, 4 units below its grid line.
inline std::vector<SvgPanel> summary_panels(const std::string& svg) {
  std::vector<SvgPanel> panels;
  SvgPanel panel;
  std::size_t at = 0;
  while (at < svg.size()) {
    const std::size_t end = svg.find('\n', at);
    const std::string line =
        svg.substr(at, end == std::string::npos ? end : end - at);
    at = end == std::string::npos ? svg.size() : end + 1;
    const std::string label_head = "font-size=\"12\" text-anchor=\"end\">";
    if (line.starts_with("<text ") &&
        line.find(label_head) != std::string::npos) {
      const std::size_t text = line.find(label_head) + label_head.size();
      panel.ticks.emplace_back(std::strtod(line.c_str() + text, nullptr),
                               svg_attribute(line, "y") - 4);
    } else if (line.starts_with("<path ")) {
      const std::size_t stroke = line.find("stroke=\"") + 8;
      panel.colour = line.substr(stroke, line.find('"', stroke) - stroke);
      const char* p = line.c_str() + line.find(" d=\"") + 4;
      while (*p == 'M' || *p == 'L') {
        char* next = nullptr;
        const double x = std::strtod(p + 1, &next);
        const double y = std::strtod(next, &next);
        panel.points.emplace_back(x, y);
        p = next;
      }
    } else if (line.starts_with("<rect ") &&
               line.find("fill=\"none\"") != std::string::npos) {
      panel.area = {svg_attribute(line, "x"), svg_attribute(line, "y"),
                    svg_attribute(line, "width"),
                    svg_attribute(line, "height")};
      panels.push_back(std::move(panel));
      panel = SvgPanel{};
    }
  }
  return panels;
}

}  // namespace varnex_test
