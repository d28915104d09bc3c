/*
 * Reads, writes and repairs AVI files whose chunks carry a private frame head behind their data,
 * through a heap AviContext and positioned reads and writes on its descriptor. Writing keeps a
 * 2048-byte header in front and appends chunks, keeping their index entries and frame times.
 * finish then writes "idx1", a "JUNK" chunk of frame times and the final header. Reading walks the
 * top-level chunks, parses the header list, and builds video and audio items from "idx1" or from a
 * scan of "movi". It then probes the private heads to tell own files from foreign ones. AVI_repair
 * rebuilds the index of an unfinished own file and finishes it.
 */
#include "wj_avi.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <new>

#include "WJFrame.h"

// Holds the error code of the last failing call, separately for each thread; AVI_strerror and
// AVI_print_error read it.
thread_local int AVI_errno = AVI_ERR_NONE;

namespace {

// Largest header list and index a reader takes into memory.
const uint32_t kMaxHeaderList = 1 << 20;

// The messages are indexed by AVI_errno; the last one stands for any code out of range.
const char* const kErrors[] = {
    "avilib - No Error",
    "avilib - AVI file size limit reached",
    "avilib - Error opening AVI file",
    "avilib - Error reading from AVI file",
    "avilib - Error writing to AVI file",
    "avilib - Error writing index (file may still be useable)",
    "avilib - Error closing AVI file",
    "avilib - Operation (read/write) not permitted",
    "avilib - Out of memory (malloc failed)",
    "avilib - Not an AVI file",
    "avilib - AVI file has no header list (corrupted?)",
    "avilib - AVI file has no MOVI list (corrupted?)",
    "avilib - AVI file has no video data",
    "avilib - operation needs an index",
    "avilib - Unkown Error",
};
const int kErrorCount = sizeof(kErrors) / sizeof(kErrors[0]);

// errno is saved at the failure, only for the codes from AVI_ERR_OPEN to AVI_ERR_CLOSE.
thread_local int t_system_errno = 0;

// Sets the thread's error code and returns -1, so callers can return fail(...) directly.
int fail(int code)
{
    AVI_errno = code;
    if (code >= AVI_ERR_OPEN && code <= AVI_ERR_CLOSE)
        t_system_errno = errno;
    return -1;
}

// Fields are copied through memcpy in host byte order, so no alignment is needed.
uint32_t rd32(const uint8_t* p)
{
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
uint16_t rd16(const uint8_t* p)
{
    uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}
void wr32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }
void wr16(uint8_t* p, uint16_t v) { std::memcpy(p, &v, 2); }
void wrtag(uint8_t* p, const char* tag) { std::memcpy(p, tag, 4); }
bool tag_is(const void* p, const char* tag) { return std::memcmp(p, tag, 4) == 0; }

// Exactly n bytes at offset, or false.
bool read_at(int fd, void* buf, size_t n, long long at)
{
    uint8_t* p = static_cast<uint8_t*>(buf);
    // pread may return fewer bytes than asked, so the loop goes on from where it stopped. It
    // retries on EINTR and fails on an error or at the end of the file (0 bytes).
    while (n > 0) {
        const ssize_t got = pread(fd, p, n, static_cast<off_t>(at));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        p += got;
        n -= static_cast<size_t>(got);
        at += got;
    }
    return true;
}

bool write_at(int fd, const void* buf, size_t n, long long at)
{
    const uint8_t* p = static_cast<const uint8_t*>(buf);
    while (n > 0) {
        // Writes in the same loop; a write of zero bytes counts as a failure.
        const ssize_t put = pwrite(fd, p, n, static_cast<off_t>(at));
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return false;
        p += put;
        n -= static_cast<size_t>(put);
        at += put;
    }
    return true;
}

long long file_size(int fd)
{
    struct stat st;
    // -1 when fstat fails.
    return fstat(fd, &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

unsigned long long trailer_time(const void* trailer, int trailer_size)
{
    // The time is the 8 bytes at byte 16 of the trailer; a missing trailer or one under 24 bytes
    // gives 0.
    if (!trailer || trailer_size < 24)
        return 0;
    uint64_t t;
    std::memcpy(&t, static_cast<const uint8_t*>(trailer) + 16, 8);
    return t;
}

uint32_t us_per_frame(double fps)
{
    // Microseconds per frame, rounded: 25 fps gives 40000, and rates under 0.001 give 0.
    return fps < 0.001 ? 0u : static_cast<uint32_t>(1000000.0 / fps + 0.5);
}

// The 2048-byte header from the context: file_len is the whole file's length,
// data_end the end of the last chunk.
void build_header(const AviContext* avi, uint8_t* h, bool indexed, long long file_len, long long data_end)
{
    std::memset(h, 0, AVI_HEADER_BYTES);
    const uint32_t frames = static_cast<uint32_t>(avi->video_frames);
    const uint32_t per_frame = us_per_frame(avi->fps);
    const bool audio = avi->audio_described;
    // L is where the header list ends: 212 bytes with the video stream list alone, 320 with the
    // 108-byte audio list added behind it.
    const int L = audio ? 320 : 212;
    const char* comp = avi->compressor[0] ? avi->compressor : "H264";

    wrtag(h, "RIFF");
    // The RIFF size counts everything behind its own 8 bytes.
    wr32(h + 4, static_cast<uint32_t>(file_len - 8));
    wrtag(h + 8, "AVI ");
    wrtag(h + 12, "LIST");
    wr32(h + 16, static_cast<uint32_t>(L - 20));
    wrtag(h + 20, "hdrl");

    uint8_t* p = h + 24;
    wrtag(p, "avih");
    wr32(p + 4, 56);
    wr32(p + 8, per_frame);
    wr32(p + 12, 10000000);
    wr32(p + 16, 0);
    // The avih flag words for a file with and without an index differ in bit 0x10; AVI_repair
    // reads this word back.
    wr32(p + 20, indexed ? 0x00010030u : 0x00010020u);
    wr32(p + 24, frames);
    wr32(p + 28, 0);
    // The stream count is 2 with an audio stream, 1 without.
    wr32(p + 32, audio ? 2 : 1);
    wr32(p + 36, 0);
    wr32(p + 40, static_cast<uint32_t>(avi->width));
    wr32(p + 44, static_cast<uint32_t>(avi->height));

    p = h + 88;
    wrtag(p, "LIST");
    wr32(p + 4, 116);
    wrtag(p + 8, "strl");
    wrtag(p + 12, "strh");
    wr32(p + 16, 56);
    wrtag(p + 20, "vids");
    wrtag(p + 24, comp);
    wr32(p + 28, 1);
    wr32(p + 32, 0);
    wr32(p + 36, 0);
    // The video time base is scale per_frame over rate 1000000, so scale/rate is the frame
    // duration in seconds.
    wr32(p + 40, per_frame);  // scale
    wr32(p + 44, 1000000);    // rate
    wr32(p + 48, 0);
    wr32(p + 52, frames);
    wr32(p + 56, 0);
    wr32(p + 60, 0);
    wr32(p + 64, 0xFFFFFFFFu);

    p = h + 164;
    wrtag(p, "strf");
    wr32(p + 4, 40);
    wr32(p + 8, 40);
    wr32(p + 12, static_cast<uint32_t>(avi->width));
    wr32(p + 16, static_cast<uint32_t>(avi->height));
    wr16(p + 20, 1);
    wr16(p + 22, static_cast<uint16_t>(avi->bit_count));
    wrtag(p + 24, comp);
    // The image size is estimated as width * height * 4.
    wr32(p + 28, static_cast<uint32_t>(avi->width) * static_cast<uint32_t>(avi->height) * 4u);

    if (audio) {
        // A block size of 0 becomes 1, which also keeps the division below from dividing by zero.
        const uint32_t block = avi->a_block > 0 ? static_cast<uint32_t>(avi->a_block) : 1u;
        p = h + 212;
        wrtag(p, "LIST");
        wr32(p + 4, 100);
        wrtag(p + 8, "strl");
        wrtag(p + 12, "strh");
        wr32(p + 16, 64);
        wrtag(p + 20, "auds");
        wr32(p + 40, block);
        wr32(p + 44, static_cast<uint32_t>(avi->a_bitrate / 8));
        wr32(p + 48, 0);
        // The audio length in blocks is the audio bytes divided by the block size.
        wr32(p + 52, static_cast<uint32_t>(avi->audio_bytes / block));
        wr32(p + 56, 0);
        wr32(p + 60, 0xFFFFFFFFu);
        wr32(p + 64, block);
        p = h + 296;
        wrtag(p, "strf");
        wr32(p + 4, 16);
        wr16(p + 8, static_cast<uint16_t>(avi->a_fmt));
        wr16(p + 10, static_cast<uint16_t>(avi->a_chans));
        wr32(p + 12, static_cast<uint32_t>(avi->a_rate));
        wr32(p + 16, static_cast<uint32_t>(avi->a_bitrate / 8));
        wr16(p + 20, static_cast<uint16_t>(block));
        wr16(p + 22, static_cast<uint16_t>(avi->a_bits));
    }

    // JUNK fills the header up to byte 2036. Behind its head it stores 0 and then the span in
    // seconds from the first to the last chunk time.
    p = h + L;
    wrtag(p, "JUNK");
    wr32(p + 4, static_cast<uint32_t>(2028 - L));
    wr32(p + 8, 0);
    wr32(p + 12, static_cast<uint32_t>(avi->last_time - avi->first_time));

    // The "movi" list starts at byte 2036 and its tag sits at 2044. Its size runs from that tag to
    // data_end, so the first chunk lies at byte 2048.
    p = h + 2036;
    wrtag(p, "LIST");
    wr32(p + 4, static_cast<uint32_t>(data_end - 2044));
    wrtag(p + 8, "movi");
}

int write_header(AviContext* avi)
{
    // The write position moves past the header the first time; later calls rewrite the header in
    // place with the same lengths.
    if (avi->length < AVI_HEADER_BYTES)
        avi->length = AVI_HEADER_BYTES;
    uint8_t h[AVI_HEADER_BYTES];
    build_header(avi, h, false, avi->length, avi->length);
    if (!write_at(avi->fd, h, sizeof(h), 0))
        return fail(AVI_ERR_WRITE);
    return 0;
}

int write_chunk(AviContext* avi, const char* tag, uint32_t flags, const void* data, long size, const void* trailer,
                int trailer_size)
{
    const long long entries = static_cast<long long>(avi->index.size());
    // A chunk is refused when the file would pass AVI_MAX_LEN, counting the index at 16 bytes per
    // entry and 32 bytes to spare.
    if (avi->length + size + trailer_size + 16 * entries + 32 > AVI_MAX_LEN)
        return fail(AVI_ERR_SIZELIM);
    uint8_t head[8];
    wrtag(head, tag);
    wr32(head + 4, static_cast<uint32_t>(size));
    const uint8_t pad = 0;
    // One pad byte keeps the next chunk at an even offset when the data and trailer together have
    // an odd length.
    const bool odd = ((size + trailer_size) & 1) != 0;
    // The chunk head, data, trailer and pad go out in one gathered write at the end of the data.
    struct iovec iov[4] = {
        {head, 8},
        {const_cast<void*>(data), static_cast<size_t>(size)},
        {const_cast<void*>(trailer), static_cast<size_t>(trailer_size)},
        {const_cast<uint8_t*>(&pad), odd ? 1u : 0u},
    };
    const size_t total = 8 + static_cast<size_t>(size) + static_cast<size_t>(trailer_size) + (odd ? 1 : 0);
    size_t done = 0;
    int first = 0;
    while (done < total) {
        const ssize_t put = pwritev(avi->fd, iov + first, 4 - first, static_cast<off_t>(avi->length + done));
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return fail(AVI_ERR_WRITE);  // the data still ends at avi->length
        done += static_cast<size_t>(put);
        size_t left = static_cast<size_t>(put);
        // After a partial write, the vectors written in full are dropped and the next one is
        // advanced by the bytes already taken from it.
        while (first < 4 && left >= iov[first].iov_len) {
            left -= iov[first].iov_len;
            ++first;
        }
        if (first < 4) {
            iov[first].iov_base = static_cast<uint8_t*>(iov[first].iov_base) + left;
            iov[first].iov_len -= left;
        }
    }
    // The index entry records the absolute offset of the chunk head and the data size without the
    // trailer.
    AviIndexEntry e;
    std::memcpy(e.tag, tag, 4);
    e.flags = flags;
    e.offset = static_cast<uint32_t>(avi->length);
    e.size = static_cast<uint32_t>(size);
    const bool first_chunk = avi->index.empty();
    avi->index.push_back(e);
    // The trailer time divided by 1000000: the first chunk's sets the start, and each chunk's
    // becomes the latest.
    const unsigned long long seconds = trailer_time(trailer, trailer_size) / 1000000ull;
    if (first_chunk)
        avi->first_time = seconds;
    avi->last_time = seconds;
    // The length advances only after the whole chunk is written.
    avi->length += static_cast<long long>(total);
    return 0;
}

// Writes "idx1", the frame times and the final header, and cuts the file
// behind them. Writing and repairing end here.
int finish(AviContext* avi)
{
    // A file with no chunk still gets its header.
    if (avi->length < AVI_HEADER_BYTES && write_header(avi) != 0)
        return -1;
    const long long data_end = avi->length;
    long long end = data_end;
    bool indexed = false;
    int result = 0;

    // idx1 holds the 16-byte entries as kept; an empty index is written as an empty chunk.
    std::vector<uint8_t> idx(8 + 16 * avi->index.size());
    wrtag(idx.data(), "idx1");
    wr32(idx.data() + 4, static_cast<uint32_t>(16 * avi->index.size()));
    if (!avi->index.empty())
        std::memcpy(idx.data() + 8, avi->index.data(), 16 * avi->index.size());
    // The JUNK chunk of frame times directly follows idx1, where AVI_open_input_file looks for it,
    // and is written only when idx1 was written.
    if (write_at(avi->fd, idx.data(), idx.size(), end)) {
        end += static_cast<long long>(idx.size());
        indexed = true;
        std::vector<uint8_t> junk(8 + 8 * avi->frame_times.size());
        wrtag(junk.data(), "JUNK");
        wr32(junk.data() + 4, static_cast<uint32_t>(8 * avi->frame_times.size()));
        if (!avi->frame_times.empty())
            std::memcpy(junk.data() + 8, avi->frame_times.data(), 8 * avi->frame_times.size());
        if (write_at(avi->fd, junk.data(), junk.size(), end))
            end += static_cast<long long>(junk.size());
        else
            result = fail(AVI_ERR_WRITE_INDEX);
    } else {
        result = fail(AVI_ERR_WRITE_INDEX);
    }

    uint8_t h[AVI_HEADER_BYTES];
    // The final header carries the real lengths, and it marks the file indexed only when idx1 was
    // written.
    build_header(avi, h, indexed, end, data_end);
    if (!write_at(avi->fd, h, sizeof(h), 0))
        result = fail(AVI_ERR_CLOSE);
    // The file is cut behind the last part written, dropping any bytes beyond it; a failed cut is
    // reported only when nothing failed before.
    if (ftruncate(avi->fd, static_cast<off_t>(end)) != 0 && result == 0)
        result = fail(AVI_ERR_CLOSE);
    return result;
}

bool is_video_tag(const AviContext* avi, const char* t)
{
    // A video tag is the stream's two digits, then 'd' and then 'b' or 'c', each in either case;
    // the upper-case 'B' and 'C' are accepted here as well.
    return t[0] == avi->video_tag[0] && t[1] == avi->video_tag[1] && (t[2] == 'd' || t[2] == 'D') &&
           (t[3] == 'b' || t[3] == 'c' || t[3] == 'B' || t[3] == 'C');
}

bool is_audio_tag(const AviContext* avi, const char* t)
{
    // An audio tag must match the two digits and "wb" exactly.
    return t[0] == avi->audio_tag[0] && t[1] == avi->audio_tag[1] && t[2] == 'w' && t[3] == 'b';
}

// The header list: the first video and the first audio stream.
bool parse_header_list(AviContext* avi, const uint8_t* h, uint32_t n)
{
    int stream = -1;
    int video_stream = -1, audio_stream = -1;
    char kind = 0;  // of the stream whose "strf" comes next
    uint32_t pos = 0;
    // Chunks are walked one after another, and a size running past the list stops the walk.
    while (pos + 8 <= n) {
        const uint8_t* c = h + pos;
        const uint32_t size = rd32(c + 4);
        if (size > n - pos - 8)
            break;
        const uint8_t* d = c + 8;
        // LIST heads are entered rather than skipped, so their inner chunks are walked in turn;
        // each "strl" starts the next stream number, counted from 0.
        if (tag_is(c, "LIST")) {
            if (size >= 4 && tag_is(d, "strl")) {
                ++stream;
                kind = 0;
            }
            pos += 12;  // into the list
            continue;
        }
        // Only the first video stream and the first audio stream are taken; strh needs 36 bytes
        // for the fields read.
        if (tag_is(c, "strh") && size >= 36) {
            kind = 0;
            if (tag_is(d, "vids") && video_stream < 0) {
                video_stream = stream;
                kind = 'v';
                std::memcpy(avi->compressor, d + 4, 4);
                avi->compressor[4] = 0;
                // The frame rate is the rate at byte 24 over the scale at byte 20, and a scale of
                // 0 gives 0 fps. build_items later replaces the frame count read from byte 32.
                const uint32_t scale = rd32(d + 20);
                const uint32_t rate = rd32(d + 24);
                avi->fps = scale ? static_cast<double>(rate) / scale : 0.0;
                avi->video_frames = rd32(d + 32);
            } else if (tag_is(d, "auds") && audio_stream < 0) {
                audio_stream = stream;
                kind = 'a';
            }
        } else if (tag_is(c, "strf")) {
            // The strf after a video strh gives width, height and bit depth. After an audio strh
            // it gives the format fields, with the byte rate times 8 kept as the bit rate.
            if (kind == 'v' && size >= 16) {
                avi->width = static_cast<int>(rd32(d + 4));
                avi->height = static_cast<int>(rd32(d + 8));
                avi->bit_count = rd16(d + 14);
            } else if (kind == 'a' && size >= 16) {
                avi->a_fmt = rd16(d);
                avi->a_chans = rd16(d + 2);
                avi->a_rate = static_cast<int>(rd32(d + 4));
                avi->a_bitrate = static_cast<long long>(rd32(d + 8)) * 8;
                avi->a_block = rd16(d + 12);
                avi->a_bits = rd16(d + 14);
                avi->audio_described = true;
            }
            kind = 0;
        }
        // Chunks are padded to even sizes.
        pos += 8 + size + (size & 1);
    }
    if (video_stream < 0)
        return false;
    // Stream tags are the stream number mod 100 in two digits: video stream 0 gives "00db", and a
    // file with no audio stream gets "99wb".
    const unsigned v = static_cast<unsigned>(video_stream) % 100u;
    const unsigned a = audio_stream < 0 ? 99u : static_cast<unsigned>(audio_stream) % 100u;
    const char digits[] = "0123456789";
    const char vt[5] = {digits[v / 10], digits[v % 10], 'd', 'b', 0};
    const char at[5] = {digits[a / 10], digits[a % 10], 'w', 'b', 0};
    std::memcpy(avi->video_tag, vt, 5);
    std::memcpy(avi->audio_tag, at, 5);
    return true;
}

// Whether a private frame head follows the data of the chunk at offset.
bool private_trailer_at(const AviContext* avi, long long data_end)
{
    // Looks for the four bytes of the frame magic at data_end, which must lie inside the file.
    char tag[4];
    return data_end + 4 <= avi->length && read_at(avi->fd, tag, 4, data_end) && tag_is(tag, WJ_FRAME_MAGIC);
}

// Index entries from the chunks of the "movi" list; chunks followed by a
// private trailer are stepped over whole, so that an own file cut short
// before its index is still found.
void scan_movi(AviContext* avi)
{
    // The walk runs from movi_pos to movi_end and enters LIST heads; a chunk running past the file
    // stops it.
    long long pos = avi->movi_pos;
    uint8_t c[8];
    while (pos + 8 <= avi->movi_end && read_at(avi->fd, c, 8, pos)) {
        const uint32_t size = rd32(c + 4);
        if (tag_is(c, "LIST")) {
            pos += 12;
            continue;
        }
        const long long data_end = pos + 8 + static_cast<long long>(size);
        if (data_end > avi->length)
            break;
        const char* t = reinterpret_cast<const char*>(c);
        const bool video = is_video_tag(avi, t);
        const bool audio = is_audio_tag(avi, t);
        long long trailer = 0;
        // With no private head behind its data, a chunk is stepped over by its size alone.
        if ((video || audio) && private_trailer_at(avi, data_end))
            trailer = video ? AVI_VIDEO_TRAILER : AVI_AUDIO_TRAILER;
        if (video || audio) {
            AviIndexEntry e;
            std::memcpy(e.tag, c, 4);
            // The key flag comes from a final 'b' in the tag, for video only.
            e.flags = (video && (t[3] == 'b' || t[3] == 'B')) ? AVI_KEYFRAME : 0;
            // Offsets are absolute, the base build_items uses after a scan.
            e.offset = static_cast<uint32_t>(pos);
            e.size = size;
            avi->index.push_back(e);
        }
        // The step covers the data, any trailer and one pad byte when their sum is odd.
        const long long body = static_cast<long long>(size) + trailer;
        pos += 8 + body + (body & 1);
    }
}

// Whether a private frame head stands behind the data of a video item.
bool has_private_head(const AviContext* avi, const AviVideoItem& item)
{
    char tag[4];
    // Reads the four bytes right behind the item's data.
    return read_at(avi->fd, tag, sizeof(tag), item.data_offset + item.size) && tag_is(tag, WJ_FRAME_MAGIC);
}

// A file with private heads behind none of its first video chunks is a
// foreign file: it is told apart without a read behind every chunk.
const size_t kOwnProbeItems = 64;

// Reads the private head behind each video chunk for its type, the last 'I' chunk before it and,
// when there is no list of frame times, its time. A file whose first 64 video chunks show no
// private head is taken as foreign and keeps no types or chunk starts.
void read_ref_frame_info(AviContext* avi)
{
    const size_t probe = std::min(avi->video.size(), kOwnProbeItems);
    bool own_probed = false;
    for (size_t i = 0; i < probe && !own_probed; ++i)
        own_probed = has_private_head(avi, avi->video[i]);
    // For a foreign file, read_chunk walks the file without chunk starts, and no item has a
    // reference.
    if (!own_probed) {
        for (AviVideoItem& item : avi->video) {
            item.type = 0;
            item.ref_i_offset = -1;
            item.ref_i_no = 0;
        }
        avi->chunk_starts.clear();
        return;
    }
    // Frame times are taken from the heads only while each head so far was found; a chunk without
    // one stops this, keeping the times of the chunks before it.
    bool times_from_heads = avi->frame_times.empty();
    long long last_i = -1;
    uint32_t last_i_no = 0;
    for (AviVideoItem& item : avi->video) {
        __WJ_FRAME_S__ head;
        std::memset(&head, 0, sizeof(head));
        item.type = 0;
        if (read_at(avi->fd, &head, sizeof(head), item.data_offset + item.size) && wj_frame_has_magic(&head))
            item.type = static_cast<char>(head.FrameType);
        if (item.type == WJ_FRAME_I) {
            last_i = item.data_offset;
            last_i_no = head.FrameNo;
        } else if (item.type == WJ_FRAME_V) {
            // 'V' frames are marked key, so seeks can stop at them as well as at 'b' chunks.
            item.key = true;
        }
        // ref_i_offset is the data offset of the last 'I' chunk so far, -1 before any; an 'I'
        // chunk refers to itself.
        item.ref_i_offset = last_i;
        item.ref_i_no = last_i_no;
        // Without the list of frame times (an unfinished file) the heads give them.
        if (times_from_heads) {
            if (item.type)
                avi->frame_times.push_back(head.Time);
            else
                times_from_heads = false;
        }
    }
    // Own files (private heads behind the chunks) are read by their index.
    avi->chunk_starts.clear();
    // chunk_starts holds the head offset (data offset minus 8) of each indexed chunk, sorted and
    // without duplicates; AVI_read_data moves only between these. Repeated entries, as
    // AVI_dup_frame makes them, leave one start.
    bool own = false;
    for (const AviVideoItem& item : avi->video)
        own = own || item.type != 0;
    if (own) {
        for (const AviVideoItem& item : avi->video)
            avi->chunk_starts.push_back(item.data_offset - 8);
        for (const AviAudioItem& item : avi->audio)
            avi->chunk_starts.push_back(item.data_offset - 8);
        std::sort(avi->chunk_starts.begin(), avi->chunk_starts.end());
        avi->chunk_starts.erase(std::unique(avi->chunk_starts.begin(), avi->chunk_starts.end()),
                                avi->chunk_starts.end());
    }
    // A file that begins with an 'I' frame directly followed by a 'V' frame
    // starts showing at the 'V' frame.
    if (avi->video.size() >= 2 && (avi->video[0].type == WJ_FRAME_I || avi->video[0].type == WJ_FRAME_V) &&
        avi->video[1].type == WJ_FRAME_V) {
        // ref_only keeps seeks off the first chunk, and AVI_get_time_range begins at the second
        // frame time.
        avi->video[0].ref_only = true;
        avi->first_frame_shown = false;
        avi->begin_at_first_entry = false;
    }
}

bool build_items(AviContext* avi)
{
    // Offsets absolute, or relative to the "movi" tag: decided at the first video entry.
    long long base = -1;
    for (const AviIndexEntry& e : avi->index) {
        if (!is_video_tag(avi, e.tag))
            continue;
        uint8_t c[8];
        // The first video entry is tried with absolute offsets and then with offsets counted from
        // the "movi" tag (movi_pos - 4); the first base whose chunk head repeats the entry's tag
        // and size is used.
        for (long long candidate : {0LL, avi->movi_pos - 4}) {
            if (read_at(avi->fd, c, 8, candidate + e.offset) && std::memcmp(c, e.tag, 4) == 0 &&
                rd32(c + 4) == e.size) {
                base = candidate;
                break;
            }
        }
        break;
    }
    // With no match, no video entry or no idx1, the index is rebuilt by scanning "movi", with
    // absolute offsets.
    if (base < 0) {
        avi->index.clear();
        scan_movi(avi);
        base = 0;
    }
    long long bytes = 0;
    for (const AviIndexEntry& e : avi->index) {
        // data is where the chunk's data starts, 8 bytes behind its head.
        const long long data = base + e.offset + 8;
        if (data + static_cast<long long>(e.size) > avi->length)
            continue;  // points outside the file
        if (is_video_tag(avi, e.tag)) {
            const bool key = e.tag[3] == 'b' || e.tag[3] == 'B';
            // Video items start with no type or reference; read_ref_frame_info fills these in.
            avi->video.push_back({data, e.size, key, -1, 0, false, 0});
        } else if (is_audio_tag(avi, e.tag)) {
            // Audio items keep the byte count of all audio before them, for the search in
            // AVI_set_audio_position.
            avi->audio.push_back({data, e.size, bytes});
            bytes += e.size;
        }
    }
    // The counts come from the items, not from the header.
    avi->audio_chunks = static_cast<long long>(avi->audio.size());
    avi->audio_bytes = bytes;
    avi->video_frames = static_cast<long long>(avi->video.size());
    // A file without video items fails the open.
    return !avi->video.empty();
}

void close_context(AviContext* avi)
{
    // The descriptor is closed only when open, then the context is freed.
    if (avi->fd >= 0)
        ::close(avi->fd);
    delete avi;
}

}  // namespace

// ================================================================ writing

AviContext* AVI_open_output_file(const char* path, bool new_only)
{
    if (!path) {
        fail(AVI_ERR_OPEN);
        return nullptr;
    }
    AviContext* avi = new (std::nothrow) AviContext;
    if (!avi) {
        fail(AVI_ERR_NO_MEM);
        return nullptr;
    }
    // An old file of the same name is replaced, not overwritten in part.
    avi->fd = ::open(path, O_RDWR | O_CREAT | (new_only ? O_EXCL : O_TRUNC) | O_CLOEXEC,
                     0666);  // less the umask, as every file
    if (avi->fd < 0) {
        fail(AVI_ERR_OPEN);
        delete avi;
        return nullptr;
    }
    // Nothing is written yet: the header is written with the first video frame or the first audio
    // chunk.
    avi->mode = AVI_MODE_WRITE;
    return avi;
}

void AVI_set_video(AviContext* avi, int width, int height, double fps, const char* compressor, int bit_count)
{
    if (!avi || avi->mode == AVI_MODE_READ)
        return;
    avi->width = width;
    avi->height = height;
    avi->fps = fps;
    // The compressor tag keeps at most 4 characters; build_header writes "H264" for an empty one.
    std::memset(avi->compressor, 0, sizeof(avi->compressor));
    if (compressor)
        std::strncpy(avi->compressor, compressor, 4);
    avi->bit_count = bit_count;
}

void AVI_set_audio(AviContext* avi, int channels, long rate, int bits, int block_size, long bit_rate, int format_tag)
{
    if (!avi || avi->mode == AVI_MODE_READ)
        return;
    avi->a_chans = channels;
    avi->a_rate = static_cast<int>(rate);
    avi->a_bits = bits;
    avi->a_block = block_size;
    avi->a_bitrate = bit_rate;
    avi->a_fmt = format_tag;
    // audio_described adds the audio stream list to the header.
    avi->audio_described = true;
}

int AVI_write_frame(AviContext* avi, const void* data, long size, int keyframe, const void* trailer, int trailer_size)
{
    // Negative sizes, or a size given without its buffer, are refused as not permitted.
    if (!avi || avi->mode != AVI_MODE_WRITE || size < 0 || trailer_size < 0 || (size && !data) ||
        (trailer_size && !trailer))
        return fail(AVI_ERR_NOT_PERM);
    if (avi->length + size + trailer_size + 16 * static_cast<long long>(avi->index.size()) + 32 > AVI_MAX_LEN)
        return fail(AVI_ERR_SIZELIM);
    // The header is rewritten before each of the first two video frames, with the description set
    // so far; the first write also moves the write position behind it.
    if (avi->video_frames < 2 && write_header(avi) != 0)
        return -1;
    const long long at = avi->length;
    // Key frames go in as "00db" with the key flag, other frames as "00dc".
    if (write_chunk(avi, keyframe ? "00db" : "00dc", keyframe ? AVI_KEYFRAME : 0, data, size, trailer,
                    trailer_size) != 0)
        return -1;
    // Each video frame adds one time, its trailer time in microseconds or 0 without a trailer, for
    // the JUNK chunk that finish writes.
    avi->frame_times.push_back(trailer_time(trailer, trailer_size));
    // The last chunk is kept for AVI_dup_frame.
    avi->last_chunk_offset = at;
    avi->last_chunk_size = static_cast<uint32_t>(size);
    ++avi->video_frames;
    return 0;
}

int AVI_write_audio(AviContext* avi, const void* data, long size, const void* trailer, int trailer_size)
{
    if (!avi || avi->mode != AVI_MODE_WRITE || size < 0 || trailer_size < 0 || (size && !data) ||
        (trailer_size && !trailer))
        return fail(AVI_ERR_NOT_PERM);
    if (avi->length + size + trailer_size + 16 * static_cast<long long>(avi->index.size()) + 32 > AVI_MAX_LEN)
        return fail(AVI_ERR_SIZELIM);
    // The first audio chunk rewrites the header as well.
    if (avi->audio_chunks == 0 && write_header(avi) != 0)
        return -1;
    // Audio always goes to stream 1 as "01wb".
    if (write_chunk(avi, "01wb", 0, data, size, trailer, trailer_size) != 0)
        return -1;
    avi->audio_bytes += size;
    ++avi->audio_chunks;
    return 0;
}

int AVI_dup_frame(AviContext* avi)
{
    if (!avi || avi->mode != AVI_MODE_WRITE)
        return fail(AVI_ERR_NOT_PERM);
    // There is nothing to repeat before the first video frame.
    if (avi->last_chunk_offset < 0)
        return -1;
    // The copy is only an index entry, flagged key and pointing at the last video chunk; no bytes
    // are written.
    AviIndexEntry e;
    std::memcpy(e.tag, "00db", 4);
    e.flags = AVI_KEYFRAME;
    e.offset = static_cast<uint32_t>(avi->last_chunk_offset);
    e.size = avi->last_chunk_size;
    avi->index.push_back(e);
    // One time per video frame: the copy shows at the time of its original.
    avi->frame_times.push_back(avi->frame_times.empty() ? 0 : avi->frame_times.back());
    ++avi->video_frames;
    return 0;
}

long long AVI_bytes_remain(const AviContext* avi)
{
    if (!avi || avi->mode != AVI_MODE_WRITE)
        return 0;
    // The room left before AVI_MAX_LEN after the 8-byte idx1 head and 16 bytes per index entry;
    // never negative.
    const long long left = AVI_MAX_LEN - avi->length - 8 - 16 * static_cast<long long>(avi->index.size());
    return left > 0 ? left : 0;
}

int AVI_close(AviContext* avi)
{
    if (!avi)
        return -1;
    int result = 0;
    // Writers and repairs are finished first; a close error is reported only when finishing
    // succeeded.
    if (avi->mode == AVI_MODE_WRITE || avi->mode == AVI_MODE_REPAIR)
        result = finish(avi);
    if (avi->fd >= 0 && ::close(avi->fd) != 0 && result == 0)
        result = fail(AVI_ERR_CLOSE);
    avi->fd = -1;
    delete avi;
    return result;
}

// ================================================================ reading

AviContext* AVI_open_input_file(const char* path, int build_index)
{
    if (!path) {
        fail(AVI_ERR_OPEN);
        return nullptr;
    }
    AviContext* avi = new (std::nothrow) AviContext;
    if (!avi) {
        fail(AVI_ERR_NO_MEM);
        return nullptr;
    }
    avi->mode = AVI_MODE_READ;
    avi->fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (avi->fd < 0) {
        fail(AVI_ERR_OPEN);
        delete avi;
        return nullptr;
    }
    // length is the file's size; the -1 of a failed fstat fails the check below.
    avi->length = file_size(avi->fd);
    uint8_t riff[12];
    if (avi->length < 12 || !read_at(avi->fd, riff, 12, 0) || !tag_is(riff, "RIFF") || !tag_is(riff + 8, "AVI ")) {
        fail(AVI_ERR_NO_AVI);
        close_context(avi);
        return nullptr;
    }

    std::vector<uint8_t> hdrl;
    bool have_hdrl = false;
    long long idx_at = -1;
    uint32_t idx_size = 0;
    long long pos = 12;
    uint8_t c[12];
    // Top-level chunks are walked from behind the 12-byte RIFF head, each chunk's size deciding
    // where the next one starts.
    while (pos + 8 <= avi->length && read_at(avi->fd, c, 8, pos)) {
        const long long size = rd32(c + 4);
        const long long body_end = pos + 8 + size;
        if (tag_is(c, "LIST")) {
            if (size < 4 || !read_at(avi->fd, c + 8, 4, pos + 8))
                break;
            // The first "hdrl" list, up to 1 MiB, is read whole.
            if (tag_is(c + 8, "hdrl") && !have_hdrl) {
                if (size - 4 > kMaxHeaderList || body_end > avi->length)
                    break;
                hdrl.resize(static_cast<size_t>(size - 4));
                if (!read_at(avi->fd, hdrl.data(), hdrl.size(), pos + 12))
                    break;
                have_hdrl = true;
            } else if (tag_is(c + 8, "movi") && avi->movi_pos == 0) {
                avi->movi_pos = pos + 12;
                // A writer cut short leaves a list that claims more than the file holds.
                avi->movi_end = body_end < avi->length ? body_end : avi->length;
            }
        } else if (tag_is(c, "idx1") && idx_at < 0) {
            // The first "idx1" counts only when it lies whole in the file.
            if (body_end <= avi->length) {
                idx_at = pos + 8;
                idx_size = static_cast<uint32_t>(size);
            }
        } else if (tag_is(c, "JUNK") && idx_at >= 0 && pos == idx_at + idx_size + (idx_size & 1) &&
                   avi->frame_times.empty()) {
            // A JUNK chunk directly behind idx1 and its padding holds the frame times finish
            // writes, 8 bytes each; one cut short yields the whole times it holds.
            const long long n = (body_end <= avi->length ? size : avi->length - pos - 8) / 8;
            avi->frame_times.resize(static_cast<size_t>(n));
            if (n > 0 && !read_at(avi->fd, avi->frame_times.data(), static_cast<size_t>(n) * 8, pos + 8))
                avi->frame_times.clear();
        }
        // An odd size is followed by one pad byte.
        pos = body_end + (size & 1);
    }
    if (!have_hdrl) {
        fail(AVI_ERR_NO_HDRL);
        close_context(avi);
        return nullptr;
    }
    if (avi->movi_pos == 0) {
        fail(AVI_ERR_NO_MOVI);
        close_context(avi);
        return nullptr;
    }
    if (!parse_header_list(avi, hdrl.data(), static_cast<uint32_t>(hdrl.size()))) {
        fail(AVI_ERR_NO_VIDS);
        close_context(avi);
        return nullptr;
    }
    // Without an index the writer did not finish: its "movi" list runs to
    // the end of the file, whatever its header said when it was written.
    if (idx_at < 0)
        avi->movi_end = avi->length;
    avi->read_pos = avi->movi_pos;
    // Without build_index only the header is parsed and no items are built, so the calls that need
    // items fail with AVI_ERR_NO_IDX.
    if (!build_index)
        return avi;

    if (idx_at >= 0) {
        // idx1 is read as 16-byte entries; a failed read leaves the index empty, and build_items
        // then scans "movi".
        avi->index.resize(idx_size / 16);
        if (!avi->index.empty() && !read_at(avi->fd, avi->index.data(), avi->index.size() * 16, idx_at))
            avi->index.clear();
    }
    if (!build_items(avi)) {
        fail(AVI_ERR_NO_VIDS);
        close_context(avi);
        return nullptr;
    }
    // The seek state starts clear; read_ref_frame_info may then mark the first frame decode-only.
    avi->first_frame_shown = true;
    avi->begin_at_first_entry = true;
    avi->pending_offset = 0;
    avi->pending_video_pos = 0;
    read_ref_frame_info(avi);
    return avi;
}

namespace {

// The chunk at the read position (stepping over lists and foreign chunks).
int read_chunk(AviContext* avi, void* buffer, long capacity)
{
    uint8_t* out = static_cast<uint8_t*>(buffer);
    // Loops until it finds a chunk of the file's video or audio stream, entering lists and
    // stepping over other chunks.
    for (;;) {
        uint8_t c[8];
        const long long pos = avi->read_pos;
        if (pos + 8 > avi->length || !read_at(avi->fd, c, 8, pos))
            return AVI_DATA_END;
        const long long size = rd32(c + 4);
        if (tag_is(c, "LIST")) {
            avi->read_pos = pos + 12;
            continue;
        }
        const char* t = reinterpret_cast<const char*>(c);
        const bool video = is_video_tag(avi, t);
        const bool audio = !video && is_audio_tag(avi, t);
        if (!video && !audio) {
            if (pos + 8 + size > avi->length)
                return AVI_DATA_END;
            avi->read_pos = pos + 8 + size + (size & 1);
            continue;
        }
        // Each video and audio chunk is read with its private trailer behind the data, counted in
        // body.
        const long long trailer = video ? AVI_VIDEO_TRAILER : AVI_AUDIO_TRAILER;
        const long long body = size + trailer;
        const long long next = pos + 8 + body + (body & 1);
        if (pos + 8 + body > avi->length) {
            // Cut short, or no trailer at all: a foreign chunk if its data is whole.
            if (pos + 8 + size > avi->length)
                return AVI_DATA_END;
            avi->read_pos = pos + 8 + size + (size & 1);
            return AVI_DATA_NOT_PRIVATE;
        }
        // A chunk that does not fit is passed over, and its position and size are kept for the
        // caller.
        if (body > capacity) {
            avi->too_large_pos = pos;
            avi->too_large_bytes = body;
            avi->read_pos = next;
            return video ? AVI_DATA_VIDEO_TOO_LARGE : AVI_DATA_AUDIO_TOO_LARGE;
        }
        // Data and trailer in one read, then the data moves behind the head.
        if (!read_at(avi->fd, out, static_cast<size_t>(body), pos + 8)) {
            fail(AVI_ERR_READ);
            return AVI_DATA_END;
        }
        uint8_t head[AVI_AUDIO_TRAILER];
        // The trailer is copied out before the data moves over it.
        std::memcpy(head, out + size, static_cast<size_t>(trailer));
        // Without the magic, the chunk is taken as having no private head and is stepped over by
        // its data size.
        if (!wj_frame_has_magic(head)) {
            avi->read_pos = pos + 8 + size + (size & 1);
            return AVI_DATA_NOT_PRIVATE;
        }
        avi->read_pos = next;
        __WJ_FRAME_S__* frame = reinterpret_cast<__WJ_FRAME_S__*>(out);
        if (audio) {
            // One pack: its head, kept in the record, comes back in front of
            // the data, unless the record's length says the pack had none
            // (the data is the whole pack).
            uint32_t pack_len;
            std::memcpy(&pack_len, head + offsetof(__WJ_FRAME_S__, FrameSize), sizeof(pack_len));
            const bool whole = pack_len == size;
            const long long pack_head = whole ? 0 : WJ_AUDIO_PACK_HEAD_LEN;
            // PackLen holds 16 bits, so a larger pack is refused.
            if (size + pack_head > 0xFFFF)
                return AVI_DATA_NOT_PRIVATE;
            // memmove is needed because the data and its new place overlap.
            std::memmove(out + WJ_FRAME_HEAD_LEN + pack_head, out, static_cast<size_t>(size));
            std::memcpy(out, head, static_cast<size_t>(WJ_FRAME_HEAD_LEN + pack_head));
            frame->FrameSize = static_cast<uint32_t>(size + pack_head);
            frame->AudioHead.PackLen = static_cast<uint16_t>(frame->FrameSize);
            return AVI_DATA_AUDIO;
        }
        std::memmove(out + WJ_FRAME_HEAD_LEN, out, static_cast<size_t>(size));
        std::memcpy(out, head, WJ_FRAME_HEAD_LEN);
        frame->FrameSize = static_cast<uint32_t>(size);
        // Only the first video frame after a seek or open that asked for it is marked decode-only.
        if (!avi->first_frame_shown) {
            frame->Flags |= WJ_FLAG_DECODE_ONLY;
            avi->first_frame_shown = true;
        }
        // After the 'I' frame of a seek to a 'V' frame, reading goes on at the 'V' chunk, and the
        // video position moves with it.
        if (avi->pending_offset) {
            avi->read_pos = avi->pending_offset;
            avi->video_pos = avi->pending_video_pos;
            avi->pending_offset = 0;
            avi->pending_video_pos = 0;
        }
        return AVI_DATA_VIDEO;
    }
}

}  // namespace

int AVI_read_data(AviContext* avi, void* buffer, long capacity)
{
    if (!avi || avi->mode != AVI_MODE_READ || !buffer || capacity < 0)
        return AVI_DATA_END;
    // Files without chunk starts are read chunk by chunk from read_pos.
    if (avi->chunk_starts.empty())
        return read_chunk(avi, buffer, capacity);
    // A file of private frames goes from indexed chunk to indexed chunk: a
    // damaged chunk is skipped and counted, the next one is read.
    const std::vector<long long>& starts = avi->chunk_starts;
    for (;;) {
        const long long pos = avi->read_pos;
        // A position between chunk starts moves to the next start.
        auto at = std::lower_bound(starts.begin(), starts.end(), pos);
        if (at == starts.end())
            return AVI_DATA_END;
        if (*at != pos) {
            avi->read_pos = *at;
            continue;
        }
        const int r = read_chunk(avi, buffer, capacity);
        // Only the end or a chunk without a private head counts as damage; results for chunks too
        // large go back to the caller.
        if (r != AVI_DATA_END && r != AVI_DATA_NOT_PRIVATE)
            return r;
        ++avi->damaged_chunks;
        if (++at == starts.end())
            return AVI_DATA_END;
        avi->read_pos = *at;
    }
}

void AVI_seek_by_time(AviContext* avi, unsigned long long time)
{
    if (!avi || avi->mode != AVI_MODE_READ || avi->frame_times.empty() || avi->video.empty())
        return;
    // Only video items that have a time take part.
    const size_t n = std::min(avi->frame_times.size(), avi->video.size());
    // From the last item back, the first key item whose time is before time is chosen, skipping
    // item 0 and ref_only items; a time equal to the target is passed over. For times 0, 40 and 80
    // with all items key, a seek to 80 picks item 1.
    for (size_t i = n - 1; i >= 1; --i) {
        const AviVideoItem& item = avi->video[i];
        if (avi->frame_times[i] >= time || !item.key || item.ref_only)
            continue;
        // A 'V' item with an earlier 'I' chunk is read from that 'I' chunk, marked decode-only,
        // and pending_offset then moves reading on to the 'V' chunk.
        if (item.type == WJ_FRAME_V && item.ref_i_offset >= 0 && item.ref_i_offset != item.data_offset) {
            avi->read_pos = item.ref_i_offset - 8;
            avi->pending_offset = item.data_offset - 8;
            avi->pending_video_pos = static_cast<long long>(i);
            avi->first_frame_shown = false;
        } else {
            avi->read_pos = item.data_offset - 8;
            avi->pending_offset = 0;
            avi->first_frame_shown = true;  // the frame sought is shown
        }
        avi->video_pos = static_cast<long long>(i);
        return;
    }
    // With no such item, reading starts at the first video chunk, which is decode-only when it is
    // ref_only.
    avi->read_pos = avi->video[0].data_offset - 8;
    avi->video_pos = 0;
    avi->pending_offset = 0;
    avi->first_frame_shown = !avi->video[0].ref_only;
}

void AVI_get_time_range(const AviContext* avi, unsigned long long* begin, unsigned long long* end)
{
    unsigned long long b = 0, e = 0;
    if (avi && !avi->frame_times.empty()) {
        // A ref_only first frame is left out of the range.
        const bool skip_first = avi->frame_times.size() > 1 && !avi->video.empty() && avi->video[0].ref_only;
        b = avi->frame_times[skip_first ? 1 : 0];
        e = avi->frame_times.back();
    }
    if (begin)
        *begin = b;
    if (end)
        *end = e;
}

unsigned long long AVI_get_first_frame_time(const AviContext* avi)
{
    // Unlike AVI_get_time_range, this gives the first time even when that frame is ref_only.
    return avi && !avi->frame_times.empty() ? avi->frame_times[0] : 0;
}

long AVI_video_frames(const AviContext* avi) { return avi ? static_cast<long>(avi->video_frames) : 0; }
int AVI_video_width(const AviContext* avi) { return avi ? avi->width : 0; }
int AVI_video_height(const AviContext* avi) { return avi ? avi->height : 0; }
double AVI_video_frame_rate(const AviContext* avi) { return avi ? avi->fps : 0; }
const char* AVI_video_compressor(const AviContext* avi) { return avi ? avi->compressor : ""; }
int AVI_audio_channels(const AviContext* avi) { return avi ? avi->a_chans : 0; }
int AVI_audio_bits(const AviContext* avi) { return avi ? avi->a_bits : 0; }
int AVI_audio_format(const AviContext* avi) { return avi ? avi->a_fmt : 0; }
long AVI_audio_rate(const AviContext* avi) { return avi ? avi->a_rate : 0; }
long long AVI_audio_bytes(const AviContext* avi) { return avi ? avi->audio_bytes : 0; }

long AVI_frame_size(const AviContext* avi, long frame)
{
    if (!avi || avi->mode != AVI_MODE_READ)
        return fail(AVI_ERR_NOT_PERM);
    if (avi->video.empty())
        return fail(AVI_ERR_NO_IDX);
    // A frame out of range gives 0, not an error.
    if (frame < 0 || static_cast<size_t>(frame) >= avi->video.size())
        return 0;
    return static_cast<long>(avi->video[static_cast<size_t>(frame)].size);
}

int AVI_seek_start(AviContext* avi)
{
    if (!avi || avi->mode != AVI_MODE_READ)
        return fail(AVI_ERR_NOT_PERM);
    // Reading goes back to the first chunk in "movi", with every position and pending seek
    // cleared.
    avi->read_pos = avi->movi_pos;
    avi->video_pos = 0;
    avi->audio_pos = 0;
    avi->audio_byte_pos = 0;
    avi->pending_offset = 0;
    avi->pending_video_pos = 0;
    avi->first_frame_shown = avi->video.empty() || !avi->video[0].ref_only;
    return 0;
}

int AVI_set_video_position(AviContext* avi, long frame, long* size)
{
    if (!avi || avi->mode != AVI_MODE_READ)
        return fail(AVI_ERR_NOT_PERM);
    if (avi->video.empty())
        return fail(AVI_ERR_NO_IDX);
    if (frame < 0)
        frame = 0;
    // frame is not checked against the count; AVI_read_frame then returns 0 for it.
    avi->video_pos = frame;
    if (size)
        *size = static_cast<size_t>(frame) < avi->video.size() ? static_cast<long>(avi->video[frame].size) : 0;
    return 0;
}

long AVI_read_frame(AviContext* avi, void* buffer, long capacity)
{
    if (!avi || avi->mode != AVI_MODE_READ)
        return fail(AVI_ERR_NOT_PERM);
    if (avi->video.empty())
        return fail(AVI_ERR_NO_IDX);
    if (avi->video_pos < 0 || static_cast<size_t>(avi->video_pos) >= avi->video.size())
        return 0;
    const AviVideoItem& item = avi->video[static_cast<size_t>(avi->video_pos)];
    // Only the chunk's data is read, without its private trailer, and only when it fits the
    // buffer.
    if (!buffer || static_cast<long>(item.size) > capacity)
        return fail(AVI_ERR_NOT_PERM);
    if (!read_at(avi->fd, buffer, item.size, item.data_offset))
        return fail(AVI_ERR_READ);
    ++avi->video_pos;
    return static_cast<long>(item.size);
}

int AVI_set_audio_position(AviContext* avi, long long byte)
{
    if (!avi || avi->mode != AVI_MODE_READ)
        return fail(AVI_ERR_NOT_PERM);
    if (avi->audio.empty())
        return fail(AVI_ERR_NO_IDX);
    if (byte < 0)
        byte = 0;
    // A binary search finds the last item whose bytes_before is at most byte: with items of 100
    // bytes, byte 250 gives item 2 at 50 bytes in. A byte past the end stops at the end of the
    // last item.
    size_t lo = 0, hi = avi->audio.size();
    while (hi - lo > 1) {
        const size_t mid = (lo + hi) / 2;
        if (avi->audio[mid].bytes_before > byte)
            hi = mid;
        else
            lo = mid;
    }
    avi->audio_pos = static_cast<long long>(lo);
    const long long inside = byte - avi->audio[lo].bytes_before;
    avi->audio_byte_pos = inside < static_cast<long long>(avi->audio[lo].size) ? inside : avi->audio[lo].size;
    return 0;
}

int AVI_set_audio_frame(AviContext* avi, long frame, long* size)
{
    if (!avi || avi->mode != AVI_MODE_READ)
        return fail(AVI_ERR_NOT_PERM);
    if (avi->audio.empty())
        return fail(AVI_ERR_NO_IDX);
    if (frame < 0 || static_cast<size_t>(frame) >= avi->audio.size())
        return -1;
    avi->audio_pos = frame;
    avi->audio_byte_pos = 0;
    if (size)
        *size = static_cast<long>(avi->audio[static_cast<size_t>(frame)].size);
    return 0;
}

long AVI_read_audio(AviContext* avi, void* buffer, long bytes)
{
    if (!avi || avi->mode != AVI_MODE_READ || !buffer || bytes < 0)
        return fail(AVI_ERR_NOT_PERM);
    if (avi->audio.empty())
        return fail(AVI_ERR_NO_IDX);
    uint8_t* out = static_cast<uint8_t*>(buffer);
    long done = 0;
    // Copies across chunk borders until the bytes asked for are read or the audio ends, returning
    // the number read, fewer at the end.
    while (done < bytes && static_cast<size_t>(avi->audio_pos) < avi->audio.size()) {
        const AviAudioItem& item = avi->audio[static_cast<size_t>(avi->audio_pos)];
        const long long left = static_cast<long long>(item.size) - avi->audio_byte_pos;
        if (left <= 0) {
            ++avi->audio_pos;
            avi->audio_byte_pos = 0;
            continue;
        }
        const long n = static_cast<long>(left < bytes - done ? left : bytes - done);
        if (!read_at(avi->fd, out + done, static_cast<size_t>(n), item.data_offset + avi->audio_byte_pos))
            return fail(AVI_ERR_READ);
        done += n;
        avi->audio_byte_pos += n;
    }
    return done;
}

// ================================================================ errors

const char* AVI_strerror()
{
    // Codes out of range use the last message.
    const int e = AVI_errno >= 0 && AVI_errno < kErrorCount ? AVI_errno : kErrorCount - 1;
    // The system-related codes add the text of the saved errno; the buffer is per thread and
    // reused by the next call.
    if (e >= AVI_ERR_OPEN && e <= AVI_ERR_CLOSE) {
        static thread_local char text[256];
        std::snprintf(text, sizeof(text), "%s - %s", kErrors[e], std::strerror(t_system_errno));
        return text;
    }
    return kErrors[e];
}

void AVI_print_error(const char* text)
{
    const int e = AVI_errno >= 0 && AVI_errno < kErrorCount ? AVI_errno : kErrorCount - 1;
    std::fprintf(stderr, "%s: %s\n", text ? text : "", kErrors[e]);
    // For the system-related codes, perror adds the text of the current errno.
    if (e >= AVI_ERR_OPEN && e <= AVI_ERR_CLOSE)
        std::perror(text ? text : "");
}

// ================================================================ repair

int AVI_repair(const char* path)
{
    if (!path)
        return fail(AVI_ERR_OPEN);
    AviContext* avi = new (std::nothrow) AviContext;
    if (!avi)
        return fail(AVI_ERR_NO_MEM);
    avi->mode = AVI_MODE_REPAIR;
    avi->fd = ::open(path, O_RDWR | O_CLOEXEC);
    if (avi->fd < 0) {
        delete avi;
        return fail(AVI_ERR_OPEN);
    }
    const long long size = file_size(avi->fd);
    uint8_t h[AVI_HEADER_BYTES];
    // The checks follow build_header's fixed layout: avih at 24, the video "vids" at 108 and
    // "movi" at 2044.
    if (size < AVI_HEADER_BYTES || !read_at(avi->fd, h, sizeof(h), 0) || !tag_is(h, "RIFF") ||
        !tag_is(h + 8, "AVI ") || !tag_is(h + 24, "avih") || !tag_is(h + 108, "vids") || !tag_is(h + 2044, "movi")) {
        close_context(avi);
        return fail(AVI_ERR_NO_AVI);
    }
    // An avih flag word with the AVI_KEYFRAME bit set is taken as a file already finished, and is
    // left as it is.
    if (rd32(h + 44) & AVI_KEYFRAME) {
        close_context(avi);
        return 0;  // finished by its writer
    }
    // The description the writer put in its header.
    const uint32_t per_frame = rd32(h + 32);
    // The fields are read back at build_header's offsets: per_frame at 32, width and height at 64
    // and 68, compressor at 112, bit count at 186.
    avi->fps = per_frame ? 1000000.0 / per_frame : 0.0;
    avi->width = static_cast<int>(rd32(h + 64));
    avi->height = static_cast<int>(rd32(h + 68));
    std::memcpy(avi->compressor, h + 112, 4);
    avi->bit_count = rd16(h + 186);
    // The audio description is taken only when the header holds the audio list.
    if (tag_is(h + 212, "LIST") && tag_is(h + 232, "auds") && tag_is(h + 296, "strf")) {
        avi->audio_described = true;
        avi->a_fmt = rd16(h + 304);
        avi->a_chans = rd16(h + 306);
        avi->a_rate = static_cast<int>(rd32(h + 308));
        avi->a_bitrate = static_cast<long long>(rd32(h + 312)) * 8;
        avi->a_block = rd16(h + 316);
        avi->a_bits = rd16(h + 318);
    }

    long long pos = AVI_HEADER_BYTES;
    uint8_t c[8];
    // Chunks from byte 2048 on are taken while each is a stream 0 video or stream 1 audio chunk,
    // lies whole in the file with its trailer, and carries a private head behind its data; the
    // first chunk that fails ends the scan.
    while (pos + 8 <= size && read_at(avi->fd, c, 8, pos)) {
        const bool video = tag_is(c, "00db") || tag_is(c, "00dc");
        const bool audio = tag_is(c, "01wb");
        if (!video && !audio)
            break;
        const long long data = rd32(c + 4);
        const long long trailer = video ? AVI_VIDEO_TRAILER : AVI_AUDIO_TRAILER;
        const long long body = data + trailer;
        __WJ_FRAME_S__ head;
        // Only whole chunks with their head count.
        if (pos + 8 + body > size || !read_at(avi->fd, &head, sizeof(head), pos + 8 + data) ||
            !wj_frame_has_magic(&head))
            break;
        AviIndexEntry e;
        std::memcpy(e.tag, c, 4);
        e.flags = tag_is(c, "00db") ? AVI_KEYFRAME : 0;
        // Offsets are absolute, as write_chunk stores them.
        e.offset = static_cast<uint32_t>(pos);
        e.size = static_cast<uint32_t>(data);
        const unsigned long long seconds = head.Time / 1000000ull;
        if (avi->index.empty())
            avi->first_time = seconds;
        avi->last_time = seconds;
        avi->index.push_back(e);
        if (video) {
            avi->frame_times.push_back(head.Time);
            ++avi->video_frames;
        } else {
            avi->audio_bytes += data;
            ++avi->audio_chunks;
        }
        pos += 8 + body + (body & 1);
    }
    // length becomes the end of the last whole chunk, so finish writes idx1 there and cuts off
    // whatever follows.
    avi->length = pos;
    // AVI_close runs finish in repair mode and frees the context.
    return AVI_close(avi);
}
