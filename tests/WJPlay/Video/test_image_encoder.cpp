// Snapshot encoders: what they write must decode back to the very pixels
// they were given, and refusals must leave nothing behind.
#include <gtest/gtest.h>

#include "ImageDecode.h"
#include "ImageEncoder.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>


namespace {

struct RgbImage {
    int width = 0;
    int height = 0;
    int stride = 0;
    std::vector<uint8_t> bytes;  // stride * height

    // The offset is y * stride + x * 3, with y widened to size_t first so the row product cannot
    // overflow int. For example, (2, 1) in a 37-wide image with padding 13 has stride 124 and sits
    // at byte 130.
    const uint8_t* pixel(int x, int y) const { return &bytes[static_cast<size_t>(y) * stride + x * 3]; }
};

// Every pixel differs from its neighbours and R, G and B differ from each
// other almost everywhere, so a swapped channel or a shifted row shows.
// Bytes past width * 3 in each row are filled with junk.
RgbImage make_image(int width, int height, int padding = 0) {
    RgbImage img;
    img.width = width;
    img.height = height;
    // Stride is width * 3 plus padding. For example, 37 pixels with 13 bytes of padding gives a
    // stride of 124, so each row ends with 13 bytes that no encoder should read into its output.
    img.stride = width * 3 + padding;
    // Every byte starts as 0xA5. The loop below overwrites only the pixel bytes, so the padding
    // keeps this filler.
    img.bytes.assign(static_cast<size_t>(img.stride) * height, 0xA5);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            uint8_t* p = &img.bytes[static_cast<size_t>(y) * img.stride + x * 3];
            // The casts wrap modulo 256. At width 97, x * 7 reaches 672, which wraps to 160. The
            // single-pixel case is all zeros, so there the channels cannot differ.
            p[0] = static_cast<uint8_t>(x * 7);
            p[1] = static_cast<uint8_t>(y * 11);
            p[2] = static_cast<uint8_t>(x ^ y);
        }
    }
    return img;
}

// Tightly packed RGB, rows top to bottom.
struct Decoded {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgb;
};

// The size ASSERTs return from the helper before any indexing of got.rgb. If they fail, the loop
// never reads past the decoded buffer.
void expect_same_pixels(const RgbImage& want, const Decoded& got) {
    ASSERT_EQ(got.width, want.width);
    ASSERT_EQ(got.height, want.height);
    ASSERT_EQ(got.rgb.size(), static_cast<size_t>(want.width) * want.height * 3);
    int mismatches = 0;
    for (int y = 0; y < want.height; ++y) {
        for (int x = 0; x < want.width; ++x) {
            const uint8_t* w = want.pixel(x, y);
            // The decoded buffer is tightly packed, so it is indexed by width. The wanted image is
            // read through pixel(), which uses stride.
            const uint8_t* g = &got.rgb[(static_cast<size_t>(y) * want.width + x) * 3];
            // ++mismatches runs on every differing pixel, but only the first five produce a
            // message. This keeps a wholly wrong image from flooding the log while still counting
            // all mismatches.
            if (std::memcmp(w, g, 3) != 0 && ++mismatches <= 5) {
                ADD_FAILURE() << "pixel (" << x << "," << y << "): want " << int(w[0]) << "," << int(w[1]) << ","
                              << int(w[2]) << " got " << int(g[0]) << "," << int(g[1]) << "," << int(g[2]);
            }
        }
    }
    // Any counted mismatch fails the test here, including the ones that were not printed.
    EXPECT_EQ(mismatches, 0);
}

// Reads four bytes big-endian. For example, 00 00 00 25 gives 37.
uint32_t be32(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

// Checks the PNG header directly: 8-bit RGB, no alpha, not interlaced.
void expect_rgb8_png_header(const std::vector<uint8_t>& png, int width, int height) {
    static const uint8_t kSig[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    // 33 bytes are the signature (8), the IHDR length and type (8), its 13 data bytes and its CRC
    // (4). The offsets below all fall inside this range. Bytes 26 and 27 are not checked.
    ASSERT_GE(png.size(), 33u);
    ASSERT_EQ(std::memcmp(png.data(), kSig, 8), 0);
    EXPECT_EQ(be32(&png[8]), 13u);
    EXPECT_EQ(std::memcmp(&png[12], "IHDR", 4), 0);
    EXPECT_EQ(be32(&png[16]), static_cast<uint32_t>(width));
    EXPECT_EQ(be32(&png[20]), static_cast<uint32_t>(height));
    EXPECT_EQ(png[24], 8) << "bit depth";
    EXPECT_EQ(png[25], 2) << "colour type (RGB)";
    EXPECT_EQ(png[28], 0) << "interlace";
}

// On failure, out is left as it was. On success the pixel buffer is moved out of the decoded
// picture rather than copied.
bool decode_png(const std::vector<uint8_t>& png, Decoded& out) {
    wjkit::RgbPicture p;
    if (!wjkit::DecodePng(png, &p))
        return false;
    out.width = p.width;
    out.height = p.height;
    out.rgb = std::move(p.rgb);
    return true;
}

// JP2 files must decode to three unsigned 8-bit sRGB components.
bool decode_jp2(const std::string& path, Decoded& out) {
    wjkit::RgbPicture p;
    // Unlike PNG, JP2 output is decoded from the path, so these checks cover the file on disk.
    if (!wjkit::DecodeJp2File(path, &p))
        return false;
    out.width = p.width;
    out.height = p.height;
    out.rgb = std::move(p.rgb);
    return true;
}

// A missing or unreadable file yields an empty vector. Comparisons against it then fail instead of
// throwing.
std::vector<uint8_t> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool path_exists(const std::string& path) {
    struct stat st;
    // lstat does not follow symlinks, so a link left at the path counts as existing even if its
    // target is gone.
    return lstat(path.c_str(), &st) == 0;
}

class ImageEncoderTest : public ::testing::Test {
protected:
    // mkdtemp rewrites the XXXXXX in place, so tmpl then holds the real directory name. If it
    // fails, the ASSERT returns before dir_ is set, and TearDown skips cleanup.
    void SetUp() override {
        char tmpl[] = "/tmp/wj-image-encoder-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }

    void TearDown() override {
        if (dir_.empty())
            return;
        // Only the fixed names the tests use are removed, and errors for absent names are ignored.
        // The rmdir check then fails if anything else remains, such as a stray temporary file from
        // an encoder.
        for (const char* name : {"a.png", "b.png", "a.jp2", "b.jp2", "big.png"})
            std::remove((dir_ + "/" + name).c_str());
        EXPECT_EQ(rmdir(dir_.c_str()), 0) << "left-over files in " << dir_;
    }

    std::string path(const char* name) const { return dir_ + "/" + name; }

    std::string dir_;
};

// Sizes: odd both ways, one row, one column, a single pixel, and one large
// enough to use every wavelet level.
class ImageEncoderRoundTrip : public ImageEncoderTest, public ::testing::WithParamInterface<std::pair<int, int>> {};

// One image goes through all four entry points. Each result must carry the right header and decode
// to the input pixels.
TEST_P(ImageEncoderRoundTrip, PngMemoryPngFileAndJp2DecodeToTheSamePixels) {
    const RgbImage img = make_image(GetParam().first, GetParam().second);

    std::vector<uint8_t> png;
    // Here stride equals width * 3, so this case has no padding. Padding is covered by
    // RowPaddingIsSkipped.
    ASSERT_TRUE(wj_png_encode_memory(img.bytes.data(), img.width, img.height, img.stride, png));
    expect_rgb8_png_header(png, img.width, img.height);
    Decoded from_memory;
    ASSERT_TRUE(decode_png(png, from_memory));
    expect_same_pixels(img, from_memory);

    ASSERT_TRUE(wj_png_write_file(path("a.png").c_str(), img.bytes.data(), img.width, img.height, img.stride));
    const std::vector<uint8_t> png_file = read_file(path("a.png"));
    expect_rgb8_png_header(png_file, img.width, img.height);
    Decoded from_file;
    ASSERT_TRUE(decode_png(png_file, from_file));
    expect_same_pixels(img, from_file);

    ASSERT_TRUE(wj_jp2_write_file(path("a.jp2").c_str(), img.bytes.data(), img.width, img.height, img.stride));
    // Compared only against the first 12 bytes of the written file.
    static const uint8_t kJp2Signature[12] = {0x00, 0x00, 0x00, 0x0C, 0x6A, 0x50, 0x20, 0x20, 0x0D, 0x0A, 0x87, 0x0A};
    const std::vector<uint8_t> jp2 = read_file(path("a.jp2"));
    ASSERT_GE(jp2.size(), sizeof kJp2Signature);
    EXPECT_EQ(std::memcmp(jp2.data(), kJp2Signature, sizeof kJp2Signature), 0) << "not a JP2 file";
    Decoded from_jp2;
    ASSERT_TRUE(decode_jp2(path("a.jp2"), from_jp2));
    expect_same_pixels(img, from_jp2);
    std::vector<uint8_t> jp2_memory;
    ASSERT_TRUE(wj_jp2_encode_memory(img.bytes.data(), img.width, img.height, img.stride, jp2_memory));
    // Byte equality holds only if the JP2 encoder gives the same output for the same input each
    // time.
    EXPECT_TRUE(jp2_memory == jp2) << "the file holds what is made in memory";
}

INSTANTIATE_TEST_SUITE_P(Sizes, ImageEncoderRoundTrip,
                         ::testing::Values(std::make_pair(37, 23), std::make_pair(1, 1), std::make_pair(64, 1),
                                           std::make_pair(1, 9), std::make_pair(97, 70)),
                         [](const ::testing::TestParamInfo<std::pair<int, int>>& info) {
                             // Turns (37, 23) into the instance name "37x23".
                             return std::to_string(info.param.first) + "x" + std::to_string(info.param.second);
                         });

TEST_F(ImageEncoderTest, RowPaddingIsSkipped) {
    const RgbImage tight = make_image(37, 23);
    // The same pixels with 13 filler bytes ending each row. Equal outputs show the filler never
    // reaches the encoded data.
    const RgbImage padded = make_image(37, 23, 13);

    std::vector<uint8_t> png_tight;
    std::vector<uint8_t> png_padded;
    ASSERT_TRUE(wj_png_encode_memory(tight.bytes.data(), tight.width, tight.height, tight.stride, png_tight));
    ASSERT_TRUE(wj_png_encode_memory(padded.bytes.data(), padded.width, padded.height, padded.stride, png_padded));
    EXPECT_EQ(png_padded, png_tight);

    ASSERT_TRUE(wj_png_write_file(path("a.png").c_str(), padded.bytes.data(), padded.width, padded.height,
                                  padded.stride));
    // The file is compared with the in-memory PNG from unpadded input. This ties the file path and
    // the memory path to the same bytes.
    EXPECT_EQ(read_file(path("a.png")), png_tight);

    ASSERT_TRUE(wj_jp2_write_file(path("a.jp2").c_str(), tight.bytes.data(), tight.width, tight.height, tight.stride));
    ASSERT_TRUE(wj_jp2_write_file(path("b.jp2").c_str(), padded.bytes.data(), padded.width, padded.height,
                                  padded.stride));
    // JP2 is compared file to file. The decode below then checks that the padded encode still
    // holds the unpadded pixels.
    EXPECT_EQ(read_file(path("b.jp2")), read_file(path("a.jp2")));
    Decoded from_jp2;
    ASSERT_TRUE(decode_jp2(path("b.jp2"), from_jp2));
    expect_same_pixels(tight, from_jp2);
}

TEST_F(ImageEncoderTest, ExistingFilesAreReplaced) {
    const RgbImage img = make_image(5, 4);
    // 100000 bytes is far larger than any 5x4 output. A writer that overwrote without truncating
    // would leave a longer file: the exact PNG comparison and the JP2 size check below catch that.
    const std::vector<uint8_t> junk(100000, 0x5A);
    for (const char* name : {"a.png", "a.jp2"}) {
        std::ofstream(path(name), std::ios::binary).write(reinterpret_cast<const char*>(junk.data()), junk.size());
    }

    ASSERT_TRUE(wj_png_write_file(path("a.png").c_str(), img.bytes.data(), img.width, img.height, img.stride));
    std::vector<uint8_t> png;
    ASSERT_TRUE(wj_png_encode_memory(img.bytes.data(), img.width, img.height, img.stride, png));
    EXPECT_EQ(read_file(path("a.png")), png);

    ASSERT_TRUE(wj_jp2_write_file(path("a.jp2").c_str(), img.bytes.data(), img.width, img.height, img.stride));
    Decoded from_jp2;
    ASSERT_TRUE(decode_jp2(path("a.jp2"), from_jp2));
    expect_same_pixels(img, from_jp2);
    EXPECT_LT(read_file(path("a.jp2")).size(), junk.size());
}

// A single invalid-input case. The label names the test instance and is what PrintTo shows.
struct Refusal {
    const char* label;
    bool null_pixels;
    int width;
    int height;
    int stride;
};

// Found by argument-dependent lookup in this namespace. Without it, gtest would print the struct
// as raw bytes.
void PrintTo(const Refusal& r, std::ostream* os) { *os << r.label; }

class ImageEncoderRefusal : public ImageEncoderTest, public ::testing::WithParamInterface<Refusal> {};

TEST_P(ImageEncoderRefusal, ReturnsFalseAndLeavesNothing) {
    const Refusal& r = GetParam();
    // 8x8 gives 192 bytes at stride 24. That covers four rows of 12 bytes, the most any case below
    // could read.
    const RgbImage img = make_image(8, 8);  // large enough for every case's reads
    const uint8_t* pixels = r.null_pixels ? nullptr : img.bytes.data();
    const int stride = r.stride;

    // Prefilling out means out.empty() proves the encoder cleared it, not merely left it
    // untouched.
    std::vector<uint8_t> out = {1, 2, 3};
    EXPECT_FALSE(wj_png_encode_memory(pixels, r.width, r.height, stride, out));
    EXPECT_TRUE(out.empty());
    out = {1, 2, 3};
    EXPECT_FALSE(wj_jp2_encode_memory(pixels, r.width, r.height, stride, out));
    EXPECT_TRUE(out.empty());

    EXPECT_FALSE(wj_png_write_file(path("a.png").c_str(), pixels, r.width, r.height, stride));
    // The refused write must not leave an empty or partial file at the path.
    EXPECT_FALSE(path_exists(path("a.png")));
    EXPECT_FALSE(wj_jp2_write_file(path("a.jp2").c_str(), pixels, r.width, r.height, stride));
    EXPECT_FALSE(path_exists(path("a.jp2")));
}

// Four pixels need 12 bytes per row, so 11 is one short. Negative stride and non-positive sizes
// must also be refused.
INSTANTIATE_TEST_SUITE_P(BadImages, ImageEncoderRefusal,
                         ::testing::Values(Refusal{"NullPixels", true, 4, 4, 12},
                                           Refusal{"ZeroWidth", false, 0, 4, 12},
                                           Refusal{"ZeroHeight", false, 4, 0, 12},
                                           Refusal{"NegativeWidth", false, -4, 4, 12},
                                           Refusal{"NegativeHeight", false, 4, -4, 12},
                                           Refusal{"StrideShortByOne", false, 4, 4, 11},
                                           Refusal{"NegativeStride", false, 4, 4, -12}),
                         [](const ::testing::TestParamInfo<Refusal>& info) { return info.param.label; });

TEST_F(ImageEncoderTest, UnusablePathsReturnFalse) {
    const RgbImage img = make_image(6, 5);
    // Opening fails because the parent directory is missing. The checks below confirm no file
    // appears there.
    const std::string missing_dir = "/nonexistent-dir/x";
    // The test folder itself: it cannot be opened as a file, and it must not
    // be deleted as "the partial file" either.
    for (const std::string& target : {missing_dir + ".png", missing_dir + ".jp2", dir_}) {
        SCOPED_TRACE(target);
        EXPECT_FALSE(wj_png_write_file(target.c_str(), img.bytes.data(), img.width, img.height, img.stride));
        EXPECT_FALSE(wj_jp2_write_file(target.c_str(), img.bytes.data(), img.width, img.height, img.stride));
    }
    EXPECT_FALSE(path_exists(missing_dir + ".png"));
    EXPECT_FALSE(path_exists(missing_dir + ".jp2"));
    struct stat st;
    // stat here confirms the test directory survived the attempts to write over it as a file.
    ASSERT_EQ(stat(dir_.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));

    // A null path must be refused without a crash.
    EXPECT_FALSE(wj_png_write_file(nullptr, img.bytes.data(), img.width, img.height, img.stride));
    EXPECT_FALSE(wj_jp2_write_file(nullptr, img.bytes.data(), img.width, img.height, img.stride));
}

// libpng refuses rows wider than its default limit of 1,000,000 pixels only
// once the file is open: the half-written file must go and the memory
// output must be emptied.
TEST_F(ImageEncoderTest, LibpngFailureRemovesTheFileAndEmptiesTheOutput) {
    // One pixel past the limit. The row is 3000003 bytes, and width * 3 still fits in int as the
    // stride.
    const int width = 1000001;
    const std::vector<uint8_t> row(static_cast<size_t>(width) * 3, 0x40);

    std::vector<uint8_t> out = {9};
    // The memory encoder hits the same libpng limit and must empty out, which starts with one
    // byte.
    EXPECT_FALSE(wj_png_encode_memory(row.data(), width, 1, width * 3, out));
    EXPECT_TRUE(out.empty());

    EXPECT_FALSE(wj_png_write_file(path("big.png").c_str(), row.data(), width, 1, width * 3));
    // big.png is among TearDown's names, so a leftover file would not also break rmdir. The check
    // here is what catches it.
    EXPECT_FALSE(path_exists(path("big.png")));
}

}  // namespace
