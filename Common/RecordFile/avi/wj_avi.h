#pragma once
// AVI 1.0 files ("RIFF AVI " with an "idx1" index) that carry private media
// frames: every chunk of the "movi" list is followed, outside its declared
// size, by the frame's head (video) or a 48-byte record (audio), and a "JUNK"
// chunk after the index lists the time of every video frame. Other players
// read such a file as an ordinary AVI through its index.
//
// A C-style interface over one context per open file; every function sets
// AVI_errno on failure.
#include <cstdint>
#include <vector>

// AVI_errno values.
enum {
    AVI_ERR_NONE = 0,
    AVI_ERR_SIZELIM = 1,
    AVI_ERR_OPEN = 2,
    AVI_ERR_READ = 3,
    AVI_ERR_WRITE = 4,
    AVI_ERR_WRITE_INDEX = 5,
    AVI_ERR_CLOSE = 6,
    AVI_ERR_NOT_PERM = 7,
    AVI_ERR_NO_MEM = 8,
    AVI_ERR_NO_AVI = 9,
    AVI_ERR_NO_HDRL = 10,
    AVI_ERR_NO_MOVI = 11,
    AVI_ERR_NO_VIDS = 12,
    AVI_ERR_NO_IDX = 13,
};

// AVI_read_data results.
enum {
    AVI_DATA_END = 0,
    AVI_DATA_VIDEO = 1,
    AVI_DATA_AUDIO = 2,
    AVI_DATA_VIDEO_TOO_LARGE = -1,
    AVI_DATA_AUDIO_TOO_LARGE = -2,
    AVI_DATA_NOT_PRIVATE = -8,
};

enum { AVI_MODE_WRITE = 0, AVI_MODE_READ = 1, AVI_MODE_REPAIR = 2 };

#define AVI_HEADER_BYTES 2048
#define AVI_MAX_LEN 2000000000LL
#define AVI_KEYFRAME 0x10
#define AVI_VIDEO_TRAILER 40
#define AVI_AUDIO_TRAILER 48

// Error of the last failing call of this thread.
extern thread_local int AVI_errno;

struct AviIndexEntry {
    char tag[4];
    uint32_t flags;
    uint32_t offset;  // of the chunk's tag: absolute in files written here
    uint32_t size;    // media data only
};
static_assert(sizeof(AviIndexEntry) == 16, "idx1 entry");

struct AviVideoItem {
    long long data_offset;
    uint32_t size;
    bool key;               // "db" chunk, or a 'V' frame
    long long ref_i_offset; // data offset of the last 'I' frame up to this one, -1 when none
    uint32_t ref_i_no;
    bool ref_only;          // an 'I' frame directly followed by a 'V' frame at the file's start
    char type;              // FrameType of the stored head, 0 when there is none
};

struct AviAudioItem {
    long long data_offset;
    uint32_t size;
    long long bytes_before;
};

struct AviContext {
    int fd = -1;
    int mode = AVI_MODE_WRITE;
    unsigned long long first_time = 0;  // seconds
    unsigned long long last_time = 0;
    long long length = 0;      // writing: end of the data; reading: size of the file
    int width = 0;
    int height = 0;
    int bit_count = 0;
    double fps = 0;
    char compressor[5] = {0};
    long long video_frames = 0;
    long long video_pos = 0;
    char video_tag[5] = {0};
    char audio_tag[5] = {0};
    int a_fmt = 0;
    int a_chans = 0;
    int a_rate = 0;
    int a_bits = 0;
    int a_block = 0;
    long long a_bitrate = 0;  // bits per second
    bool audio_described = false;
    long long audio_bytes = 0;
    long long audio_chunks = 0;
    long long audio_pos = 0;
    long long audio_byte_pos = 0;  // inside the current audio chunk
    long long movi_pos = 0;        // first chunk of the "movi" list
    long long movi_end = 0;        // end of the "movi" list, bounded by the file
    std::vector<AviIndexEntry> index;
    std::vector<AviVideoItem> video;
    std::vector<AviAudioItem> audio;
    long long last_chunk_offset = -1;
    uint32_t last_chunk_size = 0;
    std::vector<uint64_t> frame_times;  // Time of every video frame (may be shorter than the index)
    bool first_frame_shown = true;
    bool begin_at_first_entry = true;
    long long pending_video_pos = 0;
    long long pending_offset = 0;  // chunk to continue at after the reference frame, 0 when none
    long long read_pos = 0;        // next chunk of AVI_read_data
    // Reading a file of private frames: where every indexed chunk starts, in
    // file order, and how many of them could not be read.
    std::vector<long long> chunk_starts;
    long long damaged_chunks = 0;
    // The last chunk AVI_read_data skipped as too large for the buffer: its
    // position and the buffer it needs (data and record), -1 and 0 when none.
    long long too_large_pos = -1;
    long long too_large_bytes = 0;
};

// ---- writing
// With new_only the file is made new: a name that is taken fails (errno EEXIST).
AviContext* AVI_open_output_file(const char* path, bool new_only = false);
void AVI_set_video(AviContext* avi, int width, int height, double fps, const char* compressor, int bit_count);
void AVI_set_audio(AviContext* avi, int channels, long rate, int bits, int block_size, long bit_rate,
                   int format_tag);
int AVI_write_frame(AviContext* avi, const void* data, long size, int keyframe, const void* trailer,
                    int trailer_size);
int AVI_write_audio(AviContext* avi, const void* data, long size, const void* trailer, int trailer_size);
int AVI_dup_frame(AviContext* avi);
long long AVI_bytes_remain(const AviContext* avi);
int AVI_close(AviContext* avi);

// ---- reading
AviContext* AVI_open_input_file(const char* path, int build_index);
int AVI_read_data(AviContext* avi, void* buffer, long capacity);
void AVI_seek_by_time(AviContext* avi, unsigned long long time);
void AVI_get_time_range(const AviContext* avi, unsigned long long* begin, unsigned long long* end);
unsigned long long AVI_get_first_frame_time(const AviContext* avi);
long AVI_video_frames(const AviContext* avi);
int AVI_video_width(const AviContext* avi);
int AVI_video_height(const AviContext* avi);
double AVI_video_frame_rate(const AviContext* avi);
const char* AVI_video_compressor(const AviContext* avi);
int AVI_audio_channels(const AviContext* avi);
int AVI_audio_bits(const AviContext* avi);
int AVI_audio_format(const AviContext* avi);
long AVI_audio_rate(const AviContext* avi);
long long AVI_audio_bytes(const AviContext* avi);
long AVI_frame_size(const AviContext* avi, long frame);
int AVI_seek_start(AviContext* avi);
int AVI_set_video_position(AviContext* avi, long frame, long* size);
// Data of the next video frame by number into buffer (capacity bytes): its
// size, 0 past the end, -1 on error or when it does not fit.
long AVI_read_frame(AviContext* avi, void* buffer, long capacity);
int AVI_set_audio_position(AviContext* avi, long long byte);
int AVI_set_audio_frame(AviContext* avi, long frame, long* size);
long AVI_read_audio(AviContext* avi, void* buffer, long bytes);

// ---- errors and repair
void AVI_print_error(const char* text);
const char* AVI_strerror();
// Indexes a file whose writer did not finish it; 0 also when it was finished.
int AVI_repair(const char* path);
