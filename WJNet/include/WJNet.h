#ifndef WJNET_H
#define WJNET_H
// The network library: logins to recorders and cameras and the services
// behind them. This header holds its start and release, its log set-up and
// the globals that are part of its interface.
//
// Results are 1 for success and 0 for failure unless said otherwise; a null
// handle or parameter block makes a function fail at once.
#include <stdio.h>

#ifdef __cplusplus
#include <string>
extern "C" {
#endif

// ---------------------------------------------------------------- structures

// The argument of WJNetInitLog.
typedef struct WJNetLogParam {
    char log_path[256];          // NUL-terminated
    unsigned char switches[15];  // 0 off, anything else on; in the order of the switch globals below
    const char* directory;       // NUL-terminated, or null
} WJNetLogParam;

// The P2P server record of WJNetInitP2PServerInfo; the library reads only the
// type and the message text.
typedef struct WJNetP2PServerInfo {
    unsigned char reserved1[264];
    unsigned char p2p_type;
    unsigned char reserved2[7];
    const char* msg;  // NUL-terminated, or null
    unsigned char reserved3[248];
} WJNetP2PServerInfo;

// ----------------------------------------------------------------- callbacks

// Alarm reports of a device: message type, data (a text for the event-check
// types 65502 to 65504), its length, the connection's user data.
typedef void (*session_alarm_callback)(unsigned short type, const char* data, unsigned length, void* user);
// The session status codes of a connection.
typedef void (*session_status_callback)(unsigned code, void* user);
// A completed HTTP-API login: 151 (HTTP) or 152 (HTTPS), the device
// information text, the channel information text.
typedef void (*session_http_login_callback)(unsigned code, const char* device_info, const char* channel_info,
                                            void* user);
// A session status code with its data (or null); when set it is called in
// place of the status callback.
typedef void (*session_data_callback)(unsigned code, const void* data, void* user);

// The record of the information callback: 288 bytes, zero but for the
// status code, the user data and what the code brings: for 121, 122 and
// 127 (found through the local P2P service in mode p2p, relay or lan) the
// loopback port and the service's vid, pid and gid, as the 136-byte record
// of those codes has them; for a failure (2) the reason as text when one is
// known.
typedef struct session_info_record {
    unsigned code;
    unsigned port;
    unsigned short vid;
    unsigned short pid;
    unsigned short gid;
    unsigned char reserved1[2];
    void* user;
    char message[288 - 16 - sizeof(void*)];  // NUL-terminated, empty when none
} session_info_record;
typedef void (*session_info_callback)(const session_info_record* record);

// ------------------------------------------ device search, network settings

// One device found by a search: the body of its reply, cut at 452 bytes and
// padded with zeros. Its identity is the NUL-terminated text at offset 240.
typedef struct SearchDevRsp {
    unsigned char body[452];
} SearchDevRsp;
// Each device found, then null once at the end; the record is valid only
// during the call.
typedef void (*WJNetSearchDevCallback)(const SearchDevRsp* device, void* user);

typedef struct WJNetSearchDevParam {
    WJNetSearchDevCallback callback;
    void* user;
    signed char kind;  // chooses the search message
} WJNetSearchDevParam;

typedef struct WJNetSearchDevPoint2PointParam {
    WJNetSearchDevCallback callback;
    void* user;
    signed char kind;
    char first[64];  // first IPv4 address of the range, dotted, NUL-terminated
    char last[64];   // last address
} WJNetSearchDevPoint2PointParam;

// The older settings block (116 bytes). Apart from the identity and the new
// address the fields belong to the device and are carried as given.
typedef struct _NewNetMDevInfoReq_ {
    char identity[16];
    char text1[10];
    char text2[14];
    unsigned char address[4];      // new IPv4 address, one byte per part in dotted order
    unsigned char ip_settings[12];
    unsigned char value56[4];
    unsigned char value60[4];
    unsigned char value64[2];
    unsigned char value66[2];
    unsigned char bytes68[3];
    unsigned char unused71;
    unsigned char value72[8];
    unsigned char block80[16];
    unsigned char value96[8];
    unsigned char value104[8];
    unsigned char value112[4];
} _NewNetMDevInfoReq_;

// The extended settings block (744 bytes).
typedef struct _NewNetMDevInfoReqEx_ {
    char identity[16];  // a confirming reply begins with it
    char text1[64];
    char text2[64];
    unsigned char address[4];  // new IPv4 address
    unsigned char ip_settings[12];
    unsigned char value160[4];
    unsigned char value164[4];
    unsigned char block168[16];
    unsigned char value184[8];
    unsigned char value192[8];
    unsigned char value200[4];
    unsigned char unused204[4];
    unsigned char value208[8];
    unsigned char value216[2];
    unsigned char unused218[2];
    unsigned char value220[2];
    unsigned char unused222[2];
    unsigned char bytes224[3];
    unsigned char unicast;  // not 0: sent to the new address instead of broadcast
    unsigned char reserved[516];
} _NewNetMDevInfoReqEx_;

// --------------------------------------------------- one-shot exchanges

// Log texts, exported parameters: data, length, user data.
typedef void (*WJNetDataCallback)(const char* data, unsigned length, void* user);

// A snapshot of a channel written to a file; its first 288 bytes are the
// adapter's snapshot request.
typedef struct WJNetCaptureParam {
    unsigned channel;  // from 0
    unsigned char unused4[4];
    unsigned char unused8[8];
    char path[260];            // NUL-terminated
    unsigned value_words[2];   // a 64-bit value sent with the request, low word first
    int reserved;
} WJNetCaptureParam;

typedef struct WJNetQueryLogParam {
    const void* query;  // 20 bytes: the device's log filter
    WJNetDataCallback callback;
    void* user;
} WJNetQueryLogParam;

typedef struct WJNetExportBackupParam {
    WJNetDataCallback callback;
    void* user;
} WJNetExportBackupParam;

// ---------------------------------------------------------- HTTP client

// The result of an HTTP client: a JSON text (valid during the call).
typedef struct WJNetHttpClientResult {
    const char* json;
    void* user;
    unsigned char reserved[256];
} WJNetHttpClientResult;
typedef void (*WJNetHttpClientCallback)(const WJNetHttpClientResult* result);

typedef struct _WJNetHttpClientInfo_ {
    const char* url;   // required
    const char* body;  // POST only, or null
    unsigned method;   // 1 POST, anything else GET
    WJNetHttpClientCallback callback;  // required
    void* user;
    const char* user_name;  // with the password: HTTP authentication
    const char* password;
    const char* cookie;  // with the token: sent in place of user and password
    const char* token;
    const char* burn_token;  // "x-burn-token" when not empty
    int order_device_id;     // "x_order_device_id" when not 0
} _WJNetHttpClientInfo_;

// ------------------------------------------------------- request records
// The records of the requests that go over a device's binary connection,
// with the callbacks through which their answers come back. Pointers in a
// record stay valid until the request has ended; a callback runs on the
// connection's io thread. Multi-byte fields are little-endian on the wire;
// the records themselves are in host order.

// A date and time as the devices count it.
typedef struct DateTime {
    unsigned short year;
    unsigned char month;
    unsigned char day;
    unsigned char hour;
    unsigned char minute;
    unsigned char second;
    unsigned char reserved;
} DateTime;

// One day with recordings.
typedef struct RecordDayOutlineRsp {
    unsigned int struct_size;  // 12
    unsigned short year;
    unsigned char month;
    unsigned char day;  // from 1
    unsigned char reserved[3];
    unsigned char record_type;
} RecordDayOutlineRsp;

// One recording.
typedef struct RecordDetailRsp {
    unsigned int struct_size;  // 28
    DateTime begin;
    DateTime end;
    unsigned int record_type;
    unsigned int size;
} RecordDetailRsp;

// One recording with its ids.
typedef struct NewRecordDetailRsp {
    unsigned int struct_size;  // 48
    DateTime begin;
    DateTime end;
    unsigned int record_type;
    unsigned int size;
    unsigned int record_id;
    unsigned int disk_event_id;
    unsigned char reserved[12];
} NewRecordDetailRsp;

// One record (a RecordDetailRsp, NewRecordDetailRsp or RecordDayOutlineRsp,
// by the request), then null to end the answer.
typedef void (*WJNetRecordDetailCallback)(const RecordDetailRsp* record, void* user);
typedef void (*WJNetRecordDayOutlineCallback)(const RecordDayOutlineRsp* record, void* user);
typedef void (*WJNetRecordCallback)(const void* record, void* user);
// All records of an answer at once as the device sent them, or (null, 0).
typedef void (*WJNetRecordArrayCallback)(const void* records, unsigned count, void* user);
// The device refused for lack of rights: a 256-byte block whose first byte is 1.
typedef void (*WJNetNoPermissionCallback)(const void* block, void* user);
// A parameter block, sized to the request's parameter size.
typedef void (*WJNetParamCallback)(const void* block, void* user, unsigned size);
// One list element, sized to the request's list element size.
typedef void (*WJNetListParamCallback)(const void* element, void* user);
// A JSON answer text (NUL-terminated) and its length.
typedef void (*WJNetJsonCallback)(const char* text, unsigned length, void* user);
// A copy of a temporary-parameter answer.
typedef void (*WJNetTemporaryParamCallback)(const void* block, void* user);
// Asynchronous answers use session_alarm_callback: (code, data, length, user).

// PTZ (task 1): sent whole as the body; an answer with sub command 52
// writes up to 32 bytes back from the second word on.
typedef struct PTZControlReq {
    unsigned int struct_size;
    unsigned char data[40];
} PTZControlReq;

// A command that is only sent (task 2). data begins with its own u32 length.
typedef struct WJNetSimpleCmdParam {
    unsigned int request;
    unsigned short sub_cmd;
    unsigned short reserved;
    const void* data;
    unsigned int length;  // not read
} WJNetSimpleCmdParam;

// A request whose answer is copied into a buffer (task 3).
typedef struct WJNetReqControlParam {
    unsigned int request;
    unsigned short sub_cmd;
    unsigned short reserved;
    const void* data;
    unsigned int length;
    void* reply;
    unsigned int reply_size;
    unsigned int timeout_ms;  // 0: the standard request time-out
} WJNetReqControlParam;

// A remote test (task 4). Test 723 goes as request 211 with sub command 723
// and a body of the data's own u32 length and the data; any other test as
// request type with the data as it is. Answers: (type, data, length, user).
// As a stop request: the type and the length of the stop message.
typedef struct WJNetRemoteTestParam {
    unsigned short type;
    unsigned short reserved;
    const void* data;
    unsigned int length;
    void* user;
    session_alarm_callback callback;
    unsigned int extra;
} WJNetRemoteTestParam;

// Query (sub command 104) or delete (105) pictures (task 5).
typedef struct WJNetQueryOrDelPictureParam {
    unsigned short sub_cmd;
    unsigned short reserved;
    unsigned char query[136];
    WJNetRecordDetailCallback list_callback;  // 104: each record, then null
    session_alarm_callback result_callback;   // 105: (status, body, length, user)
    void* user;
} WJNetQueryOrDelPictureParam;

// Parameter query (task 6). request begins with its own u32 size; 524 as
// type keeps the size words of the answer as the device sent them.
typedef struct WJNetQueryParamParam {
    unsigned int type;
    const void* request;
    unsigned int size;
    WJNetParamCallback callback;
    unsigned int list_element_size;
    WJNetListParamCallback list_callback;
    void* user;
    unsigned int timeout_ms;
} WJNetQueryParamParam;

// Parameter query into buffers (task 7): the block into buffer, the list
// elements into consecutive slots of list until list_capacity are filled.
typedef struct WJNetQueryParamParamEx {
    unsigned int type;
    const void* request;
    void* buffer;
    unsigned int size;
    void* list;
    unsigned int list_element_size;
    unsigned int list_capacity;
    unsigned int timeout_ms;
} WJNetQueryParamParamEx;

// Temporary parameters (task 8). raw set: the answer body (cut to
// reply_size when that is not 0) goes to reply or to callback; clear: it is
// decoded as a block and a list of records.
typedef struct WJNetQueryTemporaryParamParam {
    unsigned int main_type;
    unsigned int sub_type;
    const void* data;
    void* reply;
    unsigned int length;
    unsigned int reply_size;
    WJNetTemporaryParamCallback callback;
    unsigned int list_size;
    unsigned char raw;
    unsigned char reserved[3];
    WJNetTemporaryParamCallback list_callback;
    void* user;
} WJNetQueryTemporaryParamParam;

// Set parameters (task 14): block begins with its own u32 size; list points
// at count elements, each beginning with its own u32 size.
typedef struct WJNetSetParamParam {
    unsigned short sub_cmd;
    unsigned short reserved;
    const void* block;
    const void* list;
    unsigned int count;
    unsigned int timeout_ms;
} WJNetSetParamParam;

// Set parameters (task 15): list_form set builds the body from data (a
// block) and the list as WJNetSetParamParam does; clear sends data as it is.
typedef struct WJNetSetParamParamEx {
    unsigned int request;
    unsigned short sub_cmd;
    unsigned short reserved;
    const void* data;
    unsigned int length;
    const void* list;
    unsigned int count;
    unsigned char list_form;
} WJNetSetParamParamEx;

// JSON requests (tasks 16 and 17).
typedef struct WJNetParamJsonParam {
    unsigned int request;
    const char* data;
    unsigned int length;
    WJNetJsonCallback callback;
    void* user;
    unsigned char keep;
    unsigned char reserved[255];
} WJNetParamJsonParam;

// Asynchronous JSON requests (tasks 18 and 19): answers (request, text,
// length, user). With request 429 keep set ends the request at its first
// answer; clear keeps it open until it is stopped.
typedef struct WJNetAsyncParamJsonParam {
    unsigned int request;
    const char* data;
    unsigned int length;
    session_alarm_callback callback;
    void* user;
    unsigned char keep;
    unsigned char reserved[255];
} WJNetAsyncParamJsonParam;

// Record search (tasks 9 and 12): kind 101 recordings, 102 day outline.
typedef struct WJNetQueryRecordParam {
    unsigned short kind;
    unsigned short reserved;
    unsigned char query[136];
    WJNetRecordDetailCallback detail_callback;
    WJNetRecordDayOutlineCallback outline_callback;
    void* user;
} WJNetQueryRecordParam;

// Record search (tasks 10, 11 and 13): stream_type replaces query byte 56,
// option the query word at 60.
typedef struct WJNetQueryRecordParamEx {
    unsigned short kind;
    unsigned short reserved;
    unsigned char query[136];
    WJNetRecordDetailCallback detail_callback;
    WJNetRecordDayOutlineCallback outline_callback;
    void* user;
    unsigned char stream_type;
    WJNetNoPermissionCallback no_permission;
    unsigned int option;
} WJNetQueryRecordParamEx;

// Days with recordings of a month (tasks 20 and 22).
typedef struct WJNetQueryRecordFileByMonthParam {
    unsigned int channels[8];  // bit j of word i: channel 32i+j
    unsigned int record_type;
    unsigned char stream_type;
    unsigned char reserved1[6];
    unsigned char smart_search;
    unsigned int smart_region[18];
    DateTime begin;
    DateTime end;
    WJNetRecordDayOutlineCallback day_callback;
    void* user;
    WJNetRecordArrayCallback array_callback;  // used when day_callback is null
    WJNetNoPermissionCallback no_permission;
    unsigned int option;
    unsigned char reserved2[236];
} WJNetQueryRecordFileByMonthParam;

// Recordings of a period (tasks 21 and 23). answer_kind: 1 RecordDetailRsp
// and 2 NewRecordDetailRsp one by one (record_callback), 3 and 4 the same
// as arrays (array_callback).
typedef struct WJNetQueryRecordFileByDayParam {
    unsigned int channel;
    unsigned int record_type;
    unsigned char stream_type;
    unsigned char reserved1[6];
    unsigned char smart_search;
    unsigned int smart_region[18];
    DateTime begin;
    DateTime end;
    unsigned int answer_kind;
    union {
        WJNetRecordCallback record_callback;
        WJNetRecordArrayCallback array_callback;
    } callback;
    void* user;
    WJNetNoPermissionCallback no_permission;
    unsigned int option;
    unsigned short day_kind;  // not 0: sub command 106 in place of 101
    unsigned char reserved2[242];
} WJNetQueryRecordFileByDayParam;

// ------------------------------------------------------ connection records
// The blocks through which a caller describes a device, its login and its
// callbacks (WJNetConnectionStart, ...Ex, ...V1), and what a connection
// reports back.

// The block of WJNetConnectionStart.
typedef struct WJNetConnectionParam {
    const char* address;              // IP address, host name or device ID; not null
    unsigned int port;
    const char* user;                 // not null
    const char* password;             // not null
    unsigned long long reserved1;     // handed to the session as given
    unsigned int reserved2;           // handed to the session as given
    void* user_data;                  // passed back to every callback
    unsigned char auto_reconnect;     // non-zero: the session reconnects by itself
    session_alarm_callback alarm_callback;
    unsigned char kept_option;        // kept, not read
    session_status_callback status_callback;
} WJNetConnectionParam;

// The block of WJNetConnectionStartEx: WJNetConnectionParam, then these.
typedef struct WJNetConnectionParamEx {
    const char* address;
    unsigned int port;
    const char* user;
    const char* password;
    unsigned long long reserved1;
    unsigned int reserved2;
    void* user_data;
    unsigned char auto_reconnect;
    session_alarm_callback alarm_callback;
    unsigned char kept_option;
    session_status_callback status_callback;
    unsigned int login_type;            // 0 direct address, 1 device ID, 23 dynamic DNS, others P2P kinds
    const char* lookup_server;          // read for login types 1, 10 and 11 (not null there)
    unsigned char session_option;
    unsigned char default_protocol;     // not handed on by WJNetConnectionStartEx
    unsigned char oem;                  // OEM type
    unsigned char protocol;             // not handed on by WJNetConnectionStartEx
} WJNetConnectionParamEx;

// The block of WJNetConnectionStartV1 (376 bytes): WJNetConnectionParamEx,
// where the protocol bytes are read (4 https, 2 http, 1 media, 0 by the
// default-protocol byte, other values auto; ports 80 and 443 choose http
// and https), then these.
typedef struct WJNetConnectionParamV1 {
    const char* address;
    unsigned int port;
    const char* user;
    const char* password;
    unsigned long long reserved1;
    unsigned int reserved2;
    void* user_data;
    unsigned char auto_reconnect;
    session_alarm_callback alarm_callback;
    unsigned char kept_option;
    session_status_callback status_callback;
    unsigned int login_type;
    const char* lookup_server;
    unsigned char session_option;
    unsigned char default_protocol;
    unsigned char oem;
    unsigned char protocol;
    session_http_login_callback http_login_callback;  // 151 (HTTP) or 152 (HTTPS) at an HTTP-API login
    session_data_callback data_callback;              // when set, called in place of the status callback
    const char* remote_terminal_info;                 // or null
    unsigned char http_api_version_check;
    unsigned char real_protocol;
    unsigned char check_option;
    unsigned char new_cgi_check;
    unsigned char reserved[236];  // not read
} WJNetConnectionParamV1;

// The device information of the login (1232 bytes): the body of a binary
// login reply, or after an HTTP-API login: u64 device type at 0 (device
// kind in bits 40 to 43), MAC text at 80 (36 bytes), channel count at 166,
// analog channel count at 245, playback capabilities at 282, bit value 2 at
// 500 for backward play.
typedef struct LoginRsp {
    unsigned char data[1232];
} LoginRsp;

// The output of WJNetGetHttpDevInfo; texts are copied without a terminator
// (pass a zeroed record).
typedef struct WJNetHttpDevInfo {
    char device[64];       // the device ID for a login by ID, else the address
    char real_address[32]; // the resolved address
    unsigned int real_port;
    unsigned char https;   // 1 for an HTTPS login
    unsigned char password_encrypted;           // "password_enc" of the login range
    unsigned char password_recovery_supported;  // "support_recover_password"
    unsigned char password_recovery_used;       // "use_recover_password"
    char token[128];       // the "X-csrftoken" value
    char cookie[256];      // the session cookie
    char default_user[32]; // "default_username" of the login range
    unsigned int port;
    char protocol[16];
} WJNetHttpDevInfo;

// ------------------------------------------------------------------- globals

// The open log file, or null.
extern FILE* gWJNetLogFile;

// Log switches, 0 or 1, all 0 until WJNetInit or WJNetInitLog sets them.
extern unsigned char gEnableNetErr;
extern unsigned char gEnableBroadcastStatus;
extern unsigned char gEnableConnStatus;
extern unsigned char gEnableLoginStatus;
extern unsigned char gEnableMsgStatus;
extern unsigned char gEnablePreviewStatus;
extern unsigned char gEnableFrameData;
extern unsigned char gEnableRecordPlayStatus;
extern unsigned char gEnableDualtalkStatus;
extern unsigned char gEnableDownloadRecordStatus;
extern unsigned char gEnableRemoteUpgradeStatus;
extern unsigned char gEnableRemoteParamImportStatus;
extern unsigned char gEnableP2PStatus;
extern unsigned char gEnableHttpStatus;
extern unsigned char gEnableHttpStreamHeartBeatStatus;

// The path text of WJNetInitTV2PPath (NUL-terminated).
extern char gTivanP2PPath[260];
// The directory of the log file with a separator behind it (NUL-terminated).
extern char g_wjnet_log_file_directory[260];
// The byte of WJNetEnableTutkManyConnection; it lies directly behind the
// directory field.
extern unsigned char gEnableTutkManyConnection;
// The last record of WJNetInitP2PServerInfo, its message pointer cleared.
extern WJNetP2PServerInfo gP2PServerInfo;
// Numbering of thumbnail files.
extern int s_wjnet_global_index;

#ifdef __cplusplus
// The message text of the last record of WJNetInitP2PServerInfo.
extern std::string g_wj_p2p_callback_msg;
#endif

// ----------------------------------------------------------------- lifecycle

// Reads "WJNet.ini" beside the executable (section "WJNetLogConig": log_path
// and the fifteen switches; section "WJNetTls": pin_file, the file where
// the public keys of the devices' TLS peers are pinned at first contact,
// by default $XDG_CONFIG_HOME/WJNet/tls_pins or ~/.config/WJNet/tls_pins;
// a device whose key was replaced on purpose is forgotten by deleting its
// line there while no program of the library runs; the same file
// remembers, as "srp:addr:<address or name>:<port>" lines ("srp:id:<ID>"
// for a device its login names by its ID), the devices that completed an
// SRP login, which are never again logged in without it: deleting such a
// line lets that device log in without SRP again; the file is read here
// and written by a thread of the library's own, locked against other
// processes, where a link there leads; a device behind a dynamic-DNS name
// is pinned as "id:<name>:<port>", one found by its ID as "id:<ID>"),
// opens the log file when a switch is on and a path is given, and starts
// the io threads. A line of "WJNet.ini" holds up to 1 MiB of text (the
// blanks around it and a comment after it not counted; a comment may be of
// any length); a file with a line that cannot be read, a longer one among
// them, is left unused, and the line is named in a warning line. Only a
// regular file (or a link to one) of at most 4 MiB is read: a folder, a
// FIFO (never waited for), a device such as /dev/zero, a file without read
// permission or a larger one is left unused with a warning line. The file
// is read without inih's options, which stay as the host program set them;
// starts made at once on several threads are made one after the other.
// Always 1.
int WJNetInit(void);
// Closes the log file and stops the io threads. Every connection and client
// is stopped before. A program that ends without it (returns from main or
// calls exit) still ends: at the exit the io threads get the release's
// grace to run out of work, then their work is dropped, and a thread whose
// handler never returns is left to the end of the process.
void WJNetRelease(void);
// Sets the switches and opens the log file; nothing while a log file is open.
void WJNetInitLog(const WJNetLogParam* param);
// The calling thread's errno when one of the bits 0xE1010000 is set in it,
// otherwise 0.
unsigned WJNetGetLastError(void);
// Does nothing.
void WJNetSetEncription(int enable);
// Keeps the text (at most 259 bytes of it) in gTivanP2PPath.
void WJNetInitTV2PPath(const char* path);
// Keeps a copy of the record in gP2PServerInfo and of its message text in
// g_wj_p2p_callback_msg.
void WJNetInitP2PServerInfo(const WJNetP2PServerInfo* info);
// Keeps the low byte of the argument in gEnableTutkManyConnection; 0.
int WJNetEnableTutkManyConnection(int enable);

// ------------------------------------------ device search, network settings

// Both return at once; the callback runs on a worker thread for every
// device found and then once with null.
void WJNetSearchDev(const WJNetSearchDevParam* param);
void WJNetSearchDevPoint2Point(const WJNetSearchDevPoint2PointParam* param);
// 1 when at least one device confirmed the change; block the caller.
int WJNetSetNewDevInfo(const _NewNetMDevInfoReq_* request);
int WJNetSetNewDevInfoEx(const _NewNetMDevInfoReqEx_* request);

// --------------------------------------------------- one-shot exchanges

// Each blocks its caller on a connection of its own to a logged-in device.
// 1 when the picture was received and its file written whole; 0 otherwise,
// an answer without picture bytes or a file that cannot be written too.
// Over the HTTP API the snapshot's answer, like every HTTP request a
// caller's thread waits for (the record searches, the stream key, the
// alarm polls), is bounded by its progress: it ends once 15 s pass in
// which it brought less than 16 KiB a second (240 KiB), the 15 s counted
// from the byte that completed the last such share. An answer that keeps
// that rate is read to its end; a trickle ends 15 s after it began. Such a
// request as a whole ends at the latest 10 min after it was asked, however
// its answer keeps that rate. A part of an answer that is read only once
// its end has come (its head, a chunk-size line with its extensions, the
// trailer) may take 64 KiB, and at most 8 interim (1xx) replies are
// skipped before it; beyond either the request fails.
int WJNetCapture(void* connection, const WJNetCaptureParam* param);
int WJNetQueryLog(void* connection, const WJNetQueryLogParam* param);
// The block: a 40-byte head (a word set to the total length, the data
// length L, 32 bytes sent as given) and L bytes. 1, 2 when refused with
// status 50, else 0.
int WJNetRemoteParamImportNew(void* connection, const void* block);
int WJNetExportBackupNew(void* connection, const WJNetExportBackupParam* param);
// An idle device object for a non-null pointer; null otherwise.
void* WJNetStartSendPushParam(const void* param);
void WJNetStopSendPushParam(void** handle);
void* WJNetStartSavePasword(const void* param);
void WJNetStopSavePasword(void** handle);

// ---------------------------------------------------------- HTTP client

// One request; null for a null block, URL or callback. The callback comes
// at most once, on an io thread, never after the stop has returned. The
// stop waits for a callback under way, except on an io thread, which must
// not wait for the other one (that callback may be waiting for it): there
// the stop is refused while the callback runs on the other io thread, the
// handle left as it was; stop it again once the callback has returned.
// Over HTTPS the
// server's certificate is verified against the system's certificate
// authorities for the URL's host; one that no authority signs (a device's
// own) is held against the key pinned at its first contact instead. A reply
// may carry up to 256 MiB of body and 64 KiB of header (as much of each
// chunk-size line with its extensions, and of the trailer); beyond that the
// status is "read_err: body limit exceeded" or "read_err: header limit
// exceeded". At most 8 interim (1xx) replies are skipped before the final
// one; one more ends the request with "read_err". The read time-out counts
// silence: a reply that keeps coming, however slowly, is read up to that
// limit. TLS 1.2 and 1.3 are spoken.
void* WJNetStartHttpClient(const _WJNetHttpClientInfo_* info);
void WJNetStopHttpClient(void** handle);

// ------------------------------------------------------------- P2P tunnel

typedef struct WJNetP2PTunnelParam {
    const char* address;  // address or device ID
    unsigned port;
    unsigned login_type;
    const char* lookup_server;
    session_info_callback info_callback;
    void* user;
    unsigned char oem;
    unsigned char protocol;
    unsigned char http_api_version_check;
} WJNetP2PTunnelParam;

// A tunnel to a device through the local P2P service, without a login: the
// service is asked ("/StartP2P") to open a tunnel to the device of the
// address or ID, and keeps it until the stop ("/StopP2P"). The information
// callback (on an io thread) gets 121, 122 or 127 with the tunnel's loopback
// port once the service answered, or 2 with the reason (no service, a
// refusal, a login type that the service does not serve, no answer within
// the resolution time-out), after which the service is asked again. Nothing
// is sent to the device itself. A handle for every block; null only for a
// null block. The stop takes any handle (also from the callback) and writes
// null into it; no callback follows it.
void* WJNetStartP2PTunnel(const WJNetP2PTunnelParam* param);
void WJNetStopP2PTunnel(void** handle);

// ------------------------------------------------------------ connections
// A connection handle is returned by a start and ended by
// WJNetConnectionStop. The login runs in the background; its progress
// arrives as session status codes through the block's callbacks (on the
// connection's io thread; the status 4 of a reset on the caller's thread).
// A stop of a device service (preview, playback, downloads, talk, alarms,
// thumbnails, timing, pictures, capture, upgrade) made on an io thread of
// the library, that is inside a connection's callback or a callback that
// a service's stream client or HTTP request makes there, waits for nothing
// (its usual wait for the service's tasks could wait for that very io
// thread): it shuts the service's callbacks off and returns at once with
// the handle nulled, and no callback of the service comes after it; the
// service's sockets and stream clients close and it is freed on a worker
// of the library once that io thread is free. What a stop elsewhere still
// delivers while it waits (a quiet playback's statuses, the last 300 of
// stored pictures, a timing's null answer, the channel thumbnails' end) is
// not delivered then. It is refused, the handle left and the service
// running on, only while one of the service's callbacks runs on another
// thread at that moment (it cannot wait for that callback; stop it again
// once the callback has returned) or when no worker can be had, unless the
// calling thread allowed its stops to wait (WJNetStopsWaitOnIoThreads). A
// connection stopped while a service of it still ends so is freed once
// that service has ended; WJNetRelease waits for them.

// For a caller whose callbacks never wait for an io thread of the library
// (they only hand data on or post messages): while wait is not 0, a stop of
// a device service that the calling thread makes on an io thread is not
// refused for one of the service's callbacks running on another thread, or
// for want of a worker: it waits until that callback has returned (no later
// one starts) and until a worker can be had, saying once in the log that it
// waits. The setting is the calling thread's own (0 at first); the previous
// one is returned. Such a stop holds its io thread while it waits for the
// other one, so two callbacks, one on each io thread, that stop each
// other's services at the same moment wait for each other for ever (each
// stop waits for the other's callback to return); so does a stop of a
// service whose running callback waits in any way for the stopping io
// thread. Where the wait is allowed, no two services' callbacks may stop
// each other's services.
int WJNetStopsWaitOnIoThreads(int wait);

// A new connection, or null for a null block.
void* WJNetConnectionStart(const WJNetConnectionParam* param);
// As above; also the login type, lookup server, session option and OEM
// byte (the protocol bytes are not handed on).
void* WJNetConnectionStartEx(const WJNetConnectionParamEx* param);
void* WJNetConnectionStartV1(const WJNetConnectionParamV1* param);
// Stops the login, destroys the connection and nulls the handle; no
// callback. Stop every service of the connection first. Called on the io
// thread of another connection (from its callback), it does not wait for
// this connection's io thread: the connection is freed there a moment
// later, and reports nothing meanwhile.
void WJNetConnectionStop(void** connection);
// Reports status 4, then logs in again with the first start's parameters.
void WJNetResetConnection(void* connection);
// Whether the connection reconnects by itself: applies to the running
// login and to every later reset. 1, or 0 for a null handle.
int WJNetSetAutoReconect(void* connection, int value);
// 1 when the address and the handle it holds are non-null; changes nothing.
int WJNetSetIPAndPort(void** connection);
// Copies the device information (at most length bytes, the rest of length
// zeroed): 1 when logged in, else 0.
int WJNetGetDevInfo(void* connection, LoginRsp* info, int length);
int WJNetGetDevInfoEx(void* connection, LoginRsp* info, int length);
// Fills the record once the address is resolved: 1, else 0 (the record
// untouched).
int WJNetGetHttpDevInfo(void* connection, WJNetHttpDevInfo* info, int length);

// ------------------------------------------------------- remote playback

// A numeric status code of a device service, with the caller's user data.
typedef void (*WJNetStatusCallback)(unsigned code, void* user);
// A JSON status text of a device service reached without the private
// protocol, with the caller's user data.
typedef void (*WJNetJsonStatusCallback)(const char* status_json, void* user);
// One recorded frame (40-byte frame head and payload; a leading control
// frame is a head alone with length 0), or (null, 0) when the device has no
// recording in the range or the recording ended. Returning false tells the
// device to stop sending until WJNetReqRecordData.
typedef bool (*WJNetRecordPlayDataCallback)(void* frame, unsigned length, void* user);

// The block of WJNetStartRecordPlay and WJNetStartCaptureIFrame.
typedef struct WJNetRecordPlayParam {
    unsigned int channel;
    unsigned int record_type;                  // sent as given
    DateTime begin;
    DateTime end;
    WJNetRecordPlayDataCallback data_callback;
    WJNetStatusCallback status_callback;       // may be null
    void* user_data;
    unsigned long long quiet;                  // not 0: statuses only while stopping
    unsigned int reserved;
    unsigned char stream_type;                 // 0 main, 1 sub, 2 mobile
    unsigned char control_index;               // play mode applied at every open
    unsigned char leading_control_frame0;      // a control frame numbered 0 before the first frame
    unsigned char leading_control_frame1;      // the same numbered 1 (only when the first is 0)
} WJNetRecordPlayParam;

// The block of WJNetStartRecordPlayEx: the same, a word sent as the last
// word of the open request, and the JSON status texts.
typedef struct WJNetRecordPlayParamEx {
    unsigned int channel;
    unsigned int record_type;
    DateTime begin;
    DateTime end;
    WJNetRecordPlayDataCallback data_callback;
    WJNetStatusCallback status_callback;
    void* user_data;
    unsigned long long quiet;
    unsigned int reserved;
    unsigned char stream_type;
    unsigned char control_index;
    unsigned char leading_control_frame0;
    unsigned char leading_control_frame1;
    unsigned int request_word;
    WJNetJsonStatusCallback json_status_callback;
} WJNetRecordPlayParamEx;

// The new range of a seek.
typedef struct ReposRecordDataReq {
    DateTime begin;
    DateTime end;
} ReposRecordDataReq;

// A playback handle, or null. Statuses 300 to 311 and 323 to 325 arrive
// through the status callback (or the connection's callbacks).
void* WJNetStartRecordPlay(void* connection, const WJNetRecordPlayParam* param);
void* WJNetStartRecordPlayEx(void* connection, const WJNetRecordPlayParamEx* param);
// Returns once the playback has ended; the handle becomes null. From inside
// a callback of the same playback it is refused (the handle stays); on an
// io thread it returns at once (see the connections).
void WJNetStopRecordPlay(void** handle);
// Asks the device for more frames.
void WJNetReqRecordData(void* handle);
// A seek: blocks until the device confirms it or the stream ends (a seek
// left unconfirmed too long is abandoned and the stream reopened at the new
// range); then frames wait until WJNetReplayRecordData.
void WJNetReposRecordData(void* handle, const ReposRecordDataReq* request);
// The end of a seek of WJNetReposRecordDataAsync: confirmed 1 when the
// device confirmed it (frames of the new range then wait until
// WJNetReplayRecordData), 0 when it was not sent (no stream open: the next
// one opens at the range), was overtaken by a newer seek, or the stream
// ended first (reopened at the range).
typedef void (*WJNetReposDoneCallback)(int confirmed, void* user);
// The same seek without waiting: returns at once; done comes once, on the
// playback's own thread (on the thread of the seek's call when nothing could
// be sent, or of the newer seek's call that overtook it), and never once
// WJNetStopRecordPlay has begun. Of several seeks sent, the last one's
// confirmation ends the last seek.
void WJNetReposRecordDataAsync(void* handle, const ReposRecordDataReq* request, WJNetReposDoneCallback done,
                               void* user);
// Reverse play over a range: index 20 to 26 only.
void WJNetReverseRecordData(void* handle, const ReposRecordDataReq* request, int index);
void WJNetReplayRecordData(void* handle);
// Play mode: the control index of WJNetRecordPlayParam.
void WJNetReqRecordPlayCtrol(void* handle, unsigned short index);
int WJNetPauseRecordPlay(void* handle);   // -1
int WJNetResumeRecordPlay(void* handle);  // -1
// Key frames only, at the seek points: as WJNetStartRecordPlay.
void* WJNetStartCaptureIFrame(void* connection, const WJNetRecordPlayParam* param);
void WJNetStopCaptureIFrame(void** handle);
void WJNetReposIFrameData(void* handle, const ReposRecordDataReq* request);
void WJNetReplayIFrameData(void* handle);

// ------------------------------------------------ kept, doing nothing at all

int WJNetSetDevInfo(void* connection, const void* param);  // 0
void WJNetHttpReqDev(const void* request);
void* WJNetHttpReqDevStart(const void* request);  // null
void WJNetHttpReqDevStop(void** handle);
// Alarm reports arrive through the connection's alarm callback.
void WJNetAlarmSubscribe(void* connection, unsigned char value);
int WJNetExportBackup(void* connection, const void* param);       // 0
int WJNetRemoteParamImport(void* connection, const void* param);  // 0
void WJNetP2PEnterBackgroundDestroy(void);
int WJNetCheckP2POnlineStatus(const void* param);                 // -1
int WJNetRegisterP2PProcessCallback(void* callback, void* user);  // -1
int WJNetInitP2P(const void* param);                              // -1

// ---------------------------------------------------------- remote upgrade
// Codes (390-399, 402, 764) and their data: see the upgrade service.

typedef void (*WJNetRemoteUpgradeCallback)(unsigned code, void* data, void* user);

typedef struct WJNetRemoteUpgradeParam {
    const char* path;  // the upgrade file
    WJNetRemoteUpgradeCallback callback;
    void* user;
    unsigned type;  // 3 to 7; any other type is refused
} WJNetRemoteUpgradeParam;

typedef struct WJNetRemoteUpgradeParamEx {
    const char* path;
    WJNetRemoteUpgradeCallback callback;
    void* user;
    unsigned type;
    unsigned channel_mask;      // types 4 and 5: channels 0-31
    unsigned chunk_delay_ms;    // pause after every data chunk, 0 for none
    unsigned reserved;
    unsigned channel_masks[8];  // types 4 and 5: word k covers channels 32k to 32k+31
} WJNetRemoteUpgradeParamEx;

// An upgrade handle, or null for a null connection, block or path, an
// upgrade type outside 3-7, or when the task cannot start. The codes come
// on a worker thread; the stop must not be called from the callback.
void* WJNetStartRemoteUpgrade(void* connection, const WJNetRemoteUpgradeParam* param);
void* WJNetStartRemoteUpgradeEx(void* connection, const WJNetRemoteUpgradeParamEx* param);
// Stops, waits for the task, frees and writes null; no code after it.
// Refused from the upgrade's own callback (the handle stays); on an io
// thread it returns at once (see the connections).
void WJNetStopRemoteUpgrade(void** handle);

// ------------------------------------ timing, device capture, stored pictures

typedef void (*WJNetTimingCallback)(const void* reply_body, void* user);

typedef struct WJNetTimingParam {
    WJNetTimingCallback callback;
    void* user;
    // The request block; its first field (s32) is its size in bytes, at
    // least 4; the start copies the whole block.
    const void* request;
} WJNetTimingParam;

typedef struct WJNetPictureInfo {
    const void* data;  // the frame's payload, valid during the call only
    unsigned length;
    unsigned format;   // 5 when the frame's codec byte is 5, else 1
    unsigned long long time;  // microseconds since 1970
    unsigned char reserved[64];
} WJNetPictureInfo;

typedef void (*WJNetPictureCallback)(const WJNetPictureInfo* picture, void* user);

typedef struct WJNetGetPictureParam {
    const void* request;  // first u32: its size, 4 to 64 bytes
    WJNetPictureCallback picture_callback;
    WJNetStatusCallback status_callback;
    void* user;
} WJNetGetPictureParam;

// Each start gives a handle or null (null connection or block, or a block
// size out of range); the callbacks come on a worker thread, never from
// the stop, which is refused from them (the handle stays) and returns at
// once on an io thread (see the connections).
void* WJNetStartTiming(void* connection, const WJNetTimingParam* param);
void WJNetStopTiming(void** handle);
// Writes the device's picture to the block's path; reports nothing.
void* WJNetAsyncCapture(void* connection, const WJNetCaptureParam* param);
void WJNetStopCapture(void** handle);
// Stored pictures: statuses 300 (always last), 301, 306-311, 323.
void* WJNetStartGetPicture(void* connection, const WJNetGetPictureParam* param);
void WJNetStopGetPicture(void** handle);

// ------------------------------------------------------------ alarm streams

// data: an alarm frame's payload (extra: the 8 bytes at offset 32 of its
// head) or the JSON text of an HTTP answer's "data" (extra: a pointer to a
// u32 kind, 1 face information, 2 snapped objects).
typedef void (*WJNetAlarmInfoCallback)(const void* data, unsigned length, const void* extra, void* user);
typedef void (*WJNetAlarmParamCallback)(const void* body, unsigned length, void* user);

typedef struct WJNetAlarmInfoParam {
    union {
        WJNetAlarmInfoCallback info;    // WJNetStartAlarmRequestInfo
        WJNetAlarmParamCallback param;  // WJNetStartAlarmParamInfo
    } data_callback;                    // required
    WJNetStatusCallback status_callback;  // 1 stream open, 2 closed; may be null
    void* user;
} WJNetAlarmInfoParam;

typedef struct WJNetAlarmParamJsonInfo {
    const char* param;
    int param_size;
} WJNetAlarmParamJsonInfo;

// Both keep trying until stopped; null for a null connection, block or
// data callback. A stop from their own callbacks is refused (the handle
// stays); on an io thread it returns at once (see the connections).
void* WJNetStartAlarmRequestInfo(void* connection, const WJNetAlarmInfoParam* param);
void WJNetStopAlarmRequestInfo(void** handle);
void* WJNetStartAlarmParamInfo(void* connection, const WJNetAlarmInfoParam* param);
// Queues the text while the session is connected; dropped otherwise.
void WJNetSendAlarmParamJson(void* handle, const WJNetAlarmParamJsonInfo* info);
void WJNetStopAlarmParamInfo(void** handle);

// ------------------------------------------------------------ two-way talk
// Numeric status codes of a service, and the JSON status texts that only
// the stream clients of a connection that is not "media" give.

typedef struct WJNetDualtalkParam {
    WJNetDataCallback data_callback;  // a whole audio frame (40-byte head and payload)
    void* user_data;
    unsigned long long quiet;  // not 0: no status falls back to the connection's callbacks
    unsigned reserved;
    unsigned char to_channel;   // talk to a channel (142/143) instead of the device (141)
    unsigned char with_audio;   // with to_channel: 143, and the device's audio is delivered
    unsigned char request_145;  // open with 145 whatever the two flags say
    unsigned channel;
    WJNetStatusCallback status_callback;          // may be null
    WJNetJsonStatusCallback json_status_callback;  // may be null
} WJNetDualtalkParam;

// Status codes of a talk: the talk ended (350), the device's talk channel
// is busy (followed by 350).
#define WJNET_MSG_DUALTALK_CLOSED 350u
#define WJNET_E_DUALTALK_BUSY 0xE1010001u

// A talk handle, or null for a null argument or when a task cannot start.
void* WJNetStartDualtalk(void* connection, const WJNetDualtalkParam* param);
// Stops the talk (waits for its tasks; refused from its own callbacks, the
// handle then stays; on an io thread at once, see the connections) and
// nulls the handle.
void WJNetStopDualtalk(void** talk);
// Queues one frame (40-byte head and payload) for the device while the talk
// is connected. The frame is the head's payload size + 40 bytes; length is
// the size of the buffer it lies in and may be larger (it is refused only
// when it is smaller).
void WJNetSendDualtalkData(void* talk, const void* frame, unsigned length);

// --------------------------------------------------------- record downloads
// Status codes of the downloads (the value is 0 unless said otherwise):
// 290 the download has ended, 291 one file was received completely, 292 the
// device ended a file without data, 293 the download ended before every
// entry was finished, 294 a local file could not be named, opened, written
// or closed, 295 progress (value: percent of the current file or span), and
// the device's refusals 306 (busy with a playback), 307 (disk being
// formatted), 308 (no bandwidth), 310 (no permission), 311 (disk changed).
// A download that is not stopped ends with 290, once; before it, one of
// 294, a refusal or 293 when not every file was received whole. 291 comes
// only for a file written, flushed and closed without an error; a file that
// is not whole is renamed with ".partial" before its extension ("rec.mp4"
// becomes "rec.partial.mp4"), or removed when it holds nothing.
// When a download's stop has returned (on an io thread too), its files are
// finished: a file received whole is under its name, the one under way is
// put aside so, and nothing of them changes afterwards; frames that arrive
// later are not written.
typedef struct DownloadFileInfo {
    char name[260];  // the local path, NUL-terminated
    unsigned value;  // carried along
} DownloadFileInfo;

typedef struct NewDownloadFileInfo {
    char name[260];
    unsigned value;
    char aux[320];  // handed to the record file's open
} NewDownloadFileInfo;

typedef void (*WJNetDownloadStatusCallback)(unsigned code, unsigned value, void* user);
// index: the list position of the current file for 295, else 0.
typedef void (*WJNetDownloadStatusCallbackEx)(unsigned code, unsigned value, unsigned index, void* user);
// The JSON status texts of the stream client on a connection that is not "media".
typedef void (*WJNetDownloadJsonCallback)(const char* json, void* user);
// One frame (40-byte head and payload); 0: do not write it.
typedef int (*WJNetDownloadFrameCallback)(const void* frame, unsigned length, void* user);

typedef struct WJNetDownloadRecordParam {
    unsigned channel;
    const RecordDetailRsp* record;
    const DownloadFileInfo* file;
    WJNetDownloadStatusCallback callback;
    void* user;
} WJNetDownloadRecordParam;

typedef struct WJNetDownloadRecordParamEx {
    unsigned channel;
    const RecordDetailRsp* records;  // count entries
    const DownloadFileInfo* files;   // count files
    unsigned count;
    unsigned char merge;        // 1: the span from the current entry to the last as one file
    unsigned char stream_type;  // 0: the short request head
    WJNetDownloadStatusCallbackEx callback;
    void* user;
} WJNetDownloadRecordParamEx;

typedef struct WJNetNewDownloadRecordParam {
    unsigned channel;
    const RecordDetailRsp* records;
    const NewDownloadFileInfo* files;
    unsigned count;
    unsigned char merge;
    unsigned char stream_type;
    unsigned extra;  // passed through in the request
    unsigned char reserved[252];
    WJNetDownloadStatusCallbackEx callback;
    void* user;
} WJNetNewDownloadRecordParam;

// Downloads over the private protocol; a handle or null. Stop every
// download before its connection.
void* WJNetStartDownloadRecord(void* connection, const WJNetDownloadRecordParam* param);
void* WJNetStartDownloadRecordEx(void* connection, const WJNetDownloadRecordParamEx* param);
void* WJNetStartNewDownloadRecordEx(void* connection, const WJNetNewDownloadRecordParam* param);
// Pictures instead of recordings: the received bytes are written as they come.
void* WJNetStartDownloadPictureEx(void* connection, const WJNetDownloadRecordParamEx* param);
// Stop (waits for the download's task; refused from its own callbacks, the
// handle then stays; on an io thread at once, see the connections) and null
// the handle.
void WJNetStopDownloadRecord(void** download);
void WJNetStopDownloadPicture(void** download);

typedef struct WJNetDownloadByFileParam {
    unsigned channel;
    signed char stream_type;  // 0 main, 1 sub, 2 mobile
    unsigned entry_kind;      // 1: RecordDetailRsp entries, 2: NewRecordDetailRsp entries
    const void* entries;      // count entries
    const char* names;        // count local file names of 512 bytes each
    int count;
    WJNetDownloadStatusCallbackEx callback;
    void* user;
    int max_file_mib;         // split a file beyond this size (0: never)
    const void* backup_info;  // a 512-byte backup block for the files written, or null
    unsigned extra;
    WJNetDownloadJsonCallback json_callback;
    WJNetDownloadFrameCallback frame_callback;
} WJNetDownloadByFileParam;

typedef struct WJNetDownloadByTimeParam {
    unsigned channel;
    unsigned record_type;
    signed char stream_type;
    DateTime begin;
    DateTime end;
    char file_name[256];
    unsigned end_marks;               // end marks that complete the download
    unsigned long long total_size;    // expected bytes, 0 unknown
    WJNetDownloadStatusCallbackEx callback;
    void* user;
    int max_file_mib;
    const void* backup_info;
    unsigned extra;
    WJNetDownloadJsonCallback json_callback;
    WJNetDownloadFrameCallback frame_callback;
} WJNetDownloadByTimeParam;

void* WJNetStartDownloadByFile(void* connection, const WJNetDownloadByFileParam* param);
void* WJNetStartDownloadByTime(void* connection, const WJNetDownloadByTimeParam* param);
// Waits for the download's task; refused from its own callbacks (the handle
// stays); on an io thread it returns at once (see the connections).
void WJNetStopDownloadFile(void** download);

// --------------------------------------------------------------- thumbnails
// A result per entry, then (null, user) once at the end.
typedef void (*WJNetThumbnailCallback)(const void* result, void* user);

typedef struct WJNetThumbnailsParam {
    const void* list_param;  // NewRecordDetailRsp entries (playback) or 56-byte requests (channel)
    int list_param_size;     // number of entries
    WJNetThumbnailCallback callback;
    void* user_data;
    const char* folder;  // made with its missing parents; shorter than 256 bytes
    unsigned reserved;
} WJNetThumbnailsParam;

// Status of a result: 1 a picture of an unknown type (or a malformed
// answer), no file; 2 the file could not be written; 3 no picture for this
// entry; 5 a JPEG file, 6 a PNG file was written (file_name given).
typedef struct WJNetThumbnailResult {
    const void* block;  // the device's response head followed by the frame
    const void* frame;  // 40-byte head and payload, or null
    int status;
    const char* file_name;  // or null
} WJNetThumbnailResult;

typedef struct WJNetChannelThumbnailResult {
    const void* head;  // the device's response head
    int status;
    const char* file_name;
} WJNetChannelThumbnailResult;

// Picture files are created anew, never through a symbolic link: a name
// that exists already gives way to the next free one, and the result names
// the file written. The stops wait for the service's tasks: from the
// callback they are refused (the handle stays); on an io thread they return
// at once (see the connections).
void* WJNetStartGetPlaybackThumbnails(void* connection, const WJNetThumbnailsParam* param);
void WJNetStopGetPlaybackThumbnails(void** handle);
void* WJNetStartGetChannelThumbnails(void* connection, const WJNetThumbnailsParam* param);
void WJNetStopGetChannelThumbnails(void** handle);

// ------------------------------------------------- synchronous requests
// Each sends one request over the binary connection of a logged-in device
// (never over an HTTP-API login: 0 there) and blocks until its answer or
// its time-out. Results: 1 answered and handed over, 2 refused for lack of
// rights (device status 50), 0 anything else (null handle or block, not
// logged in, another refusal, an answer that cannot be read, the time-out).
// The asynchronous starters return the request number that their stop
// takes (0 when nothing was sent); their answers arrive on the
// connection's io thread until the request ends, and the block stays
// alive until then. Stops do nothing for a null handle, number 0 or a
// device that is not logged in. Never call these on an io thread of the
// library (from a callback of a request): they return 0 there.

// The channel becomes the sub command; request (may be null) is sent whole.
int WJNetPTZControl(void* connection, int channel, PTZControlReq* request);
// 1 once the message is sent; no answer is awaited.
int WJNetSimpleCmd(void* connection, const WJNetSimpleCmdParam* param);
int WJNetReqControl(void* connection, const WJNetReqControlParam* param);
// 1 when the test was sent; test 723 goes as request 211.
int WJNetRemoteTest(void* connection, const WJNetRemoteTestParam* param);
unsigned WJNetRemoteTestEx(void* connection, const WJNetRemoteTestParam* param);
// Cancels the test and sends param's stop message (type and length).
void WJNetRemoteTestStopEx(void* connection, const WJNetRemoteTestParam* param, unsigned request);
unsigned WJNetQueryOrDelPicture(void* connection, const WJNetQueryOrDelPictureParam* param);
void WJNetQueryOrDelPictureStop(void* connection, unsigned request);
int WJNetQueryParam(void* connection, const WJNetQueryParamParam* param);
int WJNetQueryDefaultParam(void* connection, const WJNetQueryParamParam* param, unsigned request);
int WJNetQueryParamEx(void* connection, const WJNetQueryParamParamEx* param);
int WJNetQueryDefaultParamEx(void* connection, const WJNetQueryParamParamEx* param, unsigned request);
int WJNetQueryTemporaryParam(void* connection, const WJNetQueryTemporaryParamParam* param);
int WJNetSetParam(void* connection, const WJNetSetParamParam* param);
int WJNetSetParamEx(void* connection, const WJNetSetParamParamEx* param);
int WJNetQueryParamJson(void* connection, const WJNetParamJsonParam* param);
int WJNetSetParamJson(void* connection, const WJNetParamJsonParam* param);
unsigned WJNetAsyncStartQueryParamJson(void* connection, const WJNetAsyncParamJsonParam* param);
void WJNetAsyncStopQueryParamJson(void* connection, unsigned request);
unsigned WJNetAsyncStartSetParamJson(void* connection, const WJNetAsyncParamJsonParam* param);
void WJNetAsyncStopSetParamJson(void* connection, unsigned request);

// --------------------------------------------------------- record search
// Over the binary connection, as the synchronous requests above. Record
// callbacks get one record at a time at the size they ask for (28, 48 or
// 12 bytes, whatever size the device's records have), then null; array
// callbacks get all records of an answer at that stride with their count,
// or (null, 0). Callbacks are made only when the block's user data is set.
int WJNetQueryRecord(void* connection, const WJNetQueryRecordParam* param);
unsigned WJNetAsyncQueryRecord(void* connection, const WJNetQueryRecordParam* param);
int WJNetQueryRecordEx(void* connection, const WJNetQueryRecordParamEx* param);
unsigned WJNetAsyncQueryRecordEx(void* connection, const WJNetQueryRecordParamEx* param);
// Kind 101 answers with NewRecordDetailRsp records.
int WJNetNewQueryRecordEx(void* connection, const WJNetQueryRecordParamEx* param);
void WJNetAsyncQueryRecordStop(void* connection, unsigned request);
int WJNetSyncQueryRecordFileByMonth(void* connection, const WJNetQueryRecordFileByMonthParam* param);
// Answer kinds 1 and 2 only (0 for any other).
int WJNetSyncQueryRecordFileByDay(void* connection, const WJNetQueryRecordFileByDayParam* param);
unsigned WJNetAsyncQueryRecordFileByMonth(void* connection, const WJNetQueryRecordFileByMonthParam* param);
// Answer kinds 1 to 4 (0 for any other).
unsigned WJNetAsyncQueryRecordFileByDay(void* connection, const WJNetQueryRecordFileByDayParam* param);
void WJNetAsyncQueryRecordFileStop(void* connection, unsigned request);

// Record search of any login: a device logged in over the binary protocol
// is asked as by the asynchronous searches above, any other over its HTTP
// API on a thread of its own. The handle is null for a null argument, a
// device that is not logged in, an answer kind outside 1 to 4, or a
// request that could not be sent. An HTTP search that fails ends with
// exactly one null report (the day callback with null, else the array
// callback with (null, 0); answer kinds 1 and 2 (null, user), 3 and 4
// (null, 0, user)), except a refusal for lack of rights that reached the
// no-permission callback. Every handle is stopped once, also after its
// last report, and before the connection is stopped; the stop may be
// called from the search's own callbacks (the search then ends in the
// background). No callback follows a stop.
void* WJNetAsyncQueryRecordFileByMonthV1(void* connection, const WJNetQueryRecordFileByMonthParam* param);
void* WJNetAsyncQueryRecordFileByDayV1(void* connection, const WJNetQueryRecordFileByDayParam* param);
void WJNetAsyncQueryRecordFileStopV1(void* connection, void* search);

// ------------------------------------------------------------- live preview

// A numeric status code of a device service, with the caller's user data.
// A JSON status text of a device service reached without the private
// protocol, with the caller's user data.

// One subscription to the live stream of a channel. Subscriptions of one
// connection whose channel, type, content, timepos, protocol and
// autoreconnect are all equal share one device stream.
typedef struct WJNetPreviewParam {
    unsigned int channel;                // from 0
    unsigned char type;                  // 0 main, 1 sub, 2 mobile, 4 zero stream
    unsigned char content;               // sent in the open request
    unsigned char timepos;               // sent in the open request
    unsigned int protocol;               // 1: the datagram request, which never opens a stream
    unsigned char autoreconnect;         // not 0: opened again until stopped
    WJNetDataCallback data_callback;     // every frame (40-byte head and payload); may be null
    void* user_data;
    unsigned long long quiet;            // not 0: no numeric status at all
    unsigned int reserved;
    WJNetStatusCallback status_callback; // null: the connection's callbacks, while logged in
} WJNetPreviewParam;

// The same, with the JSON statuses of a stream reached over the HTTP API.
typedef struct WJNetPreviewParamV1 {
    unsigned int channel;
    unsigned char type;
    unsigned char content;
    unsigned char timepos;
    unsigned int protocol;
    unsigned char autoreconnect;
    WJNetDataCallback data_callback;
    void* user_data;
    unsigned long long quiet;
    unsigned int reserved;
    WJNetStatusCallback status_callback;
    WJNetJsonStatusCallback json_status_callback;  // may be null
    unsigned char reserved_v1[256];
} WJNetPreviewParamV1;

// A preview handle, or null for a null argument or a preview that cannot
// start. Statuses 200 to 209, 306 to 323 and 326 and the frames arrive on
// a worker or io thread of the library. From inside such a callback a
// start or stop of a preview of the same connection is refused: the start
// gives null, the stop leaves the handle as it is (stop it once the
// callback has returned).
void* WJNetStartPreview(void* connection, const WJNetPreviewParam* param);
void* WJNetStartPreviewV1(void* connection, const WJNetPreviewParamV1* param);
// Ends the subscription and nulls the handle; the last one of a stream
// returns once the stream has ended, but on an io thread at once (see the
// connections; the stream ends afterwards). On an io thread it is refused,
// the handle left, while a callback of the stream runs on another thread.
void WJNetStopPreview(void* connection, void** handle);
// Bits per second received since the previous call (private protocol only).
unsigned long long WJNetGetPreviewBitRate(void* connection, void* handle);
// 1, or 0 for a null handle; nothing is sent.
int WJNetForceIFrame(void* handle);
int WJNetPausePreview(void);   // -1
int WJNetResumePreview(void);  // -1

#ifdef __cplusplus
}
#endif

#endif
