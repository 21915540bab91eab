// A 5760 x 3840 photograph for the PNG row of bench/run: a real one (a P6
// file, a camera's JPEG decoded) enlarged with Catmull-Rom's cubic, as soft
// at the pixel as a camera's own, then a sensor's noise (the same in every
// channel for the light, a little of its own for the colour). Without a
// source, soft shading of lit shapes under the same noise, the nearest made
// thing. Deterministic: the same file every run.
// Usage: photograph [SOURCE.ppm] >OUT.ppm
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

const int kWidth = 5760, kHeight = 3840;

struct Image {
  int Width = 0, Height = 0;
  std::vector<float> Samples;  // RGB
  float& At(int x, int y, int c) { return Samples[(size_t(y) * Width + x) * 3 + c]; }
};

bool ReadPpm(const char* path, Image* image) {
  std::FILE* file = std::fopen(path, "rb");
  if (file == nullptr) return false;
  int maxVal = 0;
  bool ok = std::fscanf(file, "P6 %d %d %d", &image->Width, &image->Height, &maxVal) == 3 && maxVal == 255 &&
            std::fgetc(file) != EOF && image->Width > 0 && image->Height > 0;
  std::vector<uint8_t> bytes(ok ? size_t(image->Width) * image->Height * 3 : 0);
  ok = ok && std::fread(bytes.data(), 1, bytes.size(), file) == bytes.size();
  std::fclose(file);
  image->Samples.assign(bytes.begin(), bytes.end());
  return ok;
}

float Cubic(float a, float b, float c, float d, float t) {
  return b + 0.5f * t * (c - a + t * (2 * a - 5 * b + 4 * c - d + t * (3 * (b - c) + d - a)));
}

// One axis at a time: source columns to kWidth, then rows to kHeight.
Image Enlarged(Image& source) {
  Image wide, out;
  wide.Width = out.Width = kWidth;
  wide.Height = source.Height;
  out.Height = kHeight;
  wide.Samples.resize(size_t(kWidth) * source.Height * 3);
  out.Samples.resize(size_t(kWidth) * kHeight * 3);
  auto clampX = [&](int x) { return x < 0 ? 0 : x >= source.Width ? source.Width - 1 : x; };
  auto clampY = [&](int y) { return y < 0 ? 0 : y >= source.Height ? source.Height - 1 : y; };
  for (int x = 0; x < kWidth; ++x) {
    float at = (x + 0.5f) * source.Width / kWidth - 0.5f;
    int x0 = int(std::floor(at));
    for (int y = 0; y < source.Height; ++y)
      for (int c = 0; c < 3; ++c)
        wide.At(x, y, c) = Cubic(source.At(clampX(x0 - 1), y, c), source.At(clampX(x0), y, c),
                                 source.At(clampX(x0 + 1), y, c), source.At(clampX(x0 + 2), y, c), at - x0);
  }
  for (int y = 0; y < kHeight; ++y) {
    float at = (y + 0.5f) * source.Height / kHeight - 0.5f;
    int y0 = int(std::floor(at));
    for (int x = 0; x < kWidth; ++x)
      for (int c = 0; c < 3; ++c)
        out.At(x, y, c) = Cubic(wide.At(x, clampY(y0 - 1), c), wide.At(x, clampY(y0), c), wide.At(x, clampY(y0 + 1), c),
                                wide.At(x, clampY(y0 + 2), c), at - y0);
  }
  return out;
}

// Lit spheres on a graded backdrop, each channel its own tint.
Image Shaded() {
  Image out;
  out.Width = kWidth;
  out.Height = kHeight;
  out.Samples.resize(size_t(kWidth) * kHeight * 3);
  const float kBalls[4][4] = {
      {1500, 1900, 900, 0.9f}, {3600, 2300, 1200, 0.6f}, {4900, 900, 600, 0.8f}, {2600, 3300, 500, 0.4f}};
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      float light = 40 + 120.0f * y / kHeight + 30 * std::sin(x / 900.0f);
      for (const float* b : kBalls) {
        float dx = (x - b[0]) / b[2], dy = (y - b[1]) / b[2], r2 = dx * dx + dy * dy;
        if (r2 < 1) light = 60 + 180 * b[3] * std::sqrt(1 - r2) * (0.6f - 0.4f * dx - 0.4f * dy);
      }
      for (int c = 0; c < 3; ++c) out.At(x, y, c) = light * (0.8f + 0.15f * c);
    }
  return out;
}

// A normal deviate from a seeded generator (Box and Muller's).
struct Noise {
  uint64_t State = 7;
  float Uniform() {
    State = State * 6364136223846793005ull + 1442695040888963407ull;
    return (float(State >> 40) + 0.5f) / float(1 << 24);
  }
  float Normal() { return std::sqrt(-2 * std::log(Uniform())) * std::cos(6.2831853f * Uniform()); }
};

void WriteNoisy(Image& image) {
  const float kLight = 1.0f, kColour = 0.7f;
  Noise noise;
  std::printf("P6\n%d %d\n255\n", image.Width, image.Height);
  std::vector<uint8_t> row(size_t(image.Width) * 3);
  for (int y = 0; y < image.Height; ++y) {
    for (int x = 0; x < image.Width; ++x) {
      float light = kLight * noise.Normal();
      for (int c = 0; c < 3; ++c) {
        float v = std::round(image.At(x, y, c) + light + kColour * noise.Normal());
        row[size_t(x) * 3 + c] = uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
      }
    }
    std::fwrite(row.data(), 1, row.size(), stdout);
  }
}

}  // namespace

int main(int argc, char** argv) {
  Image source;
  if (argc > 1 && !ReadPpm(argv[1], &source)) {
    std::fprintf(stderr, "photograph: %s is no 8-bit P6 file\n", argv[1]);
    return 1;
  }
  Image picture = argc > 1 ? Enlarged(source) : Shaded();
  WriteNoisy(picture);
  return std::fflush(stdout) == 0 ? 0 : 1;
}
