// Tests for the on-screen text rasteriser (TextRaster). They need the DejaVu
// fonts (fonts-dejavu-core) to be installed.
#include "TextRaster.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Ink {
    bool any = false;
    int left = INT_MAX, right = -1, top = INT_MAX, bottom = -1;  // inclusive
    int Width() const { return any ? right - left + 1 : 0; }
    int Height() const { return any ? bottom - top + 1 : 0; }
};

Ink InkOf(const WJTextBitmap& bm)
{
    Ink ink;
    for (int y = 0; y < bm.height; ++y) {
        for (int x = 0; x < bm.width; ++x) {
            if (bm.alpha[size_t(y) * bm.width + x] == 0) continue;
            ink.any = true;
            ink.left = std::min(ink.left, x);
            ink.right = std::max(ink.right, x);
            ink.top = std::min(ink.top, y);
            ink.bottom = std::max(ink.bottom, y);
        }
    }
    return ink;
}

bool AllZero(const WJTextBitmap& bm)
{
    return std::all_of(bm.alpha.begin(), bm.alpha.end(), [](uint8_t v) { return v == 0; });
}

// The top-left w x h pixels of a bitmap.
std::vector<uint8_t> Crop(const WJTextBitmap& bm, int w, int h)
{
    std::vector<uint8_t> out;
    for (int y = 0; y < h; ++y) {
        const auto row = bm.alpha.begin() + ptrdiff_t(y) * bm.width;
        out.insert(out.end(), row, row + w);
    }
    return out;
}

// Renders and checks the call succeeded with a bitmap of the box's size.
WJTextBitmap RenderOk(const char* text, const char* font, int size, int w, int h)
{
    WJTextBitmap bm;
    EXPECT_TRUE(CTextRaster::Instance().Render(text, font, size, w, h, &bm)) << (text ? text : "(null)");
    EXPECT_EQ(bm.width, w);
    EXPECT_EQ(bm.height, h);
    EXPECT_EQ(bm.alpha.size(), size_t(w) * size_t(h));
    return bm;
}

// A heap copy of exactly `bytes` (no terminator added), so that AddressSanitizer
// reports any read past its end.
std::unique_ptr<char[]> ExactCopy(const std::string& bytes)
{
    std::unique_ptr<char[]> buf(new char[bytes.size()]);
    std::memcpy(buf.get(), bytes.data(), bytes.size());
    return buf;
}

const char kFFFD[] = "\xEF\xBF\xBD";

std::string Repeat(const char* s, int n)
{
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

TEST(TextRaster, HelloIsDrawnFromTheTopLeftCorner)
{
    const WJTextBitmap bm = RenderOk("Hello", "DejaVu Sans", 20, 200, 40);
    const Ink ink = InkOf(bm);
    ASSERT_TRUE(ink.any);
    EXPECT_LE(ink.left, 3);        // pen starts at x = 0
    EXPECT_LT(ink.top, 10);        // cap height reaches near the top
    EXPECT_GE(ink.bottom, 12);     // baseline is one ascender down ...
    EXPECT_LE(ink.bottom, 22);     // ... and "Hello" has no descenders
    EXPECT_GT(ink.Width(), 35);    // five glyphs side by side, not stacked
    EXPECT_LT(ink.right, 100);
    EXPECT_EQ(*std::max_element(bm.alpha.begin(), bm.alpha.end()), 255);  // solid stems
}

TEST(TextRaster, BiggerSizeGivesBiggerInk)
{
    const Ink small = InkOf(RenderOk("Hello", "DejaVu Sans", 20, 400, 100));
    const Ink big = InkOf(RenderOk("Hello", "DejaVu Sans", 40, 400, 100));
    ASSERT_TRUE(small.any);
    ASSERT_TRUE(big.any);
    EXPECT_GE(big.Width(), small.Width() * 17 / 10);
    EXPECT_GE(big.Height(), small.Height() * 17 / 10);
    EXPECT_LE(big.left, 4);
}

// Glyphs whose boxes overlap (kerned pairs, overhangs) add to each other's
// ink: a second glyph never takes ink away from the first.
TEST(TextRaster, OverlappingGlyphsKeepTheirInk)
{
    for (const char* pair : {"AV", "fj", "LT", "/\\", "Te", "Wy"}) {
        SCOPED_TRACE(pair);
        const std::string first(pair, 1);
        const WJTextBitmap both = RenderOk(pair, "DejaVu Sans", 40, 120, 60);
        const WJTextBitmap alone = RenderOk(first.c_str(), "DejaVu Sans", 40, 120, 60);
        ASSERT_TRUE(InkOf(alone).any);
        int lost = 0;
        for (size_t i = 0; i < alone.alpha.size(); ++i) lost += both.alpha[i] < alone.alpha[i];
        EXPECT_EQ(lost, 0);
    }
}

// Whatever does not fit is cut: a small box holds exactly the top-left part
// of what a large box holds.
TEST(TextRaster, SmallBoxIsTheCornerOfALargeOne)
{
    struct Case {
        const char* text;
        int size, w, h;
    } const cases[] = {
        {"Hello, wide world of on-screen text", 20, 30, 40},  // cut on the right
        {"Hello, wide world of on-screen text", 20, 150, 9},  // cut at the bottom
        {"gjpqy|", 30, 200, 30},                             // descenders cut
        {"W", 512, 50, 50},                                   // one huge glyph
        {"Quite a long line", 64, 1, 1},
        {"    W", 20, 5, 40},  // the glyph lies wholly right of the box
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " size " + std::to_string(c.size));
        const int big_w = 2000, big_h = 2 * c.size;
        const WJTextBitmap big = RenderOk(c.text, "DejaVu Sans", c.size, big_w, big_h);
        const WJTextBitmap small = RenderOk(c.text, "DejaVu Sans", c.size, c.w, c.h);
        ASSERT_TRUE(InkOf(big).any);
        EXPECT_EQ(small.alpha, Crop(big, c.w, c.h));
    }
}

// A very long line is cut at the box edge like a short one; the glyphs that
// do show are the same.
TEST(TextRaster, VeryLongTextInANarrowBox)
{
    const std::string text(100000, 'M');
    const WJTextBitmap bm = RenderOk(text.c_str(), "DejaVu Sans", 24, 70, 32);
    const WJTextBitmap few = RenderOk("MMMMMMMM", "DejaVu Sans", 24, 400, 32);
    ASSERT_GT(InkOf(few).right, 80);
    EXPECT_EQ(bm.alpha, Crop(few, 70, 32));
    EXPECT_GE(InkOf(bm).right, 60);
}

TEST(TextRaster, SizeOutOfRangeIsDefaultedOrClamped)
{
    struct Case {
        int given, used;
    } const cases[] = {{0, 12}, {-7, 12}, {INT_MIN, 12}, {513, 512}, {INT_MAX, 512}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.given);
        const WJTextBitmap got = RenderOk("Ab", "DejaVu Sans", c.given, 600, 600);
        const WJTextBitmap want = RenderOk("Ab", "DejaVu Sans", c.used, 600, 600);
        ASSERT_TRUE(InkOf(want).any);
        EXPECT_EQ(got.alpha, want.alpha);
    }
    RenderOk("Ab", "DejaVu Sans", 1, 10, 10);  // the smallest size still works
}

TEST(TextRaster, NamedFontIsUsed)
{
    const WJTextBitmap sans = RenderOk("iiiiWWWW", "DejaVu Sans", 20, 300, 30);
    const WJTextBitmap mono = RenderOk("iiiiWWWW", "DejaVu Sans Mono", 20, 300, 30);
    ASSERT_TRUE(InkOf(mono).any);
    EXPECT_NE(sans.alpha, mono.alpha);
}

TEST(TextRaster, MissingOrUnknownFontFallsBack)
{
    const WJTextBitmap dejavu = RenderOk("Hello", "DejaVu Sans", 20, 200, 40);
    ASSERT_TRUE(InkOf(dejavu).any);
    EXPECT_EQ(RenderOk("Hello", nullptr, 20, 200, 40).alpha, dejavu.alpha);
    EXPECT_EQ(RenderOk("Hello", "", 20, 200, 40).alpha, dejavu.alpha);
    EXPECT_EQ(RenderOk("Hello", "\xFF\xFE not UTF-8", 20, 200, 40).alpha, dejavu.alpha);
    EXPECT_TRUE(InkOf(RenderOk("Hello", "NoSuchFont-xyz", 20, 200, 40)).any);
}

// Names come from fixed 24-byte fields that need not hold a NUL: only the
// first 23 bytes count and nothing past the 24th is read.
TEST(TextRaster, FontNameFieldWithoutTerminator)
{
    const std::string all_z(24, 'Z');
    const auto z = ExactCopy(all_z);
    EXPECT_TRUE(InkOf(RenderOk("Hello", z.get(), 20, 200, 40)).any);

    // fontconfig ignores blanks in family names, so "DejaVu Sans Mono" padded
    // with blanks to 23 bytes still names the mono font; the 24th byte must
    // not become part of the name.
    std::string padded = "DejaVu Sans Mono";
    padded.resize(23, ' ');
    const auto field = ExactCopy(padded + "Q");
    const WJTextBitmap mono = RenderOk("iiiiWWWW", "DejaVu Sans Mono", 20, 300, 30);
    EXPECT_EQ(RenderOk("iiiiWWWW", field.get(), 20, 300, 30).alpha, mono.alpha);
}

// Ill-formed UTF-8 is drawn as U+FFFD, one per maximal ill-formed part, and
// reading stops at the string's end even inside a sequence.
TEST(TextRaster, InvalidUtf8BecomesReplacementCharacters)
{
    struct Case {
        const char* name;
        std::string bytes;  // NUL-terminated below
        std::string same_as;
    } const cases[] = {
        {"lone continuation", "A\x80" "B", std::string("A") + kFFFD + "B"},
        {"two continuations", "\xBF\xBF", Repeat(kFFFD, 2)},
        {"truncated at end", "A\xE2\x82", std::string("A") + kFFFD},
        {"truncated 4-byte at end", "\xF0\x9F\x98", kFFFD},
        {"truncated mid-string", "\xE2\x82" "B", std::string(kFFFD) + "B"},
        {"lead then lead", "\xC3\xC3\xA9", std::string(kFFFD) + "\xC3\xA9"},
        {"overlong 2-byte", "\xC0\xAF", Repeat(kFFFD, 2)},
        {"overlong 3-byte", "\xE0\x80\xAF", Repeat(kFFFD, 3)},
        {"overlong 4-byte", "\xF0\x80\x80\xAF", Repeat(kFFFD, 4)},
        {"surrogate", "\xED\xA0\x80", Repeat(kFFFD, 3)},
        {"past U+10FFFF", "\xF4\x90\x80\x80", Repeat(kFFFD, 4)},
        {"never valid bytes", "\xFE\xFF", Repeat(kFFFD, 2)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto text = ExactCopy(c.bytes + '\0');
        const WJTextBitmap got = RenderOk(text.get(), "DejaVu Sans", 20, 300, 40);
        const WJTextBitmap want = RenderOk(c.same_as.c_str(), "DejaVu Sans", 20, 300, 40);
        ASSERT_TRUE(InkOf(want).any);
        EXPECT_EQ(got.alpha, want.alpha);
    }
}

TEST(TextRaster, ValidMultiByteCharactersAreDecoded)
{
    const WJTextBitmap one = RenderOk(kFFFD, "DejaVu Sans", 20, 300, 40);
    for (const char* s : {"\xC3\xA9", "\xE2\x82\xAC", "\xD0\x96"}) {  // é € Ж
        SCOPED_TRACE(s);
        const WJTextBitmap bm = RenderOk(s, "DejaVu Sans", 20, 300, 40);
        EXPECT_TRUE(InkOf(bm).any);
        EXPECT_NE(bm.alpha, one.alpha);
    }
    // A character outside the basic plane is one glyph, not four replacements.
    EXPECT_NE(RenderOk("\xF0\x9D\x90\x80", "DejaVu Sans", 20, 300, 40).alpha,
              RenderOk(Repeat(kFFFD, 4).c_str(), "DejaVu Sans", 20, 300, 40).alpha);
}

TEST(TextRaster, EmptyTextGivesAnEmptyBox)
{
    for (const char* s : {"", "\0Hidden"}) {
        const WJTextBitmap bm = RenderOk(s, "DejaVu Sans", 20, 37, 11);
        EXPECT_TRUE(AllZero(bm));
    }
    // Drawing stops at the first NUL.
    const std::string with_nul("Hi\0World", 8);
    EXPECT_EQ(RenderOk(with_nul.c_str(), "DejaVu Sans", 20, 300, 40).alpha,
              RenderOk("Hi", "DejaVu Sans", 20, 300, 40).alpha);
}

TEST(TextRaster, RefusalsLeaveTheResultEmpty)
{
    struct Case {
        const char* name;
        const char* text;
        int w, h;
    } const cases[] = {
        {"null text", nullptr, 200, 40},
        {"zero width", "Hello", 0, 40},
        {"zero height", "Hello", 200, 0},
        {"negative width", "Hello", -200, 40},
        {"negative height", "Hello", 200, -40},
        {"both negative", "Hello", -200, -40},
        {"over 16 MiB", "Hello", 4096, 4097},
        {"over 16 MiB in one row", "Hello", 16 * 1024 * 1024 + 1, 1},
        {"product overflows int", "Hello", INT_MAX, INT_MAX},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WJTextBitmap bm;
        bm.width = 5;
        bm.height = 5;
        bm.alpha.assign(25, 7);
        EXPECT_FALSE(CTextRaster::Instance().Render(c.text, "DejaVu Sans", 20, c.w, c.h, &bm));
        EXPECT_EQ(bm.width, 0);
        EXPECT_EQ(bm.height, 0);
        EXPECT_TRUE(bm.alpha.empty());
    }
    EXPECT_FALSE(CTextRaster::Instance().Render("Hello", "DejaVu Sans", 20, 200, 40, nullptr));
}

TEST(TextRaster, LargestBoxIsAccepted)
{
    const WJTextBitmap bm = RenderOk("Hi", "DejaVu Sans", 20, 4096, 4096);
    EXPECT_TRUE(InkOf(bm).any);
}

// Many callers at once, each using font names not seen before, get the same
// bitmaps as one caller alone.
TEST(TextRaster, ConcurrentCallersGetIdenticalBitmaps)
{
    struct Job {
        const char* text;
        const char* font;
        int size;
    } const jobs[] = {
        {"Hello", "DejaVu Sans", 20},
        {"Channel 07  12:34:56", "DejaVu Sans Mono", 16},
        {"Wj \xE2\x82\xAC \x80", "DejaVu Serif", 28},
        {"Tiny", nullptr, 0},
    };
    const int kW = 240, kH = 48;
    std::vector<std::vector<uint8_t>> want;
    for (const Job& j : jobs) want.push_back(RenderOk(j.text, j.font, j.size, kW, kH).alpha);

    const int kThreads = 8, kRounds = 10;
    std::vector<int> mismatches(kThreads, 0), failures(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            // Blanks make a new cache key for the same font.
            const std::string serif = "DejaVu Serif" + std::string(size_t(t) + 1, ' ');
            for (int r = 0; r < kRounds; ++r) {
                for (size_t i = 0; i < want.size(); ++i) {
                    const char* font = jobs[i].font;
                    if (font && std::strcmp(font, "DejaVu Serif") == 0) font = serif.c_str();
                    WJTextBitmap bm;
                    if (!CTextRaster::Instance().Render(jobs[i].text, font, jobs[i].size, kW, kH, &bm))
                        ++failures[t];
                    else if (bm.alpha != want[i])
                        ++mismatches[t];
                }
            }
        });
    }
    for (std::thread& th : threads) th.join();
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(failures[t], 0) << "thread " << t;
        EXPECT_EQ(mismatches[t], 0) << "thread " << t;
    }
}

// More distinct names than the cache keeps: earlier names still resolve.
TEST(TextRaster, ManyFontNamesKeepWorking)
{
    const WJTextBitmap mono = RenderOk("iiiiWWWW", "DejaVu Sans Mono", 20, 300, 30);
    for (int i = 0; i < 200; ++i) {
        const std::string name = "NoSuchFont-" + std::to_string(i);
        WJTextBitmap bm;
        ASSERT_TRUE(CTextRaster::Instance().Render("x", name.c_str(), 20, 30, 30, &bm)) << name;
    }
    EXPECT_EQ(RenderOk("iiiiWWWW", "DejaVu Sans Mono", 20, 300, 30).alpha, mono.alpha);
}

}  // namespace
