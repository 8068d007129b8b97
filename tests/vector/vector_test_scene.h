/*
 * Draws one fixed A4 page through any TVectorWriter and checks a rendered PNG of it pixel by
 * pixel. DrawTestScene puts two red images on the textures layer, one of them clipped to two
 * polygons. It puts an unfilled square and a line on the outlines layer and a string on the texts
 * layer. LoadRender must fill a TSceneRender before ExpectSceneLandmarks samples its fixed pixels
 * with the colour tests.
 */
#pragma once
// One small drawing that both writers make, rendered by a real SVG or PDF
// renderer at 5 pixels per millimetre, with the pixels where its parts must
// land. The coordinates put thin lines on pixel centres.
#include <gtest/gtest.h>

#include <string>

#include "vector/vector_test_support.h"
#include "vector/vector_writer.h"

namespace vellumark::test {

constexpr int kScenePixelsPerMm = 5;
// A4 at 5 pixels per millimetre is 1050 x 1485 pixels, the only size LoadRender accepts.
constexpr int kSceneRenderWidth = 210 * kScenePixelsPerMm;
constexpr int kSceneRenderHeight = 297 * kScenePixelsPerMm;
// Rows below this hold the text, whose font differs between the writers.
constexpr int kSceneTextTop = 230 * kScenePixelsPerMm;

inline const std::string& SceneRedPng() {
  // Encoded once on the first call; later calls return the same string.
  static const std::string png = EncodePngWithLibpng(SolidPixels(4, 4, 255, 0, 0), 4, 4);
  return png;
}

inline void DrawTestScene(TVectorWriter& writer, const std::string& png) {
  const auto* data = reinterpret_cast<const uint8_t*>(png.data());
  const auto size = static_cast<int32_t>(png.size());
  // Layers are registered before BeginDocument, and the ids they return are the handles
  // SelectLayer takes below.
  const int32_t textures = writer.AddLayer("textures");
  const int32_t outlines = writer.AddLayer("outlines");
  const int32_t texts = writer.AddLayer("texts");
  writer.BeginDocument(false);
  writer.NewPage(210, 297);
  writer.SetLineWidth(0.1f);
  writer.SetOrigin(0, 0);
  writer.SelectLayer(textures);
  // Unclipped: 20..60 x 20..40 mm.
  writer.DrawPngImage(20, 40, 40, 20, data, size);
  // A 90..190 x 10..70 image clipped to a square and a triangle.
  const TVectorPoint square[] = {{100, 20}, {140, 20}, {140, 60}, {100, 60}};
  const TVectorPoint triangle[] = {{160, 20}, {180, 20}, {170, 60}};
  const TVectorPoly region[] = {{square, 4}, {triangle, 3}};
  writer.BeginClip();
  // The second argument is the last index, not a count: 1 covers both polygons, as the recording
  // writer's loop to i <= high reads it.
  writer.ClipPolygons(region, 1);
  writer.DrawPngImage(90, 70, 100, 60, data, size);
  writer.EndClip();
  writer.SelectLayer(outlines);
  // 20.1 mm times 5 is 100.5 px, the centre of pixel column 100, where the left edge is checked;
  // likewise 200.1 mm below is the centre of row 1000.
  const TVectorPoint outline[] = {{20.1f, 100.1f}, {60.1f, 100.1f}, {60.1f, 140.1f}, {20.1f, 140.1f}};
  writer.DrawPolygon(outline, 4);
  const TVectorPoint line[] = {{20, 200.1f}, {180, 200.1f}};
  writer.DrawLinePts(line);
  writer.SelectLayer(texts);
  writer.DrawText(20, 250, "Hello Vellumark", 8);
}

struct TSceneRender {
  int Width = 0, Height = 0;
  std::vector<uint8_t> Pixels;
  const uint8_t* AtMm(double x, double y) const {
    // Truncates millimetres to whole pixels: AtMm(40, 30) reads pixel (200, 150), at byte (150 *
    // Width + 200) * 3.
    return &Pixels[(size_t(y * kScenePixelsPerMm) * Width + size_t(x * kScenePixelsPerMm)) * 3];
  }
  const uint8_t* At(int x, int y) const { return &Pixels[(size_t(y) * Width + x) * 3]; }
};

inline bool LoadRender(const fs::path& png, TSceneRender& render) {
  TLibpngImage image = DecodePngWithLibpng(ReadFile(png));
  render.Width = image.Width;
  render.Height = image.Height;
  render.Pixels = std::move(image.Rgb);
  // Fails on a decode error or on any other size, since every landmark is a fixed pixel.
  return image.Ok && render.Width == kSceneRenderWidth && render.Height == kSceneRenderHeight;
}

inline bool IsRed(const uint8_t* p) { return p[0] > 200 && p[1] < 60 && p[2] < 60; }
inline bool IsWhite(const uint8_t* p) { return p[0] > 240 && p[1] > 240 && p[2] > 240; }
// Pure red has a red channel above 200, so image pixels never count as ink.
inline bool IsInk(const uint8_t* p) { return p[0] < 200 && p[1] < 200 && p[2] < 200; }

inline void ExpectSceneLandmarks(const TSceneRender& r, const std::string& tool) {
  SCOPED_TRACE(tool);
  EXPECT_TRUE(IsRed(r.AtMm(40, 30))) << "unclipped image";
  EXPECT_TRUE(IsWhite(r.AtMm(40, 45))) << "below the unclipped image";
  EXPECT_TRUE(IsWhite(r.AtMm(15, 30))) << "left of the unclipped image";
  EXPECT_TRUE(IsRed(r.AtMm(120, 40))) << "image inside the clip square";
  EXPECT_TRUE(IsRed(r.AtMm(170, 30))) << "image inside the clip triangle";
  EXPECT_TRUE(IsWhite(r.AtMm(95, 15))) << "image outside the clip region";
  EXPECT_TRUE(IsWhite(r.AtMm(150, 40))) << "image between the clip polygons";
  EXPECT_TRUE(IsWhite(r.AtMm(185, 65))) << "image outside the clip region";
  // Pixel (100, 600) is at 20 mm, 120 mm, on the left edge halfway down; (110, 600) lies 2 mm
  // inside it.
  EXPECT_TRUE(IsInk(r.At(100, 600))) << "left edge of the outline";
  EXPECT_TRUE(IsInk(r.At(200, 500))) << "top edge of the outline";
  EXPECT_TRUE(IsWhite(r.At(110, 600))) << "inside the outline, unfilled";
  EXPECT_TRUE(IsInk(r.At(500, 1000))) << "the line";
  // Row 1005 is 201 mm, 0.9 mm below the line.
  EXPECT_TRUE(IsWhite(r.At(500, 1005))) << "below the line";
  EXPECT_TRUE(IsWhite(r.AtMm(200, 290))) << "background";
  int ink = 0;
  // Counts ink over 240..255 mm down and 20..80 mm across, around the text drawn at y 250; only a
  // total is checked, so neither font's exact shapes matter.
  for (int y = 240 * kScenePixelsPerMm; y < 255 * kScenePixelsPerMm; ++y) {
    for (int x = 20 * kScenePixelsPerMm; x < 80 * kScenePixelsPerMm; ++x) ink += IsInk(r.At(x, y));
  }
  EXPECT_GT(ink, 50) << "the text";
}

}  // namespace vellumark::test
